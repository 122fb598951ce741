// Conversions between the console's UTF-16 and the UTF-8 of file names,
// typed text and standard output.
#include "base/utf8.h"

std::string utf8_from_utf16(const char16_t* text, char16_t stop)
{
    std::string out;
    for (const char16_t* p = text; *p && (stop == 0 || *p != stop); p++) {
        uint32_t c = *p;
        // Reading p[1] is in bounds because *p is not the terminator; a terminator there fails the
        // range test and leaves an unpaired half. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            p++;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

uint32_t utf8_next(const char** s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(*s);
    uint32_t c = *p++;
    int32_t more = 0;
    uint32_t least = 0; // the smallest value the sequence's length may carry
    if (c >= 0xC0 && c <= 0xDF) {
        more = 1;
        c &= 0x1F;
        least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        more = 2;
        c &= 0x0F;
        least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF7) {
        more = 3;
        c &= 0x07;
        least = 0x10000;
    } else if (c >= 0x80) {
        c = 0xFFFD;
    }
    // A byte that breaks the sequence is not consumed, so the next call starts at it; a terminator
    // breaks it too, which keeps *s from passing the end.
    for (; more > 0; more--, p++) {
        if ((*p & 0xC0) != 0x80) {
            *s = reinterpret_cast<const char*>(p);
            return 0xFFFD;
        }
        c = (c << 6) | (*p & 0x3F);
    }
    *s = reinterpret_cast<const char*>(p);
    // C0 80 decodes to 0, below its least of 0x80, and is refused as overlong.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
    return c;
}

int32_t utf16_units(uint32_t c, char16_t out[2])
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x10000) {
        out[0] = char16_t(c);
        return 1;
    }
    // Taking off 0x10000 leaves 20 bits, ten for each half: 0x1F600 leaves 0xF600, which gives
    // D83D and DE00.
    out[0] = char16_t(0xD800 + ((c - 0x10000) >> 10));
    out[1] = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    return 2;
}

std::u16string utf16_from_utf8(const char* text)
{
    std::u16string out;
    while (*text) {
        char16_t units[2];
        // utf8_next consumes at least the lead byte, even of a malformed sequence, so the loop
        // moves on with each pass.
        out.append(units, size_t(utf16_units(utf8_next(&text), units)));
    }
    return out;
}
