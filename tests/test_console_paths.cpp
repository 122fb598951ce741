// File names typed into the commands that write or read files for other
// tools (world, stats, picture, lineage): a double-quoted name is one word,
// a leading "~/" is the home folder, a word after the name that the command
// does not take there refuses the whole command, and every failure names the
// file and the reason. Also: those replies fit the console's width.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "command_fixture.h"
#include "sim/stats.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every path under dir, relative to it.
std::set<std::string> listing(const fs::path& dir)
{
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(fs::relative(e.path(), dir).string());
    return out;
}

// Replaces every "@" of text by dir.
std::string at(const std::string& text, const std::string& dir)
{
    std::string out;
    for (char c : text) out += c == '@' ? dir : std::string(1, c);
    return out;
}

// The columns a narrowed reply line takes (every byte one column here: the
// lines tested are ASCII).
int32_t columns(const std::string& s) { return int32_t(s.size()); }

// A folder holding the file "My" (which a name cut at its space would
// replace), the folder "My Worlds", and the home folder; HOME points there.
struct PathTest : CommandTest {
    fs::path dir;
    std::string home_was;
    bool had_home = false;
    void SetUp() override
    {
        CommandTest::SetUp();
        dir = fs::temp_directory_path() / ("morvane_paths_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "My Worlds");
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "a dir.png");
        std::ofstream(dir / "My") << "keep";
        if (const char* h = std::getenv("HOME")) {
            had_home = true;
            home_was = h;
        }
        setenv("HOME", (dir / "home").c_str(), 1);
        ctx.run_flags |= RUN_RECORDING;
        stats_set_every(10);
        ctx.steps_remaining = 20;
        ctx.steps_per_frame = 10;
        while (ctx.steps_remaining) advance_frame(true);
    }
    void TearDown() override
    {
        if (had_home) setenv("HOME", home_was.c_str(), 1);
        else unsetenv("HOME");
        fs::remove_all(dir);
        CommandTest::TearDown();
    }
};

TEST_F(PathTest, NamesWithSpacesTildeAndTrailingWords)
{
    struct Case {
        const char* line;     // "@" stands for the test's folder
        const char* expected; // the reply, its continuation lines joined
        const char* written;  // the one path the line creates, "" for none
    };
    const Case cases[] = {
        // Unquoted, a name ends at its space: the rest is refused, and the
        // file "My" stays as it was.
        {"world save @/My Worlds/day1.world",
         "world cannot save @/My: \"Worlds/day1.world\" follows the file name (quote a name that holds spaces)", ""},
        {"world load @/My Worlds/day1.world",
         "world cannot load @/My: \"Worlds/day1.world\" follows the file name (quote a name that holds spaces)", ""},
        {"stats save @/My Worlds/s.csv",
         "stats cannot save @/My: \"Worlds/s.csv\" follows the file name (quote a name that holds spaces)", ""},
        {"stats clear plot @/My Worlds/s.png",
         "stats cannot plot @/My: \"Worlds/s.png\" follows the file name (quote a name that holds spaces)", ""},
        {"picture save @/My Worlds/p.png",
         "picture cannot save @/My: \"Worlds/p.png\" follows the file name (quote a name that holds spaces)", ""},
        {"lineage save @/My Worlds/t.csv",
         "lineage cannot save @/My: \"Worlds/t.csv\" follows the file name (quote a name that holds spaces)", ""},
        // Quoted, the name holds its spaces.
        {"world save \"@/My Worlds/day1.world\"", "world save @/My Worlds/day1.world", "My Worlds/day1.world"},
        {"stats save \"@/My Worlds/s.csv\" every 5", "stats save every 5", "My Worlds/s.csv"},
        {"stats plot \"@/My Worlds/s.png\"", "stats plot", "My Worlds/s.png"},
        {"picture save \"@/My Worlds/p.png\" species noland 2", "picture save species 32x16", "My Worlds/p.png"},
        {"lineage save \"@/My Worlds/t.nwk\"", "lineage save 0 individuals 0 roots", "My Worlds/t.nwk"},
        // The words each command takes after the name, and one it does not.
        {"picture save @/p.png land 2 terrain", "picture save terrain land 32x16", "p.png"},
        {"picture save @/p.png bogus",
         "picture cannot save @/p.png: \"bogus\" follows the file name (quote a name that holds spaces)", ""},
        {"stats save @/s.csv clear bogus", "stats save clear", "s.csv"},
        {"world autosave 0 save @/w.world", "world autosave off save @/w.world", "w.world"},
        {"world save @/w.world autosave 5",
         "world cannot save @/w.world: \"autosave\" follows the file name (quote a name that holds spaces)", ""},
        {"lineage save @/t.csv x",
         "lineage cannot save @/t.csv: \"x\" follows the file name (quote a name that holds spaces)", ""},
        // A leading ~/ is the home folder, quoted or not.
        {"world save ~/w.world", "world save @/home/w.world", "home/w.world"},
        {"world load ~/none.world", "world cannot load @/home/none.world: No such file or directory", ""},
        {"stats save \"~/my stats.csv\"", "stats save", "home/my stats.csv"},
        {"picture save ~/p.png", "picture save identity land 16x8", "home/p.png"},
        {"lineage save ~/t.csv", "lineage save 0 individuals 0 roots", "home/t.csv"},
        // A ";" ends the statement and a "#" the line, quotes or not.
        {"world save \"@/a;b.world\"",
         "world cannot save \"@/a: no closing quote (a ; or # ends the statement even between quotes)", ""},
        {"stats save \"@/c#d.csv\"",
         "stats cannot save \"@/c: no closing quote (a ; or # ends the statement even between quotes)", ""},
        // Malformed or missing names.
        {"world save \"@/x.world\"y", "world cannot save \"@/x.world\"y: text follows the closing quote", ""},
        {"world save \"\"", "world cannot save: no file named", ""},
        {"world save", "world cannot save: no file named", ""},
        {"world load", "world cannot load: no file named", ""},
        {"stats plot", "stats cannot plot: no file named", ""},
        {"picture save", "picture cannot save: no file named", ""},
        {"lineage save", "lineage cannot save: no file named", ""},
        // Failures name the file and the reason.
        {"picture save \"@/a dir.png\"", "picture cannot save @/a dir.png: Is a directory", ""},
        {"stats plot @/none/x.png", "stats cannot plot @/none/x.png: No such file or directory", ""},
        {"lineage save @/t.txt", "lineage cannot save @/t.txt: the name must end in .csv, .nwk or .newick", ""},
        {"world save @/none/w.world", "world cannot save @/none/w.world: No such file or directory", ""},
    };
    const std::string d = dir.string();
    for (const Case& c : cases) {
        const std::string line = at(c.line, d);
        const std::set<std::string> before = listing(dir);
        const int32_t every = stats_table.every, samples = stats_table.count, step = ctx.step;
        std::vector<std::string> out = run(line);
        std::string joined;
        for (size_t i = 0; i < out.size(); i++) joined += i == 0 ? out[i] : " " + out[i].substr(2);
        EXPECT_EQ(joined, at(c.expected, d)) << line;
        std::set<std::string> after = listing(dir);
        std::set<std::string> added;
        for (const std::string& p : after)
            if (!before.count(p)) added.insert(p);
        std::set<std::string> expected_added;
        if (*c.written) expected_added.insert(c.written);
        EXPECT_EQ(added, expected_added) << line;
        if (read_file(dir / "My") != "keep") {
            ADD_FAILURE() << line << ": the file My was replaced";
            std::ofstream(dir / "My") << "keep";
        }
        if (!*c.written) {
            EXPECT_EQ(stats_table.every, every) << line << ": a refused line changed the interval";
            EXPECT_EQ(stats_table.count, samples) << line << ": a refused line changed the table";
            EXPECT_EQ(ctx.step, step) << line;
        }
        for (const std::string& p : added) fs::remove(dir / p);
        stats_set_every(10);
    }
}

// The commands whose names are used unchanged keep doing so: no quotes are
// taken off and no ~ is expanded.
TEST_F(PathTest, SpecifiedCommandsUseTheNameUnchanged)
{
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    fs::create_directories(dir / "~");
    run("pick 0 0");
    EXPECT_EQ(reply("tag set"), "tag set (1 entry)");
    EXPECT_EQ(reply("tag save ~/t.txt"), "tag save");
    EXPECT_EQ(reply("tag save \"q.txt\""), "tag save");
    fs::current_path(cwd);
    EXPECT_TRUE(fs::exists(dir / "~" / "t.txt"));
    EXPECT_FALSE(fs::exists(dir / "home" / "t.txt"));
    EXPECT_TRUE(fs::exists(dir / "\"q.txt\""));
}

// Long replies are cut at spaces into lines that fit the default window;
// continuation lines start with two spaces, and a word longer than a line
// (a long file name) is cut where the line ends.
TEST_F(PathTest, RepliesFitTheConsoleWidth)
{
    const std::string long_name = dir.string() + "/" + std::string(150, 'n') + ".world";
    const std::string lines[] = {"stats", "world save " + long_name, "lineage save " + long_name,
                                 "picture save \"" + dir.string() + "/My Worlds/no such folder/" +
                                     std::string(40, 'p') + ".png\""};
    for (const std::string& l : lines) {
        std::vector<std::string> out = run(l);
        ASSERT_GE(out.size(), 2u) << l;
        for (size_t i = 0; i < out.size(); i++) {
            EXPECT_LE(columns(out[i]), REPLY_COLUMNS) << l << ": " << out[i];
            EXPECT_NE(out[i].back(), ' ') << l << ": " << out[i];
            if (i == 0) continue;
            EXPECT_EQ(out[i].rfind("  ", 0), 0u) << l << ": " << out[i];
            EXPECT_NE(out[i][2], ' ') << l << ": " << out[i];
        }
    }
    // The stats sample is cut between its words.
    EXPECT_EQ(wrapped_reply("stats"), "stats step 20 settled 0 mobile 14 species 14 births 0 deaths 0 fights 0 "
                                      "moves_in 0 generation 0.0 max 0 samples 3 every 10");
    // A name longer than a line starts a line of its own, is cut where that
    // line ends and goes on in the next.
    std::vector<std::string> out = run("world save " + long_name);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "world save");
    EXPECT_EQ(columns(out[1]), REPLY_COLUMNS);
    EXPECT_EQ(out[1].substr(2) + out[2].substr(2), long_name);
}

} // namespace
