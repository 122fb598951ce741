// The agent text dump: one agent record as a block of text lines.
#pragma once
#include <cstdint>
#include <cstdio>

#include "sim/context.h"

// Writes agent a as text block number `number` to f (8-bit, LF line ends);
// write failures are ignored. Main thread.
void dump_agent(FILE* f, const Agent& a, int32_t number);
