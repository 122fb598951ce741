#!/bin/bash
# Snapshots of small and odd-sized worlds against the stored digests.
exec bash "$2/tests/golden/check_snapshots.sh" "$1" "$2" short
