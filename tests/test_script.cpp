// Configuration scripts: encodings, line ends, chunks, short reads, nesting
// and its bound, and the load and config commands.
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "console/console.h"

namespace fs = std::filesystem;

namespace {

// "say TEXT" prints TEXT; "n NUMBER" records NUMBER; "cut PATH SIZE"
// truncates a file while it is being read.
std::vector<int32_t> numbers;
// Length in units of the last text given to say, counted from the argument itself because the
// printed copy is cut to OUTPUT_LINE_UNITS and can't show how much of a long line arrived.
int32_t said_length = 0;

// Counts the argument before printing it. A null argument counts as 0 and prints an empty line, so
// calling say with nulls also resets said_length.
int32_t say(Console*, char16_t*, char16_t* args)
{
    said_length = 0;
    while (args && args[said_length]) said_length++;
    format_bounded(new_output_line(), OUTPUT_LINE_UNITS, u"%s", args ? args : u"");
    return 0;
}

int32_t record_number(Console*, char16_t*, char16_t* args)
{
    numbers.push_back(parse_int(args));
    return 0;
}

// Takes the path from the first word and the size from what follows it. The path is narrowed unit
// by unit, so it must be ASCII. A failed resize is dropped in ec and shows only when the test's
// later expectations fail.
int32_t cut(Console*, char16_t*, char16_t* args)
{
    char16_t* pos = args;
    std::u16string path = next_word(&pos);
    std::error_code ec;
    fs::resize_file(std::string(path.begin(), path.end()), static_cast<uintmax_t>(parse_int(pos)), ec);
    return 0;
}

std::vector<std::u16string> output_oldest_first()
{
    std::vector<std::u16string> lines;
    // The walk starts at the oldest line, so prev leads from a line to the one printed after it.
    // The texts are copied, so the result stays valid after clear_output_lines.
    for (const OutputLine* l = output_oldest; l; l = l->prev) lines.push_back(l->text);
    return lines;
}

// Widens byte by byte without decoding, so the two bytes C3 A9 become the two units 00C3 00A9.
std::u16string wide(const std::string& s)
{
    std::u16string out;
    // The loop variable is unsigned because a signed char would extend its sign, turning the byte
    // C3 into the unit FFC3.
    for (unsigned char c : s) out += char16_t(c);
    return out;
}

// Puts a zero byte beside each character: "h" becomes 68 00 in little-endian order and 00 68 in
// big-endian order. This is right only for ASCII, whose high byte is zero.
std::string utf16(const std::string& ascii, bool little, bool mark)
{
    std::string out;
    if (mark) out += little ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : ascii) {
        if (little) {
            out += c;
            out += '\0';
        } else {
            out += '\0';
            out += c;
        }
    }
    return out;
}

// A main console with the built-in commands and the three above, an empty
// output list, and a scratch directory as the working directory.
struct Scripts : ::testing::Test {
    void SetUp() override
    {
        console_startup();
        register_command(main_console, "say", say);
        register_command(main_console, "n", record_number);
        register_command(main_console, "cut", cut);
        clear_output_lines();
        numbers.clear();
        old_cwd = fs::current_path();
        // The process id and the test's name keep test processes running at the same time out of
        // each other's directories.
        dir = fs::temp_directory_path() / ("morvane_script_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A directory left by an earlier run with the same process id would bring its old scripts
        // into this test.
        fs::remove_all(dir);
        fs::create_directories(dir / "config");
        // Relative script names and the config directory are looked up from the working directory,
        // which belongs to the whole process, so TearDown has to put it back.
        fs::current_path(dir);
        // The user's own configuration directory stays out of these tests.
        for (const char* v : {"XDG_CONFIG_HOME", "HOME"}) {
            const char* old = std::getenv(v);
            // An unset variable is kept as nullopt, apart from one set to an empty string, so
            // TearDown can restore either state exactly.
            saved_env.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
        }
        // Neither directory is created here, so the fallback of the config command finds nothing
        // until a test writes files there.
        setenv("XDG_CONFIG_HOME", (dir / "xdg").c_str(), 1);
        setenv("HOME", (dir / "home").c_str(), 1);
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved_env) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        // The scratch directory is left before it is removed, so the process never stands in a
        // deleted directory.
        fs::current_path(old_cwd);
        fs::remove_all(dir);
        clear_output_lines();
    }
    // Binary mode writes line ends and zero bytes as given. The temporary stream closes at the end
    // of the statement, so the bytes are in the file before a script runs. The parent directory
    // must exist, as a failed open goes unreported.
    void write(const fs::path& name, const std::string& bytes) { std::ofstream(name, std::ios::binary) << bytes; }
    int32_t load(const std::u16string& args) { return run_script(main_console, args.c_str()); }
    // Passes the size explicitly, because UTF-16 text holds zero bytes that would end a C string
    // early.
    int32_t run_bytes(const std::string& b)
    {
        return run_script_bytes(main_console, reinterpret_cast<const uint8_t*>(b.data()),
                                static_cast<int64_t>(b.size()));
    }
    fs::path old_cwd, dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env;
};

TEST_F(Scripts, EncodingsAndLineEnds)
{
    const std::string text = "say hi\nsay yo\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::u16string> expected;
    };
    const std::vector<std::u16string> hi_yo = {u"hi", u"yo"};
    // The control code literal is split after \x08 because a following c would be read as another
    // hex digit. Its backspace removes the b, the tab becomes a space and the other codes vanish,
    // leaving "ac z". The kanji case gives its length, 12, since its literal contains zero bytes;
    // its last two, 42 66, make the unit 6642.
    const Case cases[] = {
        {"single byte, LF", text, hi_yo},
        {"single byte, CR LF adds a blank line each", "say hi\r\nsay yo\r\n", {u"hi", u"", u"yo", u""}},
        {"single byte, CR alone", "say hi\rsay yo\r", hi_yo},
        {"no final line end", "say hi\nsay yo", hi_yo},
        {"UTF-8 mark", "\xEF\xBB\xBF" + text, hi_yo},
        {"UTF-8 mark, bytes stay single units", "\xEF\xBB\xBFsay \xC3\xA9\n", {wide("\xC3\xA9")}},
        {"UTF-16 LE with mark", utf16(text, true, true), hi_yo},
        {"UTF-16 LE without mark", utf16(text, true, false), hi_yo},
        {"UTF-16 BE with mark", utf16(text, false, true), hi_yo},
        {"UTF-16 BE without mark", utf16(text, false, false), hi_yo},
        {"UTF-16 LE, odd last byte ignored", utf16("say hi", true, true) + "A", {u"hi"}},
        {"UTF-16 LE, a kanji", std::string("\xFF\xFEs\0a\0y\0 \0\x42\x66", 12), {u"\u6642"}},
        {"EF without BB BF is text", "\xEF\nsay hi\n", {u"hi"}},
        {"FF without FE is text", "\xFF\nsay hi\n", {u"hi"}},
        {"empty", "", {}},
        {"one byte", "x", {}},
        {"comment line", "#say hi\nsay yo\n", {u"yo"}},
        {"control codes as typed",
         "say ab\x08"
         "c\tz\x01\x0b\x19\n",
         {u"ac z"}},
        {"statements and comments", "say a;say b # c\n", {u"a", u"b "}},
    };
    for (const Case& c : cases) {
        clear_output_lines();
        EXPECT_EQ(run_bytes(c.bytes), SCRIPT_OK) << c.name;
        EXPECT_EQ(output_oldest_first(), c.expected) << c.name;
    }
}

TEST_F(Scripts, FilesRunAsTheirBytes)
{
    write("crlf.txt", "say hi\r\n");
    EXPECT_EQ(load(u"crlf.txt"), SCRIPT_OK);
    EXPECT_EQ(output_oldest_first(), (std::vector<std::u16string>{u"hi", u""}));
    clear_output_lines();
    write("be.txt", utf16("say a\nsay b", false, false));
    // Only the first word is the path; the words after it have no effect on the run.
    EXPECT_EQ(load(u"be.txt ignored words"), SCRIPT_OK);
    EXPECT_EQ(output_oldest_first(), (std::vector<std::u16string>{u"a", u"b"}));
}

TEST_F(Scripts, MissingPathsAreSilent)
{
    struct Case {
        const char* name;
        const char16_t* args;
        int32_t status;
    };
    // A null argument and an empty one are told apart: the first gives SCRIPT_NO_PATH, the second
    // counts as a path that isn't found. A lone surrogate has no valid encoding as a file name and
    // ends as a missing file too.
    const Case cases[] = {
        {"no argument", nullptr, SCRIPT_NO_PATH},           {"missing file", u"nothing.txt", SCRIPT_MISSING},
        {"directory", u"config", SCRIPT_MISSING},           {"empty path", u"", SCRIPT_MISSING},
        {"unpaired surrogate", u"\xD800x", SCRIPT_MISSING},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run_script(main_console, c.args), c.status) << c.name;
        EXPECT_EQ(output_count, 0) << c.name;
    }
    // Through the commands as typed: nothing printed, the status kept.
    feed_line(main_console, u"load config");
    EXPECT_EQ(main_console->last_result, SCRIPT_MISSING);
    feed_line(main_console, u"config");
    EXPECT_EQ(main_console->last_result, SCRIPT_NO_PATH);
    // The config directory exists but is empty, and both fallback variables point into the scratch
    // directory, so no init script can be found on any machine.
    feed_line(main_console, u"config init");
    EXPECT_EQ(main_console->last_result, SCRIPT_MISSING);
    EXPECT_EQ(output_count, 0);
}

TEST_F(Scripts, PipesAreRefusedWithoutBlocking)
{
    // Nothing ever opens the pipe for writing, so an ordinary blocking open for reading would hang
    // the test here. The expected status also differs from that of a missing file.
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    EXPECT_EQ(load(u"pipe"), SCRIPT_CANNOT_OPEN);
    EXPECT_EQ(output_count, 0);
}

TEST_F(Scripts, ConfigRunsTheNamedFileOfTheConfigDirectory)
{
    write("config/init.txt", "say init ran\n");
    feed_startup_line();
    EXPECT_EQ(output_oldest_first(), std::vector<std::u16string>{u"init ran"});
    EXPECT_EQ(main_console->last_result, SCRIPT_OK);

    clear_output_lines();
    // The name has exactly the longest length allowed. The word typed below is longer by "extra",
    // so the file is found only if the name is cut at SCRIPT_CONFIG_NAME_MAX; "more" is a second
    // word and is ignored.
    std::string long_name(SCRIPT_CONFIG_NAME_MAX, 'n');
    write("config/" + long_name + ".txt", "say long\n");
    feed_line(main_console, (u"config " + wide(long_name) + u"extra more").c_str());
    EXPECT_EQ(output_oldest_first(), std::vector<std::u16string>{u"long"});
}

TEST_F(Scripts, ConfigFallsBackToTheUserConfigurationDirectory)
{
    // name | XDG_CONFIG_HOME (null: unset) | files | what "config probe" says
    struct Case {
        const char* name;
        const char* xdg;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::u16string> expected;
    };
    // These strings must outlive the cases, which keep only pointers into them.
    const std::string xdg = (dir / "xdg").string(), spaced = (dir / "my config").string();
    // In the relative case xdg/morvane/probe.txt does exist below the working directory, so
    // printing "home" shows that the relative value was rejected, not merely that its file was
    // missing.
    const Case cases[] = {
        {"working directory first",
         xdg.c_str(),
         {{"config/probe.txt", "say cwd\n"}, {"xdg/morvane/probe.txt", "say xdg\n"}},
         {u"cwd"}},
        {"XDG_CONFIG_HOME when the working directory has none",
         xdg.c_str(),
         {{"xdg/morvane/probe.txt", "say xdg\n"}, {"home/.config/morvane/probe.txt", "say home\n"}},
         {u"xdg"}},
        {"a directory path with spaces",
         spaced.c_str(),
         {{"my config/morvane/probe.txt", "say spaced\n"}},
         {u"spaced"}},
        {"~/.config without XDG_CONFIG_HOME", nullptr, {{"home/.config/morvane/probe.txt", "say home\n"}}, {u"home"}},
        {"~/.config for an empty XDG_CONFIG_HOME", "", {{"home/.config/morvane/probe.txt", "say home\n"}}, {u"home"}},
        {"~/.config for a relative XDG_CONFIG_HOME",
         "xdg",
         {{"xdg/morvane/probe.txt", "say relative\n"}, {"home/.config/morvane/probe.txt", "say home\n"}},
         {u"home"}},
        {"missing everywhere is silent", xdg.c_str(), {}, {}},
    };
    for (const Case& c : cases) {
        // SetUp runs once for the test, not for each case, so without this a probe file from an
        // earlier case could answer for a later one.
        for (const char* d : {"config", "xdg", "my config", "home"}) fs::remove_all(dir / d);
        fs::create_directories(dir / "config");
        for (const auto& [path, text] : c.files) {
            fs::create_directories((dir / path).parent_path());
            write(dir / path, text);
        }
        // A null pointer means unset, while an empty string is set as an empty value; the cases
        // cover both.
        if (c.xdg) setenv("XDG_CONFIG_HOME", c.xdg, 1);
        else unsetenv("XDG_CONFIG_HOME");
        clear_output_lines();
        feed_line(main_console, u"config probe");
        EXPECT_EQ(output_oldest_first(), c.expected) << c.name;
        EXPECT_EQ(main_console->last_result, c.expected.empty() ? SCRIPT_MISSING : SCRIPT_OK) << c.name;
    }
}

TEST_F(Scripts, LongLinesAreLimitedAsTypedLines)
{
    write("long.txt", "say " + std::string(70000, 'a') + "\nsay after\n");
    EXPECT_EQ(load(u"long.txt"), SCRIPT_OK);
    std::vector<std::u16string> lines = output_oldest_first();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], u"after");
    // The first line ran with what fitted: 65,534 units less the "say ".
    say(nullptr, nullptr, nullptr);
    clear_output_lines();
    // The long line stands alone here because in long.txt the later "say after" overwrites
    // said_length with 5. It also has no line end, so the limit is checked at the end of the file
    // as well.
    write("long2.txt", "say " + std::string(70000, 'a'));
    load(u"long2.txt");
    // The command word and its space take 4 units of the line, and the rest is the argument.
    EXPECT_EQ(said_length, CONSOLE_LINE_MAX - 4);
}

// Lines "n 1" to "n K" filling exactly size bytes, the last without a line end.
std::string numbered_script(size_t size, int32_t* last)
{
    // With size 10, "n 1" and "n 2" with their line ends take 8 bytes and a third line would need
    // 12, so the loop stops. Dropping the last line end leaves 7 bytes, three spaces pad them to
    // 10, and last is 2. The size must be at least 4, or pop_back would meet an empty string.
    std::string s;
    int32_t i = 0;
    for (;;) {
        std::string line = "n " + std::to_string(i + 1);
        if (s.size() + line.size() + 1 > size) break;
        s += line + "\n";
        i++;
    }
    s.pop_back();
    while (s.size() < size) s += ' ';
    *last = i;
    return s;
}

TEST_F(Scripts, ALargeScriptRunsInOrderAcrossChunks)
{
    int32_t last = 0, last16 = 0;
    std::string text = numbered_script(200000, &last);
    // Each character takes two bytes, so half the characters give a file of the same 200,000 bytes
    // as the single-byte one.
    std::string text16 = utf16(numbered_script(100000, &last16), true, false);
    ASSERT_EQ(text.size(), 200000u);
    ASSERT_EQ(text16.size(), 200000u);
    struct Case {
        const char* name;
        std::string bytes;
        int32_t last;
    };
    const Case cases[] = {
        {"single byte", text, last},
        {"UTF-16 LE without mark", text16, last16},
    };
    for (const Case& c : cases) {
        numbers.clear();
        write("big.txt", c.bytes);
        EXPECT_EQ(load(u"big.txt"), SCRIPT_OK) << c.name;
        ASSERT_EQ(numbers.size(), static_cast<size_t>(c.last)) << c.name;
        // The numbers must run 1, 2, 3 without a gap, so a line lost, repeated or split where two
        // chunks meet shows up at its own index.
        for (size_t i = 0; i < numbers.size(); i++) ASSERT_EQ(numbers[i], static_cast<int32_t>(i + 1)) << c.name;
    }
}

TEST_F(Scripts, AShortReadStopsTheScriptAndDropsTheUnfinishedLine)
{
    int32_t last = 0;
    std::string path = (dir / "shrinking.txt").string();
    // The first line shortens the very file being read. It takes the path's length plus 11 bytes,
    // 4 for "cut " and 7 for " 70000" and its line end, and the substr leaves room for that,
    // making the text 200,000 bytes.
    std::string text = "cut " + path + " 70000\n" + numbered_script(200000, &last).substr(0, 200000 - path.size() - 11);
    write("shrinking.txt", text);
    EXPECT_EQ(load(wide(path)), SCRIPT_OK);
    // Only lines that ended inside the first chunk ran.
    size_t end_of_first = text.rfind('\n', SCRIPT_CHUNK - 1);
    int32_t expected = 0;
    // Starts after the cut line, which records nothing, and counts each line that begins before
    // the last line end of the first chunk. As the lines are numbered from 1, this count is also
    // the last number recorded.
    for (size_t i = text.find('\n') + 1; i <= end_of_first; i = text.find('\n', i) + 1) expected++;
    ASSERT_EQ(numbers.size(), static_cast<size_t>(expected));
    EXPECT_EQ(numbers.back(), expected);
}

TEST_F(Scripts, NestedScriptsRunBeforeTheNextLine)
{
    write("inner.txt", "n 2\nn 3");
    // The inner script's last line has no line end, yet its 3 must come before the outer script's
    // 4: a load finishes the whole inner script before the outer one goes on.
    write("outer.txt", "n 1\nload inner.txt\nn 4\n");
    EXPECT_EQ(load(u"outer.txt"), SCRIPT_OK);
    EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(Scripts, SelfRunningScriptsStopAtTheDepthLimit)
{
    struct Case {
        const char* name;
        const char* file;
        std::string bytes;
        const char* other;
        std::string other_bytes;
    };
    const Case cases[] = {
        {"load itself", "self.txt", "n 1\nload self.txt\nn 2\n", nullptr, ""},
        {"config itself", "config/loop.txt", "n 1\nconfig loop\nn 2\n", nullptr, ""},
        {"through another", "a.txt", "n 1\nload b.txt\nn 2\n", "b.txt", "load a.txt\n"},
    };
    for (const Case& c : cases) {
        numbers.clear();
        write(c.file, c.bytes);
        if (c.other) write(c.other, c.other_bytes);
        std::u16string path = wide(c.file);
        EXPECT_EQ(load(path), SCRIPT_OK) << c.name;
        // Each level records 1 before its load and 2 after it, so the ones come on the way down
        // and the twos on the way back. With a limit of 4, a self-loading file gives four of each.
        // Through b.txt, which takes a level but records nothing, only two of each remain.
        int32_t levels = c.other ? SCRIPT_DEPTH_MAX / 2 : SCRIPT_DEPTH_MAX;
        std::vector<int32_t> expected(static_cast<size_t>(levels), 1);
        expected.insert(expected.end(), static_cast<size_t>(levels), 2);
        EXPECT_EQ(numbers, expected) << c.name;
        // Afterwards scripts run normally again.
        numbers.clear();
        // This fails if the depth isn't counted back down as the nested scripts return.
        write("plain.txt", "n 7");
        EXPECT_EQ(load(u"plain.txt"), SCRIPT_OK);
        EXPECT_EQ(numbers, std::vector<int32_t>{7}) << c.name;
    }
}

// Each of three load lines runs the script again: without a bound on the
// runs under one command that is 3^16 runs. The bound stops it after
// SCRIPT_RUNS_MAX, with one console line, and the next command starts afresh.
TEST_F(Scripts, RunsUnderOneCommandAreBounded)
{
    write("three.txt", "n 1\nload three.txt\nload three.txt\nload three.txt\n");
    EXPECT_EQ(load(u"three.txt"), SCRIPT_OK);
    // Every run records one number before its first load, so the size of numbers is the count of
    // runs.
    EXPECT_EQ(numbers.size(), static_cast<size_t>(SCRIPT_RUNS_MAX));
    std::vector<std::u16string> lines = output_oldest_first();
    ASSERT_EQ(lines.size(), 1u);
    // The text spells out the limit, so it must change together with SCRIPT_RUNS_MAX.
    EXPECT_EQ(lines[0], u"script stopped: 4096 script runs under one command");

    numbers.clear();
    clear_output_lines();
    // Three runs are far below the bound, so they are refused only if the count from the command
    // before is carried over. Loading once.txt twice also shows that repeating a file is allowed.
    write("twice.txt", "n 2\nload once.txt\nload once.txt\n");
    write("once.txt", "n 3\n");
    EXPECT_EQ(load(u"twice.txt"), SCRIPT_OK);
    EXPECT_EQ(numbers, (std::vector<int32_t>{2, 3, 3}));
    EXPECT_EQ(output_count, 0);
}

} // namespace
