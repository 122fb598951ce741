/*
 * Converts one UTF-16 string to UTF-8 in a single pass, joining surrogate pairs into one code
 * point before choosing a form of one to four bytes.
 */
#include "console/console.h"

// UTF-8 of a UTF-16 text up to its terminator or the first `stop` code unit
// (0 for none); unpaired surrogates become U+FFFD. Main thread.
std::string utf8_from_utf16(const char16_t* text, char16_t stop)
{
    std::string out;
    for (const char16_t* p = text; *p && (stop == 0 || *p != stop); p++) {
        uint32_t c = *p;
        // At worst p[1] is the terminator, which fails the range test, so a high surrogate at the
        // end reads nothing past the text.
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as F0 9F 98 80.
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
