"""Reads the binary PPM (P6) captures the end-to-end tests take."""


def load(path):
    """Returns (width, height, pixel bytes) of a P6 file, RGB rows top down."""
    data = open(path, 'rb').read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos+1].isspace():
            pos += 1
        if data[pos:pos+1] == b'#':
            while data[pos:pos+1] != b'\n':
                pos += 1
            continue
        start = pos
        while not data[pos:pos+1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    return int(fields[1]), int(fields[2]), data[pos:]
