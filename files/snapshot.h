// The world snapshot: the whole world as text, so that two worlds can be
// compared with diff.
#pragma once
#include <cstdio>

// Writes the header line, one line per cell and, per agent record, its
// state line and its dump block to f (8-bit, LF line ends), the text made
// in bands on the threads the world runs on; parks the pool after. Main
// thread, between frames.
void write_snapshot(FILE* f);
