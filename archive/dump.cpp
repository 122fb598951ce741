// The agent text dump: every field that matters for the simulation, in a
// fixed order, the doubles also as their raw bit patterns.
#include "archive/dump.h"

#include <cstdarg>
#include <cstring>

// Formats one piece into a 256-byte buffer and writes the characters
// produced (clipped to the buffer); errors are ignored. Main thread.
static void put(FILE* f, const char* fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n <= 0) return;
    if (n >= int(sizeof buf)) n = int(sizeof buf) - 1;
    std::fwrite(buf, 1, size_t(n), f);
}

// Writes a line with a double's low and high 32 bits, then its value.
static void put_double(FILE* f, const char* label, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put(f, "%s %08x %08x # %6.3f\n", label, uint32_t(bits), uint32_t(bits >> 32), v);
}

// Writes a label followed by `count` bytes as two-digit hex, one piece each.
static void put_bytes(FILE* f, const char* label, int32_t index, const uint8_t* b, int32_t count)
{
    put(f, "%s %3d", label, index);
    for (int32_t i = 0; i < count; i++) put(f, " %02x", b[i]);
    put(f, "\n");
}

void dump_agent(FILE* f, const Agent& a, int32_t number)
{
    put(f, "agent %d <<<\n", number);
    put(f, "id %d epoch %d\n", int32_t(a.id), int32_t(a.epoch));
    put(f, "cid %d pos %d\n", a.cid, a.pos);
    put(f, "gn %d set %08x\n", a.gn, a.set);
    put(f, "battle %08x %08x %08x\n", uint32_t(a.battle), a.foe_id, a.foe_epoch);
    put(f, "mem %08x bp %d\n", uint32_t(a.mem), a.bp);
    put_double(f, "msp", a.msp);
    put_double(f, "life", a.life);
    put_double(f, "sp", a.sp);
    put_double(f, "col", a.col);
    put_double(f, "poit", a.poit);
    put(f, "level %d learn %d mlife %d\n", a.level, a.learn, a.mlife);
    put(f, "nst %d %d %d %d\n", a.nst[0], a.nst[1], a.nst[2], a.nst[3]);
    put(f, "bst %d %d %d %d\n", a.bst[0], a.bst[1], a.bst[2], a.bst[3]);
    put_bytes(f, "fate", 0, a.fate, 16);
    for (int32_t k = 0; k < 256; k += 16) put_bytes(f, "gene", k, a.gene + k, 16);
    put(f, "fatep %d lag %08x\n", a.fatep, a.lag);
    put(f, ">>>\n\n");
}
