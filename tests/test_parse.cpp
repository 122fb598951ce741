// Argument parsing and the dispatcher: parse_int and parse_number with every
// radix prefix, words and keywords, and how execute_line cuts a line into
// statements, words and arguments.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>
#include "console/console.h"

namespace {

struct IntCase {
    const char16_t* text;
    int32_t expected;
};

TEST(ParseInt, Table)
{
    // A prefix is 0 and a lower-case letter that sets the radix: b is 2, c is 3 and so on up to z,
    // 26, except that x and p are exchanged, x being 16 and p 24. Digits may be of either case.
    // Reading stops at the first character that is no digit of the radix: "0zpp" is 25 * 26 + 25,
    // while "0zz" has the digit 35 and gives 0. Values wrap at 32 bits, so 4294967297 gives 1.
    const IntCase cases[] = {
        {u"0x1F", 31},
        {u"-0x10", -16},
        {u"0b101", 5},
        {u"0c21", 7},
        {u"0d13", 7},
        {u"0e44", 24},
        {u"0f55", 35},
        {u"0g66", 48},
        {u"0h17", 15},
        {u"0i88", 80},
        {u"0j99", 99},
        {u"0kA", 10},
        {u"0lB", 11},
        {u"0mC", 12},
        {u"0nD", 13},
        {u"0o17", 22},
        {u"0p10", 24},
        {u"0q10", 17},
        {u"0r10", 18},
        {u"0s10", 19},
        {u"0t10", 20},
        {u"0u10", 21},
        {u"0v10", 22},
        {u"0w10", 23},
        {u"0xff", 255},
        {u"0y10", 25},
        {u"0z10", 26},
        {u"0zpp", 25 * 26 + 25},
        {u"0zz", 0},
        {u"0X1F", 0},
        {u"0a5", 0},
        {u"0", 0},
        {u"007", 7},
        {u"12abc", 12},
        {u"abc", 0},
        {u"", 0},
        {u"+5", 0},
        {u" 5", 0},
        {u"-", 0},
        {u"--5", 0},
        {u"-0", 0},
        {u"0x", 0},
        {u"0b2", 0},
        {u"0xFFFFFFFF", -1},
        {u"4294967297", 1},
        {u"-2147483648", INT32_MIN},
        {u"2147483648", INT32_MIN},
        {u"100 200", 100},
    };
    for (const IntCase& c : cases) {
        // The text is narrowed character by character for the failure message; all the texts in
        // the table are plain ASCII.
        std::u16string t(c.text);
        EXPECT_EQ(parse_int(c.text), c.expected) << "text " << std::string(t.begin(), t.end());
    }
    // A missing argument reads as 0, just like an empty one.
    EXPECT_EQ(parse_int(nullptr), 0);
}

struct NumberCase {
    const char16_t* text;
    double expected;
};

TEST(ParseNumber, Table)
{
    // The radix prefixes hold for the fraction too: "0p.c" is 12 / 24 = 0.5 and "-0x10.4" is -(16
    // + 4 / 16). There is no exponent, so "1e3" stops at the e and gives 1, and a second point
    // ends the number. Unlike parse_int, 4294967296 does not wrap.
    const NumberCase cases[] = {
        {u"1.5", 1.5},
        {u"-2.25", -2.25},
        {u".5", 0.5},
        {u"0x1.8", 1.5},
        {u"7", 7},
        {u"1.25", 1.25},
        {u"1e3", 1},
        {u"0b1.01", 1.25},
        {u"0p.c", 0.5},
        {u"3.", 3},
        {u"abc", 0},
        {u"", 0},
        {u"2.5.5", 2.5},
        {u"0x.", 0},
        {u"-0x10.4", -16.25},
        {u"4294967296", 4294967296.0},
        {u"-2147483648", -2147483648.0},
        {u"1.00000000000000000000000000000000000001", 1.0},
    };
    for (const NumberCase& c : cases) {
        std::u16string t(c.text);
        EXPECT_DOUBLE_EQ(parse_number(c.text), c.expected) << "text " << std::string(t.begin(), t.end());
    }
    // Fraction digits past what a double resolves are read and ignored.
    EXPECT_NEAR(parse_number(u"0.1234567890123456789012345"), 0.1234567890123456789, 1e-15);
    // Negative zero compares equal to 0.0, so the sign has to be tested separately.
    double minus_zero = parse_number(u"-0");
    EXPECT_EQ(minus_zero, 0.0);
    EXPECT_TRUE(std::signbit(minus_zero));
    EXPECT_EQ(parse_number(nullptr), 0.0);
}

TEST(ParseNumber, AWordCutFromALineReadsOnlyItself)
{
    // The buffer must be a writable array, because next_word ends the word inside it. Without that
    // end mark the first number could not be told from the rest of the line.
    char16_t line[] = u"100 200";
    char16_t* pos = line;
    char16_t* first = next_word(&pos);
    EXPECT_EQ(parse_number(first), 100.0);
    EXPECT_EQ(parse_number(pos), 200.0);
}

TEST(Keywords, ExactMatchOnly)
{
    struct Case {
        const char16_t* text;
        const char* keyword;
        bool expected;
    };
    // A longer word, a shorter one and one of other case must all fail, so neither a prefix nor a
    // case-blind comparison would pass.
    const Case cases[] = {
        {u"random", "random", true}, {u"randomly", "random", false}, {u"Random", "random", false},
        {u"rand", "random", false},  {u"", "random", false},         {u"", "", true},
        {u"set", "set", true},
    };
    for (const Case& c : cases) EXPECT_EQ(keyword_equals(c.text, c.keyword), c.expected) << c.keyword;
    EXPECT_FALSE(keyword_equals(nullptr, "x"));
}

TEST(Words, NextWordAndSkipBlanks)
{
    // next_word moves pos past the blanks to the start of the next word but leaves blanks further
    // on alone, so the rest is still "max 5 \t ". When nothing but blanks follow, pos becomes
    // null, not a pointer to an empty text.
    char16_t line[] = u"on  max 5 \t ";
    char16_t* pos = line;
    EXPECT_EQ(std::u16string(next_word(&pos)), u"on");
    EXPECT_EQ(std::u16string(pos), u"max 5 \t ");
    EXPECT_EQ(std::u16string(next_word(&pos)), u"max");
    EXPECT_EQ(std::u16string(next_word(&pos)), u"5");
    EXPECT_EQ(pos, nullptr); // only blanks followed
    char16_t single[] = u"word";
    pos = single;
    EXPECT_EQ(std::u16string(next_word(&pos)), u"word");
    EXPECT_EQ(pos, nullptr);
    EXPECT_EQ(skip_blanks(nullptr), nullptr);
    char16_t blanks[] = u" \t \t";
    // With a text of blanks alone skip_blanks stops on the terminator, where next_word would hand
    // out null.
    EXPECT_EQ(*skip_blanks(blanks), 0);
}

// What the dispatcher handed to a command: its word and arguments.
struct Call {
    std::u16string word;
    std::u16string args;
    // Tells a null argument pointer from an empty text, which args alone cannot, as both are
    // stored as u"".
    bool has_args;
};
// Global, because a command is a plain function and can reach no state of the test otherwise.
std::vector<Call> calls;

int32_t record(Console*, char16_t* word, char16_t* args)
{
    // The texts are copied here, since the console reuses its line buffer after the command. The
    // result is the number of calls so far, so the last result of a line with two commands is 2.
    calls.push_back({word, args ? args : u"", args != nullptr});
    return static_cast<int32_t>(calls.size());
}

// Runs text as one submitted line on a console with the recording command
// under the names "cmd" and "version".
struct Dispatch {
    Console* console;
    Dispatch()
    {
        // This console has no parent, so it knows just the two names registered here.
        console = console_create(nullptr);
        register_command(console, "cmd", record);
        register_command(console, "version", record);
        calls.clear();
        clear_output_lines();
    }
    ~Dispatch()
    {
        console_free(console);
        clear_output_lines();
    }
    void run(const std::u16string& text)
    {
        // Calls and output of the line before are dropped first, so each run is judged alone.
        calls.clear();
        clear_output_lines();
        // The text goes in as typed characters and the carriage return submits it, so the line
        // editing is tested along with the cutting.
        for (char16_t u : text) feed_char(console, u);
        feed_char(console, 13);
    }
};

TEST(ExecuteLine, StatementsWordsAndArguments)
{
    struct Case {
        const char* name;
        const char16_t* line;
        std::vector<Call> expected;
        int32_t blank_lines;
    };
    // A line is cut at semicolons, and a # drops all that follows, later statements included.
    // Blanks before a statement and between word and argument go away, but those at the end of an
    // argument stay: "cmd a ;  cmd" passes "a " and then no argument. An empty or blank line
    // prints one empty output line, while ";" and "#cmd a" print none.
    const Case cases[] = {
        {"plain", u"cmd", {{u"cmd", u"", false}}, 0},
        {"arguments after spaces", u"cmd   5", {{u"cmd", u"5", true}}, 0},
        {"trailing blanks give none", u"cmd   ", {{u"cmd", u"", false}}, 0},
        {"inner spaces kept", u"cmd a  b ", {{u"cmd", u"a  b ", true}}, 0},
        {"two statements", u"cmd a;cmd b", {{u"cmd", u"a", true}, {u"cmd", u"b", true}}, 0},
        {"blanks before statements", u"  cmd a ;  cmd", {{u"cmd", u"a ", true}, {u"cmd", u"", false}}, 0},
        {"comment keeps text before it", u"cmd a # note", {{u"cmd", u"a ", true}}, 0},
        {"comment inside a statement", u"cmd a#b;cmd c", {{u"cmd", u"a", true}}, 0},
        {"leading comment runs nothing", u"#cmd a", {}, 0},
        {"blank then comment prints a blank line", u"  #cmd a", {}, 1},
        {"empty line prints a blank line", u"", {}, 1},
        {"only spaces print a blank line", u"    ", {}, 1},
        {"only a semicolon prints nothing", u";", {}, 0},
        {"empty statements are skipped", u";;cmd;;", {{u"cmd", u"", false}}, 0},
        {"case matters", u"Version;ver;versions;version", {{u"version", u"", false}}, 0},
        {"unknown word ignored", u"nothing here", {}, 0},
        {"tab becomes a space", u"cmd\tx", {{u"cmd", u"x", true}}, 0},
    };
    Dispatch d;
    for (const Case& c : cases) {
        // The recording command returns 1 or more, so -1 can remain only when no command ran.
        d.console->last_result = -1;
        d.run(c.line);
        ASSERT_EQ(calls.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < calls.size(); i++) {
            EXPECT_EQ(calls[i].word, c.expected[i].word) << c.name;
            EXPECT_EQ(calls[i].args, c.expected[i].args) << c.name;
            EXPECT_EQ(calls[i].has_args, c.expected[i].has_args) << c.name;
        }
        EXPECT_EQ(output_count, c.blank_lines) << c.name;
        if (c.blank_lines) { EXPECT_EQ(output_newest->text[0], 0) << c.name; }
        // Nothing run keeps the last result; otherwise it is the last call's.
        EXPECT_EQ(d.console->last_result, c.expected.empty() ? -1 : static_cast<int32_t>(c.expected.size())) << c.name;
        EXPECT_EQ(d.console->length, 0) << c.name;
        EXPECT_EQ(d.console->cursor, 0) << c.name;
        EXPECT_EQ(d.console->line[0], 0) << c.name;
    }
}

TEST(ExecuteLine, CommandsAreFoundThroughParentsNewestFirst)
{
    Dispatch d;
    // Neither child nor grandchild has a command of its own, so "cmd" must be found two parents
    // up.
    Console* child = console_create(d.console);
    Console* grandchild = console_create(child);
    for (char16_t u : std::u16string(u"cmd deep")) feed_char(grandchild, u);
    // A line feed submits the line just as the carriage return does.
    feed_char(grandchild, 10);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, u"deep");
    EXPECT_EQ(grandchild->last_result, 1);
    EXPECT_EQ(d.console->last_result, 0); // the result stays with the running console
    console_free(grandchild);
    console_free(child);
}

TEST(Registry, StartupRegistersNineteenCommandsInOrderThenTheAddedOnes)
{
    console_startup();
    // The core set (load to window) first, in its order; the commands added
    // beside it after them.
    const char* order[] = {"load",   "config",  "version", "echo", "cls",    "hide",  "seed",     "history", "tag",
                           "calc",   "reset",   "step",    "stop", "thread", "color", "hoge",     "feel",    "camera",
                           "window", "lineage", "picture", "pick", "stats",  "world", "genotypes"};
    const int total = int(sizeof order / sizeof order[0]);
    // The list holds the newest command first, so the expected names are compared from the end
    // backwards.
    int n = total;
    for (ConsoleEntry* e = main_console->commands; e; e = e->next) {
        // Stops before order[-1] would be read if there are more commands than names.
        ASSERT_GT(n, 0);
        n--;
        EXPECT_TRUE(keyword_equals(e->text, order[n])) << order[n];
        EXPECT_EQ(e->kind, ENTRY_COMMAND);
        EXPECT_NE(e->payload, nullptr);
    }
    EXPECT_EQ(n, 0);
    EXPECT_EQ(std::u16string(prompt_line), u"> ");
    EXPECT_EQ(prompt_length, 2);
    // Running it again does not duplicate the table.
    console_startup();
    int count = 0;
    for (ConsoleEntry* e = main_console->commands; e; e = e->next) count++;
    EXPECT_EQ(count, total);
    ConsoleEntry* newest = main_console->commands;
    // An empty name must be refused, so the head of the list stays the same.
    register_command(main_console, "", record);
    EXPECT_EQ(main_console->commands, newest);
}

} // namespace
