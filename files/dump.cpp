// The agent text dump: every field that matters for the simulation, in a
// fixed order, the doubles also as their raw bit patterns.
#include "files/dump.h"

#include <cmath>
#include <cstring>

#include "files/text_format.h"

// |v| x 1000 rounded to the nearest integer, ties to even, computed on the
// exact value: v is m x 2^e with an integer m below 2^53, so m x 1000 fits
// in 64 bits and the rounding is a shift and a look at the bits shifted
// out, the rounding printf does. For |v| < 1e15. Pure.
static uint64_t thousandths(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const int32_t field = int32_t(bits >> 52 & 0x7FF);
    const uint64_t m = (bits & ((uint64_t(1) << 52) - 1)) | (field ? uint64_t(1) << 52 : 0);
    const int32_t e = (field ? field : 1) - 1075;
    const uint64_t x = m * 1000;
    if (e >= 0) return x << e; // below 1e18: |v| < 1e15 is below 2^50
    if (e < -63) return 0;     // x < 2^63, so under half of 2^-e
    const int32_t s = -e;
    const uint64_t q = x >> s, rest = x & ((uint64_t(1) << s) - 1), half = uint64_t(1) << (s - 1);
    return q + (rest > half || (rest == half && (q & 1)));
}

char* put_fixed3(char* p, double v)
{
    if (!(std::fabs(v) < 1e15)) {
        char tmp[400];
        int n = std::snprintf(tmp, sizeof tmp, "%6.3f", v);
        if (n < 0) n = 0;
        if (n >= int(sizeof tmp)) n = int(sizeof tmp) - 1;
        std::memcpy(p, tmp, size_t(n));
        return p + n;
    }
    const uint64_t q = thousandths(v);
    uint64_t whole = q / 1000;
    const uint32_t frac = uint32_t(q % 1000);
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + whole % 10);
        whole /= 10;
    } while (whole);
    const int len = n + 4 + (std::signbit(v) ? 1 : 0);
    for (int i = len; i < 6; i++) *p++ = ' ';
    if (std::signbit(v)) *p++ = '-';
    while (n) *p++ = digits[--n];
    p[0] = '.';
    p[1] = char('0' + frac / 100);
    p[2] = char('0' + frac / 10 % 10);
    p[3] = char('0' + frac % 10);
    return p + 4;
}

// Appends a line with a double's low and high 32 bits, then its value.
template <size_t N>
static char* put_double(char* p, const char (&label)[N], double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    p = put_lit(p, label);
    *p++ = ' ';
    p = put_hex8(p, uint32_t(bits));
    *p++ = ' ';
    p = put_hex8(p, uint32_t(bits >> 32));
    p = put_lit(p, " # ");
    p = put_fixed3(p, v);
    *p++ = '\n';
    return p;
}

// Appends a label, an index as %3d and `count` bytes as two-digit hex.
template <size_t N>
static char* put_bytes(char* p, const char (&label)[N], int32_t index, const uint8_t* b, int32_t count)
{
    p = put_lit(p, label);
    *p++ = ' ';
    p = put_int3(p, index);
    for (int32_t i = 0; i < count; i++) {
        *p++ = ' ';
        p = put_hex2(p, b[i]);
    }
    *p++ = '\n';
    return p;
}

char* format_agent(char* p, const Agent& a, const Genome& g, int32_t number)
{
    p = put_lit(p, "agent ");
    p = put_int(p, number);
    p = put_lit(p, " <<<\nid ");
    p = put_int(p, int32_t(a.id));
    p = put_lit(p, " epoch ");
    p = put_int(p, int32_t(a.epoch));
    p = put_lit(p, "\ncid ");
    p = put_int(p, a.cid);
    p = put_lit(p, " pos ");
    p = put_int(p, a.pos);
    p = put_lit(p, "\ngn ");
    p = put_int(p, a.gn);
    p = put_lit(p, " set ");
    p = put_hex8(p, a.set);
    p = put_lit(p, "\nbattle ");
    p = put_hex8(p, uint32_t(a.battle));
    *p++ = ' ';
    p = put_hex8(p, a.foe_id);
    *p++ = ' ';
    p = put_hex8(p, a.foe_epoch);
    p = put_lit(p, "\nmem ");
    p = put_hex8(p, uint32_t(a.mem));
    p = put_lit(p, " bp ");
    p = put_int(p, a.bp);
    *p++ = '\n';
    p = put_double(p, "msp", a.msp);
    p = put_double(p, "life", a.life);
    p = put_double(p, "sp", a.sp);
    p = put_double(p, "col", a.col);
    p = put_double(p, "poit", a.poit);
    p = put_lit(p, "level ");
    p = put_int(p, a.level);
    p = put_lit(p, " learn ");
    p = put_int(p, a.learn);
    p = put_lit(p, " mlife ");
    p = put_int(p, a.mlife);
    p = put_lit(p, "\nnst");
    for (int i = 0; i < 4; i++) {
        *p++ = ' ';
        p = put_int(p, a.nst[i]);
    }
    p = put_lit(p, "\nbst");
    for (int i = 0; i < 4; i++) {
        *p++ = ' ';
        p = put_int(p, a.bst[i]);
    }
    *p++ = '\n';
    p = put_bytes(p, "fate", 0, g.fate, 16);
    for (int32_t k = 0; k < 256; k += 16) p = put_bytes(p, "gene", k, g.gene + k, 16);
    p = put_lit(p, "fatep ");
    p = put_int(p, a.fatep);
    p = put_lit(p, " lag ");
    p = put_hex8(p, a.lag);
    p = put_lit(p, "\n>>>\n\n");
    return p;
}

void dump_agent(FILE* f, const Agent& a, const Genome& g, int32_t number)
{
    char buf[AGENT_TEXT_MAX];
    char* end = format_agent(buf, a, g, number);
    std::fwrite(buf, 1, size_t(end - buf), f);
}
