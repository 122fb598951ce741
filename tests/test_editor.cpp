// The line editor: edits, the line limit, history walks, kill and yank, the
// prompt line, and what a script console ignores.
#include <gtest/gtest.h>
#include <string>
#include "console/console.h"

namespace {

int32_t runs = 0;
// The running count is also the command's result; the arguments are ignored.
int32_t count_run(Console*, char16_t*, char16_t*) { return ++runs; }

// A main console with the built-in commands plus "x", which counts its runs,
// an empty history and no kill buffer.
struct Editor : ::testing::Test {
    // The consoles and the history are globals that outlive a test, so everything is emptied here.
    // A test may also call this again to start afresh between its cases.
    void SetUp() override
    {
        console_startup();
        register_command(main_console, "x", count_run);
        while (history_newest) {
            // The link has to be read before the entry that holds it is freed. next leads from
            // newer to older.
            ConsoleEntry* older = history_newest->next;
            free_entry(history_newest);
            history_newest = older;
        }
        // These would otherwise still point to entries freed in the loop above.
        history_oldest = history_position = nullptr;
        history_count = 0;
        free_entry(kill_buffer);
        kill_buffer = nullptr;
        c = main_console;
        c->length = c->cursor = 0;
        c->line[0] = 0;
        runs = 0;
        clear_output_lines();
    }
    void TearDown() override { clear_output_lines(); }
    void type(const std::u16string& s)
    {
        // The loop goes by the string's size and not by a terminator, so a zero unit inside the
        // text reaches feed_char too.
        for (char16_t u : s) feed_char(c, u);
    }
    void key(char16_t code) { feed_char(c, code); }
    void submit(const std::u16string& s)
    {
        type(s);
        key(13);
    }
    // This stops at the first zero unit, which is why tests compare the length separately.
    std::u16string line() const { return std::u16string(c->line); }
    // The length leaves out the terminator, and the cursor may stand anywhere from 0 to the
    // length, the end included. A failing ASSERT leaves only this helper, not the test that called
    // it.
    void expect_sane() const
    {
        ASSERT_GE(c->length, 0);
        ASSERT_LE(c->length, CONSOLE_LINE_MAX);
        ASSERT_EQ(c->line[c->length], 0);
        ASSERT_GE(c->cursor, 0);
        ASSERT_LE(c->cursor, c->length);
    }
    Console* c = nullptr;
};

TEST_F(Editor, CursorMovesAndDeletes)
{
    struct Case {
        const char* name;
        std::u16string keys; // typed text with control codes inside
        std::u16string expected;
        int32_t cursor;
    };
    // Codes 1 and 5 go to the start and the end, 2 and 6 move left and right, 4 deletes at the
    // cursor and 8 before it. "abc", left, backspace moves from 3 to 2 and removes the b, leaving
    // "ac" at column 1. Some literals are split because a b or d right after \x02 or \x05 would be
    // read as another hex digit.
    const Case cases[] = {
        {"backspace at column 0", u"ab\x01\x08", u"ab", 0},
        {"ctrl+d at the end", u"ab\x04", u"ab", 2},
        {"ctrl+d on an empty line", u"\x04", u"", 0},
        {"ctrl+a ctrl+d deletes the first", u"abc\x01\x04", u"bc", 0},
        {"backspace deletes before the cursor", u"abc\x02\x08", u"ac", 1},
        {"insert in the middle",
         u"ac\x02"
         u"b",
         u"abc", 2},
        {"ctrl+e goes to the end",
         u"ac\x01\x05"
         u"d",
         u"acd", 3},
        {"left stops at 0, right at the end",
         u"a\x02\x02\x02\x06\x06"
         u"b",
         u"ab", 2},
        {"tab inserts a space", u"a\tb", u"a b", 3},
        {"escape and ctrl+l are characters", u"\x1b\x0c", u"\x1b\x0c", 2},
        {"nul is not inserted", std::u16string(u"a") + char16_t(0) + u"b", u"ab", 2},
    };
    for (const Case& k : cases) {
        SetUp();
        type(k.keys);
        EXPECT_EQ(line(), k.expected) << k.name;
        EXPECT_EQ(c->length, static_cast<int32_t>(k.expected.size())) << k.name;
        EXPECT_EQ(c->cursor, k.cursor) << k.name;
    }
}

TEST_F(Editor, LineStopsAt65534CodeUnits)
{
    // The last hundred keys find the line full and are dropped.
    for (int i = 0; i < CONSOLE_LINE_MAX + 100; i++) key(u'a');
    expect_sane();
    EXPECT_EQ(c->length, CONSOLE_LINE_MAX);
    key(1);
    key(u'b'); // still full: dropped
    EXPECT_EQ(c->line[0], u'a');
    key(8); // at column 0: nothing
    key(4); // delete one, then there is room again
    key(u'b');
    EXPECT_EQ(c->line[0], u'b');
    EXPECT_EQ(c->length, CONSOLE_LINE_MAX);
    expect_sane();
    // A full line still submits and is recorded whole.
    key(13);
    EXPECT_EQ(history_count, 1);
    EXPECT_EQ(std::u16string(history_newest->text).size(), static_cast<size_t>(CONSOLE_LINE_MAX));
    expect_sane();
}

TEST_F(Editor, HistoryWalksBothWays)
{
    submit(u"a");
    submit(u"b");
    submit(u"c");
    // Past the oldest entry the walk gives one empty line and then starts over at the newest; the
    // walk down below does the same in the other direction.
    const char16_t* up[] = {u"c", u"b", u"a", u"", u"c"};
    for (const char16_t* want : up) {
        key(16);
        EXPECT_EQ(line(), want);
        EXPECT_EQ(c->cursor, c->length);
    }
    key(1);
    key(5);
    // Without a position, the next step down begins at the oldest entry.
    history_position = nullptr; // a fresh walk
    const char16_t* down[] = {u"a", u"b", u"c", u"", u"a"};
    for (const char16_t* want : down) {
        key(14);
        EXPECT_EQ(line(), want);
    }
}

TEST_F(Editor, RecallWithEmptyHistoryEmptiesTheLine)
{
    type(u"typed");
    key(16);
    EXPECT_EQ(line(), u"");
    type(u"typed");
    key(14);
    EXPECT_EQ(line(), u"");
}

TEST_F(Editor, RecallKeepsTheCursorColumnInsideTheText)
{
    submit(u"0123456789");
    struct Case {
        const char* name;
        int32_t column;
        int32_t expected;
    };
    // The recalled text has ten units. A column within it is kept, while column 0 and column 12
    // both end at 10.
    const Case cases[] = {{"inside", 3, 3}, {"at 0 goes to the end", 0, 10}, {"beyond goes to the end", 12, 10}};
    for (const Case& k : cases) {
        c->length = c->cursor = 0;
        c->line[0] = 0;
        // Twelve spaces make column 12 a valid cursor before the recall.
        for (int i = 0; i < 12; i++) key(u' ');
        c->cursor = k.column;
        history_position = nullptr;
        key(16);
        EXPECT_EQ(line(), u"0123456789") << k.name;
        EXPECT_EQ(c->cursor, k.expected) << k.name;
    }
}

TEST_F(Editor, HistoryKeepsTypedLinesAndDropsTheOldestPast32)
{
    submit(u"");
    EXPECT_EQ(history_count, 0); // an empty line is not recorded
    EXPECT_EQ(output_count, 1);  // but prints a blank line
    // The line is split at the semicolon and cut at the hash, so x runs twice, yet the history
    // holds one entry with the text as typed.
    submit(u"x a; x b # note");
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(std::u16string(history_newest->text), u"x a; x b # note");
    // '@' + i runs from 'A' at 1 to 'a' at 33. With the note that makes 34 entries, so the two
    // oldest go.
    for (int i = 1; i <= 33; i++) submit(u"x " + std::u16string(1, char16_t(u'@' + i)));
    EXPECT_EQ(history_count, 32);
    EXPECT_EQ(std::u16string(history_oldest->text), u"x B"); // the note and "x A" dropped
    EXPECT_EQ(history_oldest->next, nullptr);
    EXPECT_EQ(std::u16string(history_newest->text), u"x a");
    // Following the links checks that the chain itself was cut to 32 and not just the counter.
    int walked = 0;
    for (ConsoleEntry* e = history_newest; e; e = e->next) walked++;
    EXPECT_EQ(walked, 32);
}

TEST_F(Editor, EditingARecalledLineLeavesTheEntryAndRecordsANewOne)
{
    submit(u"x one");
    key(16);
    // The recall left the cursor at the end, so the text is appended, and it goes into the
    // console's line, not into the entry.
    type(u"two");
    EXPECT_EQ(std::u16string(history_newest->text), u"x one");
    key(13);
    EXPECT_EQ(history_count, 2);
    EXPECT_EQ(std::u16string(history_newest->text), u"x onetwo");
    EXPECT_EQ(history_position, nullptr);
}

TEST_F(Editor, KillAndYank)
{
    type(u"hello");
    key(11); // at the end: the whole line
    EXPECT_EQ(line(), u"");
    key(25);
    EXPECT_EQ(line(), u"hello");
    EXPECT_EQ(c->cursor, 5);
    // A yank leaves the kill buffer as it was, so it can be repeated.
    key(25);
    EXPECT_EQ(line(), u"hellohello");

    // The line is emptied by hand because a kill here would change the buffer.
    c->length = c->cursor = 0;
    c->line[0] = 0;
    type(u"abcdef");
    key(1);
    key(6);
    key(6);
    // At column 2 the kill takes "cdef", which replaces the "hello" held until now.
    key(11); // in the middle: the rest
    EXPECT_EQ(line(), u"ab");
    EXPECT_EQ(std::u16string(kill_buffer->text), u"cdef");
    key(1);
    key(25);
    EXPECT_EQ(line(), u"cdefab");
    EXPECT_EQ(c->cursor, 4);
    expect_sane();
}

TEST_F(Editor, YankWithNothingKilledDoesNothing)
{
    type(u"ab");
    key(25);
    EXPECT_EQ(line(), u"ab");
}

TEST_F(Editor, PromptLineShowsTheFirst253Units)
{
    std::u16string text;
    for (int i = 0; i < 300; i++) text += char16_t(u'a' + i % 26);
    type(text);
    refresh_prompt_line();
    std::u16string shown(prompt_line);
    // Two units of prompt and 253 of text. The cursor checked below is not cut to match: it stays
    // at the real column, 300.
    EXPECT_EQ(shown.size(), 255u);
    EXPECT_EQ(shown.substr(0, 2), u"> ");
    EXPECT_EQ(shown.substr(2), text.substr(0, 253));
    EXPECT_EQ(prompt_cursor, 300);
    key(13);
    refresh_prompt_line();
    EXPECT_EQ(std::u16string(prompt_line), u"> ");
    EXPECT_EQ(prompt_cursor, 0);
}

TEST_F(Editor, StartupLineIsTheFirstHistoryEntry)
{
    feed_startup_line();
    EXPECT_EQ(output_count, 0); // no config/init.txt here: silent
    // The line "config init" ran and failed for want of its file, but it is still recorded, so the
    // recall below finds it.
    EXPECT_EQ(main_console->last_result, SCRIPT_MISSING);
    key(16);
    EXPECT_EQ(line(), u"config init");
}

TEST(ScriptConsole, IgnoresHistoryKillAndYankButInsertsCtrlL)
{
    console_startup();
    Console* s = console_create(main_console);
    for (char16_t u : std::u16string(u"ab")) feed_char(s, u);
    // Kill, next, previous and yank, in that order. On a script console they must neither act nor
    // be inserted as characters.
    const char16_t ignored[] = {11, 14, 16, 25};
    for (char16_t k : ignored) feed_char(s, k);
    EXPECT_EQ(std::u16string(s->line), u"ab");
    feed_char(s, 12);
    EXPECT_EQ(s->length, 3);
    EXPECT_EQ(s->line[2], 12);
    // The test created this console and has to free it; the main console stays.
    console_free(s);
}

} // namespace
