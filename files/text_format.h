// Fast formatting of the numbers in the text dumps into a caller's buffer:
// the same characters printf gives for %d, %08x, %02x, %3d and %6.3f,
// without a format string per piece.
#pragma once
#include <cstdint>
#include <cstring>

// Appends the literal s; returns the end. Pure.
template <size_t N>
inline char* put_lit(char* p, const char (&s)[N])
{
    std::memcpy(p, s, N - 1);
    return p + N - 1;
}

// Appends v in decimal, as %d. Pure.
inline char* put_int(char* p, int32_t v)
{
    uint32_t u = uint32_t(v);
    if (v < 0) {
        *p++ = '-';
        u = 0u - u;
    }
    char tmp[10];
    int n = 0;
    do {
        tmp[n++] = char('0' + u % 10);
        u /= 10;
    } while (u);
    while (n) *p++ = tmp[--n];
    return p;
}

// Appends v right-aligned in at least three characters, as %3d. Pure.
inline char* put_int3(char* p, int32_t v)
{
    if (v >= 0 && v < 100) {
        *p++ = ' ';
        if (v < 10) *p++ = ' ';
    } else if (v < 0 && v > -10) {
        *p++ = ' ';
    }
    return put_int(p, v);
}

inline constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Appends b as two lower-case hex digits, as %02x. Pure.
inline char* put_hex2(char* p, uint8_t b)
{
    p[0] = HEX_DIGITS[b >> 4];
    p[1] = HEX_DIGITS[b & 15];
    return p + 2;
}

// Appends v as eight lower-case hex digits, as %08x. Pure.
inline char* put_hex8(char* p, uint32_t v)
{
    for (int i = 7; i >= 0; i--) {
        p[i] = HEX_DIGITS[v & 15];
        v >>= 4;
    }
    return p + 8;
}

// Appends v as %6.3f does (rounded to nearest, ties to even, on the exact
// value; NaN, infinities and huge values through snprintf). Pure.
char* put_fixed3(char* p, double v);
