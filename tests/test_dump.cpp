// The agent text dump: the exact bytes of a block.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "files/dump.h"
#include "files/text_format.h"

namespace {

// The bytes dump_agent writes for a, numbered `number`.
std::string dumped(const Agent& a, const Genome& g, int32_t number)
{
    // tmpfile() opens in binary update mode, so newlines are not translated and the file goes away
    // when it is closed.
    FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    dump_agent(f, a, g, number);
    // Writing began at offset 0, so the position after the dump is its length in bytes. It has to
    // be read before the rewind.
    std::string s(size_t(std::ftell(f)), '\0');
    // A stream open for update needs a reposition between writing and reading; the rewind does
    // that and flushes the buffered bytes.
    std::rewind(f);
    EXPECT_EQ(std::fread(s.data(), 1, s.size(), f), s.size());
    std::fclose(f);
    return s;
}

TEST(Dump, WholeBlockOfALivingAgent)
{
    Agent a;
    // Fields not set below are then zero, so the block does not depend on what was on the stack.
    std::memset(&a, 0, sizeof a);
    a.id = 7;
    a.epoch = 1234;
    a.cid = 3;
    a.pos = 2;
    a.gn = 5;
    // The set word prints in hex as 10000005: the alive bit is the leading 1 and the low part is
    // the 5.
    a.set = SET_ALIVE | 5;
    a.state = STATE_PRODUCING; // left out of the block, like dir, sub and pc
    a.battle = -1;
    a.search_dir = 3;
    a.pc = 300;
    a.foe_id = 0xdeadbeef;
    a.foe_epoch = 42;
    a.mem = -2;
    a.bp = 1;
    // A double prints as two 32-bit halves, low half first, then as a decimal. 100.0 has the bits
    // 0x4059000000000000, which gives "00000000 40590000 # 100.000".
    a.msp = 100;
    a.life = 1.0;
    a.sp = 400.0;
    a.col = 110;
    a.poit = -2;
    a.level = 12;
    a.learn = 3;
    a.mlife = 420;
    const int32_t nst[4] = {50, 50, 10, 10}, bst[4] = {48, 50, 10, 10};
    std::memcpy(a.nst, nst, sizeof nst);
    std::memcpy(a.bst, bst, sizeof bst);
    Genome g;
    // The fates count up and the genes count down, so a row taken from the wrong array or the
    // wrong offset shows in the bytes.
    for (int i = 0; i < 16; i++) g.fate[i] = uint8_t(i);
    for (int i = 0; i < 256; i++) g.gene[i] = uint8_t(255 - i);
    a.fatep = 4;
    a.lag = 123;

    std::string want = "agent 9 <<<\n"
                       "id 7 epoch 1234\n"
                       "cid 3 pos 2\n"
                       "gn 5 set 10000005\n"
                       "battle ffffffff deadbeef 0000002a\n"
                       "mem fffffffe bp 1\n"
                       "msp 00000000 40590000 # 100.000\n"
                       "life 00000000 3ff00000 #  1.000\n"
                       "sp 00000000 40790000 # 400.000\n"
                       "col 00000000 405b8000 # 110.000\n"
                       "poit 00000000 c0000000 # -2.000\n"
                       "level 12 learn 3 mlife 420\n"
                       "nst 50 50 10 10\n"
                       "bst 48 50 10 10\n"
                       "fate   0 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n";
    // Sixteen rows of sixteen genes, each labelled with the index of its first gene padded to
    // three columns.
    for (int k = 0; k < 256; k += 16) {
        char line[80];
        std::snprintf(line, sizeof line, "gene %3d", k);
        want += line;
        for (int i = k; i < k + 16; i++) {
            std::snprintf(line, sizeof line, " %02x", 255 - i);
            want += line;
        }
        want += "\n";
    }
    want += "fatep 4 lag 0000007b\n"
            ">>>\n\n";
    std::string got = dumped(a, g, 9);
    EXPECT_EQ(got, want);
    size_t newlines = 0;
    for (char ch : got) {
        EXPECT_NE(ch, '\r');
        newlines += ch == '\n';
    }
    // Fifteen lines down to the fates, sixteen of genes and one for fatep make 32; the closing
    // mark and the empty line after it make 34.
    EXPECT_EQ(newlines, 34u); // 33 formats, the last ending in an empty line
    // Gene 240 holds 255 - 240 = 15, so the last row opens with 0f. This is written out by hand
    // and does not rest on the loop that built the expected text.
    EXPECT_NE(got.find("gene 240 0f 0e"), std::string::npos);
}

TEST(Dump, UnsignedFieldsPrintAsSigned32BitValues)
{
    Agent a;
    std::memset(&a, 0, sizeof a);
    // The top bit alone reads as -2147483648 when taken as signed, and the epoch with all bits set
    // reads as -1. The lag stays in hex, where all bits set gives ffffffff.
    a.id = 0x80000000u;
    a.epoch = 0xffffffffu;
    a.mem = 0x12ab;
    a.lag = 0xffffffffu;
    // Negative zero equals 0.0 in a comparison, so only its sign bit, in the high half, and the
    // minus in the text show that it was kept.
    a.life = -0.0;
    std::string got = dumped(a, Genome{}, -1);
    // rfind with position 0 can match only at the start, so this checks that the dump begins with
    // these two lines.
    EXPECT_EQ(got.rfind("agent -1 <<<\nid -2147483648 epoch -1\n", 0), 0u) << got;
    EXPECT_NE(got.find("\nmem 000012ab bp 0\n"), std::string::npos);
    EXPECT_NE(got.find("\nlife 00000000 80000000 # -0.000\n"), std::string::npos);
    EXPECT_NE(got.find("\nfatep 0 lag ffffffff\n>>>\n\n"), std::string::npos);
}

} // namespace

// The dump's own %6.3f against printf's, on values where rounding, width,
// sign and size are easy to get wrong.
TEST(Dump, FixedPointMatchesPrintf)
{
    // The result hangs on the stored double, not the decimal written here: 1.0005 is stored just
    // below the half and prints 1.000, while 999.9995 is stored just above it and carries into a
    // fourth digit, 1000.000.
    const double cases[] = {0.0,
                            -0.0,
                            1.0,
                            -1.0,
                            0.0005,
                            0.0015,
                            0.0025,
                            -0.0005,
                            -0.0004,
                            2.675,
                            1.0005,
                            999.9995,
                            9.9995,
                            99.9995,
                            123456.789,
                            -2.25,
                            1.0 / 3.0,
                            -2.0 / 3.0,
                            5.0 / 3.0,
                            399.99999999,
                            1e-300,
                            -1e-300,
                            4294967296.0 * 30.0,
                            9.99999e14,
                            1e15,
                            -1e15,
                            1e300,
                            -1e300,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::denorm_min()};
    for (double v : cases) {
        // The longest text is that of -1e300: a sign, 301 digits, the point and three decimals,
        // 306 characters in all.
        char want[400], got[400];
        std::snprintf(want, sizeof want, "%6.3f", v);
        char* end = put_fixed3(got, v);
        // The length comes from the returned end pointer, so the check does not need a terminator
        // in got.
        EXPECT_EQ(std::string(got, size_t(end - got)), want) << "value " << v;
    }
    // A sweep of thousandths and the halves between them.
    for (int32_t i = -20000; i <= 20000; i++) {
        // Most of these halves have no exact binary form, so they land just above or just below
        // the midpoint and must round accordingly.
        const double vs[2] = {i / 1000.0, (i + 0.5) / 1000.0};
        for (double v : vs) {
            char want[64], got[64];
            std::snprintf(want, sizeof want, "%6.3f", v);
            char* end = put_fixed3(got, v);
            ASSERT_EQ(std::string(got, size_t(end - got)), want) << "value " << v;
        }
    }
    // Bit patterns of every binary exponent below 1e15 (subnormals, shifts
    // past 63 bits, whole numbers), with random mantissas and either sign;
    // then the exact ties, odd multiples of 1/16 (v x 1000 = 62.5 x odd),
    // at every scale.
    uint64_t state = 0x9e3779b97f4a7c15ull;
    // A xorshift generator with a fixed start gives the same patterns in every run, so a failure
    // can be repeated. The start must not be zero, since zero would stay zero.
    auto next = [&state] {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return state;
    };
    // Field 0 holds zero and the subnormals, 1023 the values from 1 up to 2, and 1073 those from
    // 2^50, which is already past 1e15.
    for (int32_t field = 0; field <= 1023 + 50; field++)
        for (int32_t i = 0; i < 24; i++) {
            // The exponent field goes in bits 52 to 62, the mantissa below it and the sign in bit
            // 63.
            const uint64_t bits = uint64_t(field) << 52 | (next() & ((uint64_t(1) << 52) - 1)) | (next() & 1) << 63;
            double v;
            std::memcpy(&v, &bits, sizeof v);
            char want[400], got[400];
            std::snprintf(want, sizeof want, "%6.3f", v);
            char* end = put_fixed3(got, v);
            ASSERT_EQ(std::string(got, size_t(end - got)), want) << "bits " << std::hex << bits;
        }
    // n runs 0, 1, 4, 13 and so on. Below 2^52 the odd number 2n + 1 fits in the 53 bits of a
    // double, and dividing by 16 changes only the exponent, so each tie is exact.
    for (int64_t n = 0; n < (int64_t(1) << 52); n = n * 3 + 1) {
        // An exact tie goes to the even last digit: n = 0 gives 0.0625 and prints 0.062, n = 1
        // gives 0.1875 and prints 0.188.
        const double tie = double(2 * n + 1) / 16.0;
        char want[64], got[64];
        std::snprintf(want, sizeof want, "%6.3f", tie);
        char* end = put_fixed3(got, tie);
        ASSERT_EQ(std::string(got, size_t(end - got)), want) << "value " << tie;
    }
}
