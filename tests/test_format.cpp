// format_bounded: the conversions the program's formats use, the bound, and
// appending.
#include <gtest/gtest.h>
#include <climits>
#include <functional>
#include <string>
#include "console/console.h"

namespace {

// Wraps format_bounded calls in lambdas, so that calls with different argument lists run through
// one loop that compares both the UTF-16 text and the returned count. The count is of the units
// stored, without the terminating zero, which is what lets a later call append at text + count.
// The bound does include that zero, so a bound of 5 leaves room for four units. The appending test
// uses the console's shared output lines and clears them before and after.
std::string narrow(const std::u16string& s)
{
    std::string out;
    // Each unit from 128 up becomes one '?', so positions in a failure message still match the
    // UTF-16 text; a surrogate pair prints as two.
    for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

struct FormatCase {
    const char* name;
    std::function<int32_t(char16_t*, int32_t)> print;
    std::u16string expected;
};

TEST(FormatBounded, ConversionsInUse)
{
    // A width is a minimum, so 1234 in %3d prints whole, and a sign counts towards it: -42 in %06d
    // gives six units. The zero flag does not apply to infinity, and an unknown %q or a lone % at
    // the end is copied as it stands.
    const FormatCase cases[] = {
        {"hex zero padded", [](char16_t* d, int32_t b) { return format_bounded(d, b, u" seed %08x", 0x2au); },
         u" seed 0000002a"},
        {"hex six", [](char16_t* d, int32_t b) { return format_bounded(d, b, u"種族:%06x", 0xabcu); }, u"種族:000abc"},
        {"hex full", [](char16_t* d, int32_t b) { return format_bounded(d, b, u"%x", 0xffffffffu); }, u"ffffffff"},
        {"signed zero padded", [](char16_t* d, int32_t b) { return format_bounded(d, b, u"%06d", -42); }, u"-00042"},
        {"widths",
         [](char16_t* d, int32_t b) { return format_bounded(d, b, u"[%5d][%4d][%3d][%2d]", 42, -7, 1234, 5); },
         u"[   42][  -7][1234][ 5]"},
        {"left justified", [](char16_t* d, int32_t b) { return format_bounded(d, b, u"[%-4d]", 7); }, u"[7   ]"},
        {"int extremes", [](char16_t* d, int32_t b) { return format_bounded(d, b, u"%d %d", INT_MIN, INT_MAX); },
         u"-2147483648 2147483647"},
        {"unsigned long",
         [](char16_t* d, int32_t b) { return format_bounded(d, b, u" set (%lu entr%s)", 3ul, u"ies"); },
         u" set (3 entries)"},
        {"fixed",
         [](char16_t* d, int32_t b) {
             // Rounding works on the stored binary value: -0.05 is held slightly further from zero
             // than written, so one decimal gives -0.1, while 2.5 is an exact tie and goes to the
             // even 2.
             return format_bounded(d, b, u"%5.1f%% %4.1f %.1f %.0f", 12.345, 3.14159, -0.05, 2.5);
         },
         u" 12.3%  3.1 -0.1 2"},
        {"general", [](char16_t* d, int32_t b) { return format_bounded(d, b, u" %.8g %g", 1.0 / 3, 100000.0); },
         u" 0.33333333 100000"},
        {"wide char and string",
         [](char16_t* d, int32_t b) { return format_bounded(d, b, u"[%d%c] 状態:%s", 3, u'R', u"移動中"); },
         u"[3R] 状態:移動中"},
        {"string width and precision",
         [](char16_t* d, int32_t b) { return format_bounded(d, b, u"[%4s][%-4s][%.2s]", u"ab", u"ab", u"abcd"); },
         u"[  ab][ab  ][ab]"},
        {"null string",
         [](char16_t* d, int32_t b) { return format_bounded(d, b, u"%s", static_cast<const char16_t*>(nullptr)); },
         u"(null)"},
        {"mixed HUD line",
         [](char16_t* d, int32_t b) {
             return format_bounded(d, b, u"x%.1f(%s%d)#%d 時刻:%06d", 2.0, u"T", 4, 1, 1234);
         },
         u"x2.0(T4)#1 時刻:001234"},
        {"percent and unknown", [](char16_t* d, int32_t b) { return format_bounded(d, b, u"100%% %q %"); },
         u"100% %q %"},
        {"star width", [](char16_t* d, int32_t b) { return format_bounded(d, b, u"[%*d][%-*d]", 3, 1, 3, 2); },
         u"[  1][2  ]"},
        {"zero pad infinity stays blank padded",
         [](char16_t* d, int32_t b) { return format_bounded(d, b, u"%05.1f", 1.0 / 0.0); }, u"  inf"},
    };
    for (const FormatCase& c : cases) {
        char16_t buf[256];
        // The bound is longer than any expected text here, so nothing is cut.
        int32_t n = c.print(buf, 200);
        std::u16string got(buf);
        EXPECT_EQ(got, c.expected) << c.name << ": got \"" << narrow(got) << "\"";
        EXPECT_EQ(n, static_cast<int32_t>(c.expected.size())) << c.name;
    }
}

// Fills a guarded buffer, prints with the given bound and checks nothing past
// the bound was touched.
TEST(FormatBounded, NeverWritesPastTheBound)
{
    struct Case {
        const char* name;
        int32_t bound;
        std::function<int32_t(char16_t*, int32_t)> print;
        std::u16string expected;
    };
    // Padding is cut like text: %100000d fills its 199 units with blanks and never reaches the
    // digit. In the last row two units are free, 'a' takes one, and the emoji needs two, so it is
    // dropped whole and the count is 1.
    const Case cases[] = {
        {"cut text", 5, [](char16_t* d, int32_t b) { return format_bounded(d, b, u"hello world"); }, u"hell"},
        {"cut number", 4, [](char16_t* d, int32_t b) { return format_bounded(d, b, u"%d", 123456); }, u"123"},
        {"huge width", 200, [](char16_t* d, int32_t b) { return format_bounded(d, b, u"%100000d", 1); },
         std::u16string(199, u' ')},
        {"huge zero width", 10, [](char16_t* d, int32_t b) { return format_bounded(d, b, u"%0999999999x", 1u); },
         u"000000000"},
        {"huge precision", 8, [](char16_t* d, int32_t b) { return format_bounded(d, b, u"%.100000f", 1e308); },
         u"1000000"},
        {"huge string", 3, [](char16_t* d, int32_t b) { return format_bounded(d, b, u"%s", u"abcdef"); }, u"ab"},
        {"bound of one", 1, [](char16_t* d, int32_t b) { return format_bounded(d, b, u"abc"); }, u""},
        {"no half surrogate", 3, [](char16_t* d, int32_t b) { return format_bounded(d, b, u"a\U0001F600"); }, u"a"},
    };
    for (const Case& c : cases) {
        char16_t buf[300];
        // No expected text contains 0x7777, so any other value from the bound onwards shows a
        // stray write.
        for (char16_t& u : buf) u = 0x7777;
        int32_t n = c.print(buf, c.bound);
        EXPECT_EQ(std::u16string(buf), c.expected) << c.name;
        EXPECT_EQ(n, static_cast<int32_t>(c.expected.size())) << c.name;
        for (int i = c.bound; i < 300; i++) ASSERT_EQ(buf[i], 0x7777) << c.name << " wrote at " << i;
    }
}

// A zero or negative bound has no room even for the terminating zero, so the old text must stay. A
// null destination gives 0 even with a usable bound, and a caller that adds the count to its
// position stays where it was.
TEST(FormatBounded, ImpossibleBoundWritesNothingAndReturnsZero)
{
    char16_t buf[4] = {u'x', u'x', u'x', 0};
    EXPECT_EQ(format_bounded(buf, 0, u"abc"), 0);
    EXPECT_EQ(format_bounded(buf, -5, u"abc"), 0);
    EXPECT_EQ(buf[0], u'x');
    EXPECT_EQ(format_bounded(nullptr, 200, u"abc"), 0);
}

TEST(FormatBounded, AppendingContinuesTheSameLine)
{
    clear_output_lines();
    char16_t* text = new_output_line();
    int32_t n = format_bounded(text, REPLY_BOUND, u"reset");
    // Starting at text + n overwrites the zero that ended "reset"; its 5 units and the 14 added
    // here make the 19 checked below.
    n += format_bounded(text + n, REPLY_BOUND, u" seed %08x", 42u);
    EXPECT_EQ(std::u16string(text), u"reset seed 0000002a");
    EXPECT_EQ(n, 19);
    EXPECT_EQ(output_count, 1);

    // A producer that subtracts each count from its remaining bound stays
    // inside the line and its position never goes backwards.
    char16_t line[200];
    int32_t pos = 0, left = 200;
    // The first ten pieces take 7 units each and the next sixteen 8, which brings pos to 198 with
    // left at 2. Piece 26 then stores only its leading blank, and every later call finds left at 1
    // and returns 0.
    for (int i = 0; i < 100; i++) {
        int32_t k = format_bounded(line + pos, left, u" piece%d", i);
        ASSERT_GE(k, 0);
        pos += k;
        left -= k;
        // A call stores at most left - 1 units, so one unit always remains for the zero.
        ASSERT_GE(left, 1);
    }
    EXPECT_EQ(pos, 199);
    clear_output_lines();
}

} // namespace
