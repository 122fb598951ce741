// The shared conversions: saturating truncation of doubles, the UTF-8
// decoder used for typed text and file names, and the UTF-16 encoder.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>
#include "console/console.h"
#include "base/saturate.h"

namespace {

// A plain cast of a double outside the integer's range is undefined in C++, so these functions
// clamp to the nearest limit and turn NaN into 0. The fraction goes first: 2147483647.9 becomes
// exactly INT32_MAX and -2147483648.9 exactly INT32_MIN. At 2^31 the two widths part: 32 bits
// clamp while 64 bits hold the value.
TEST(TruncSaturated, HugeAndOddValuesStayInRange)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double v;
        int32_t want32;
        int64_t want64;
    };
    const Case cases[] = {
        {"not a number", nan, 0, 0},
        {"towards zero, positive", 2.99, 2, 2},
        {"towards zero, negative", -2.99, -2, -2},
        {"just below 2^31", 2147483647.9, INT32_MAX, 2147483647},
        {"2^31", 2147483648.0, INT32_MAX, 2147483648LL},
        {"just above -2^31 - 1", -2147483648.9, INT32_MIN, -2147483648LL},
        {"-2^31 - 1", -2147483649.0, INT32_MIN, -2147483649LL},
        {"2^62 exact", 4611686018427387904.0, INT32_MAX, 4611686018427387904LL},
        {"2^63", 9223372036854775808.0, INT32_MAX, INT64_MAX},
        {"-2^63", -9223372036854775808.0, INT32_MIN, INT64_MIN},
        {"1e300", 1e300, INT32_MAX, INT64_MAX},
        {"-infinity", -inf, INT32_MIN, INT64_MIN},
        {"infinity", inf, INT32_MAX, INT64_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trunc32(c.v), c.want32) << c.name;
        EXPECT_EQ(trunc64(c.v), c.want64) << c.name;
    }
}

// Decodes all of text, as the callers do: next code point until the end.
std::vector<uint32_t> decode(const char* text)
{
    // The loop relies on utf8_next() moving the pointer forward on bad input too, and on its not
    // stepping over the terminating zero when a sequence is cut short.
    std::vector<uint32_t> out;
    while (*text) out.push_back(utf8_next(&text));
    return out;
}

// A sequence of full length with a forbidden value gives one U+FFFD, as E0 80 80 does, while bytes
// that cannot start a sequence give one apiece. A sequence cut short gives one and leaves the next
// character to be read: E6 99 z yields U+FFFD, then z.
TEST(Utf8Next, WellFormedAndMalformedSequences)
{
    const uint32_t R = 0xFFFD;
    struct Case {
        const char* name;
        const char* text;
        std::vector<uint32_t> want;
    };
    const Case cases[] = {
        {"ASCII", "a~", {'a', '~'}},
        {"two, three and four bytes", "\xC3\xA9\xE6\x99\x82\xF0\x9F\x98\x80", {0xE9, 0x6642, 0x1F600}},
        {"largest code point", "\xF4\x8F\xBF\xBF", {0x10FFFF}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {R}},
        {"stray continuation bytes", "\x80\xBFz", {R, R, 'z'}},
        {"sequence cut by the next character", "\xE6\x99z", {R, 'z'}},
        {"sequence cut by the end", "a\xF0\x9F", {'a', R}},
        {"overlong slash", "\xC0\xAF/", {R, '/'}},
        {"overlong three-byte NUL", "\xE0\x80\x80", {R}},
        {"surrogate", "\xED\xA0\x80x", {R, 'x'}},
        {"bytes that start nothing", "\xF8\xFF!", {R, R, '!'}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.text), c.want) << c.name;
}

TEST(Utf16Units, CodePointsAtTheEdgesOfEachForm)
{
    struct Case {
        const char* name;
        uint32_t c;
        std::u16string want;
    };
    const Case cases[] = {
        {"ASCII", 'a', u"a"},
        {"last of the basic plane", 0xFFFF, u"\uFFFF"},
        {"first past it", 0x10000, {char16_t(0xD800), char16_t(0xDC00)}},
        {"largest code point", 0x10FFFF, {char16_t(0xDBFF), char16_t(0xDFFF)}},
        {"a surrogate is no code point", 0xDC00, u"\uFFFD"},
        {"above U+10FFFF", 0x110000, u"\uFFFD"},
    };
    for (const Case& c : cases) {
        char16_t units[2] = {};
        const int32_t n = utf16_units(c.c, units);
        // The returned count sets the length, as the units are not read as a terminated string.
        EXPECT_EQ(std::u16string(units, size_t(n)), c.want) << c.name;
    }
    // 0x1F600 - 0x10000 = 0xF600 splits into 0x3D and 0x200, giving D83D and DE00; the stray FF
    // becomes U+FFFD.
    EXPECT_EQ(utf16_from_utf8("a\xF0\x9F\x98\x80\xFF"), (std::u16string{u'a', 0xD83D, 0xDE00, 0xFFFD}));
}

} // namespace
