// Output line list: the 256-line cap, dropping the oldest, and cls.
#include <gtest/gtest.h>
#include "console/console.h"

namespace {

// Opens count lines whose text is their number, counting from first.
void open_numbered(int first, int count)
{
    for (int i = first; i < first + count; i++) format_bounded(new_output_line(), REPLY_BOUND, u"%d", i);
}

int text_number(const OutputLine* line) { return parse_int(line->text); }

// Walks the list both ways and checks it against output_count.
void expect_consistent()
{
    int forward = 0;
    const OutputLine* last = nullptr;
    for (const OutputLine* l = output_newest; l; l = l->next) {
        EXPECT_EQ(l->prev, last);
        last = l;
        forward++;
    }
    EXPECT_EQ(last, output_oldest);
    EXPECT_EQ(forward, output_count);
}

TEST(OutputLines, KeepsTheNewest256AndDropsTheOldest)
{
    clear_output_lines();
    open_numbered(1, 300);
    EXPECT_EQ(output_count, 256);
    EXPECT_EQ(text_number(output_newest), 300);
    EXPECT_EQ(text_number(output_oldest), 45);
    EXPECT_EQ(output_oldest->next, nullptr);
    EXPECT_EQ(output_newest->prev, nullptr);
    expect_consistent();
    clear_output_lines();
}

TEST(OutputLines, ClsEmptiesAndTheListRefillsCorrectly)
{
    open_numbered(1, 10);
    EXPECT_EQ(cmd_cls(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(output_count, 0);
    EXPECT_EQ(output_newest, nullptr);
    EXPECT_EQ(output_oldest, nullptr);

    char16_t* text = new_output_line();
    EXPECT_EQ(text[0], 0); // opened empty
    EXPECT_EQ(output_newest, output_oldest);
    EXPECT_EQ(output_count, 1);

    clear_output_lines();
    open_numbered(1, 257);
    EXPECT_EQ(output_count, 256);
    EXPECT_EQ(text_number(output_oldest), 2);
    EXPECT_EQ(text_number(output_newest), 257);
    expect_consistent();
    clear_output_lines();
}

} // namespace
