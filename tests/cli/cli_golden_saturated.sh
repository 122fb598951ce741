#!/bin/bash
# The saturated default world at step 30,000 against its stored digest.
# Labelled golden_long: the sanitizer stages leave it out.
exec bash "$2/tests/golden/check_snapshots.sh" "$1" "$2" long
