loadtype tag
# lost 0
