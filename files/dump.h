// The agent text dump: one agent record as a block of text lines.
#pragma once
#include <cstdint>
#include <cstdio>

#include "sim/context.h"

// Room a formatted agent block needs at most (the five doubles of the
// longest form included).
constexpr size_t AGENT_TEXT_MAX = 4096;

// Formats agent a as text block number `number` into out, which has room for
// AGENT_TEXT_MAX characters; returns the end of the text. Pure.
char* format_agent(char* out, const Agent& a, const Genome& g, int32_t number);

// Writes agent a as text block number `number` to f (8-bit, LF line ends);
// write failures are ignored. Main thread.
void dump_agent(FILE* f, const Agent& a, const Genome& g, int32_t number);
