// Tag save files read back by load: captured entries restored bit for bit,
// lost lines as pending entries, the same file from a second save, and a
// malformed file that loads nothing, keeps the archive and names the line.
// Also the world command's replies and the autosave pair.
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

#include "files/dump.h"
#include "files/tag_file.h"
#include "console/cmd_world.h"
#include "files/world_file.h"
#include "command_fixture.h"
#include "base/clock.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& b)
{
    // Binary mode lets the NUL and carriage return bytes of the test texts through unchanged. The
    // stream closes on return, so a load that follows sees the whole file.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << b;
}

// The dump of an agent: every field the block holds.
std::string dumped(const ArchiveEntry& e)
{
    // open_memstream sets buf and len reliably only once the stream is flushed or closed, so
    // fclose comes before the copy. The buffer then belongs to the caller and is freed here. The
    // block number is fixed at 0, so two dumps differ only in what the agent and genome hold.
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    dump_agent(f, e.agent, e.genome, 0);
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

struct TagLoadTest : CommandTest {
    fs::path dir;
    void SetUp() override
    {
        CommandTest::SetUp();
        // mkdtemp writes the final name over the X characters, so it needs a writable array and
        // not a string literal.
        char t[] = "/tmp/morvane_tagload_XXXXXX";
        dir = mkdtemp(t);
    }
    void TearDown() override
    {
        fs::remove_all(dir);
        CommandTest::TearDown();
    }
    std::string path(const char* name) const { return (dir / name).string(); }
};

// An archive of pending ancestry entries and captured copies, some with
// doubles whose bits a decimal would not keep.
void make_mixed_archive()
{
    ctx.run_flags |= 1;
    ctx.steps_remaining = 400;
    ctx.steps_per_frame = 16;
    while (ctx.steps_remaining) advance_frame(true);
    advance_frame(true);
    int32_t living = -1;
    // Takes the first living agent with gn above 1, so that add_ancestry has more than one entry
    // to add.
    for (int32_t i = 0; i < ctx.slot_count && living < 0; i++)
        if ((ctx.agents[i].set & SET_ALIVE) && ctx.agents[i].gn > 1) living = i;
    ASSERT_GE(living, 0);
    ASSERT_GT(add_ancestry(ctx.agents[living]), 1);
    // These copies go in after the ancestry entries, which gives the file both lost lines and full
    // blocks.
    for (int32_t id : {living, 3, 17}) {
        ArchiveEntry& e = ctx.archive->entries[ctx.archive->count++];
        e.agent = ctx.agents[id];
        e.genome = ctx.genomes[id];
        e.agent.state = STATE_CAPTURED;
    }
    // Changes the last copy, the one of agent 17. Negative zero, a NaN with payload 5 and the
    // integer extremes are values that a plain decimal round trip or a too narrow range check
    // would lose.
    Agent& odd = ctx.archive->entries[ctx.archive->count - 1].agent;
    odd.life = -0.0;
    odd.sp = std::nan("0x5");
    odd.msp = INT32_MAX;
    odd.poit = -7;
    odd.battle = -1;
    odd.epoch = 0x80000001u;                              // prints with a minus sign
    ctx.archive->entries[0].agent.state = STATE_CAPTURED; // the root, captured by a replay
}

TEST_F(TagLoadTest, CapturedEntriesComeBackBitForBitAndASecondSaveIsTheSameFile)
{
    make_mixed_archive();
    // A copy by value, since the archive itself is freed before the load.
    const std::vector<ArchiveEntry> before(ctx.archive->entries, ctx.archive->entries + ctx.archive->count);
    const std::string first = path("a.tag"), second = path("b.tag");
    ASSERT_EQ(reply("tag save " + first), "tag save");
    // The colour and marker bits get known values after the save. The load must leave both as they
    // are, which the end of the test checks.
    tag_colour = 5;
    ctx.view_flags = (ctx.view_flags & ~(VIEW_MARKER_LO | VIEW_MARKER_HI)) | VIEW_MARKER_LO;
    const uint32_t view = ctx.view_flags;
    // With the archive freed and the pointer null, whatever is found after the load must have come
    // from the file.
    archive_free(ctx.archive);
    ctx.archive = nullptr;

    int32_t captured = 0;
    for (int32_t i = 0; i < int32_t(before.size()); i++) captured += before[size_t(i)].agent.state == STATE_CAPTURED;
    char expect[80];
    std::snprintf(expect, sizeof expect, "load tag %d entries (%d captured, %d lost)", int32_t(before.size()), captured,
                  int32_t(before.size()) - captured);
    EXPECT_EQ(reply("load " + first), expect);
    ASSERT_NE(ctx.archive, nullptr);
    ASSERT_EQ(ctx.archive->count, int32_t(before.size()));
    for (int32_t i = 0; i < int32_t(before.size()); i++) {
        const Agent& was = before[size_t(i)].agent;
        const Agent& got = ctx.archive->entries[i].agent;
        EXPECT_EQ(got.state, was.state) << "entry " << i;
        // A lost line holds nothing but its index, so for pending entries the state is all that
        // can be compared.
        if (was.state != STATE_CAPTURED) continue;
        EXPECT_EQ(dumped(ctx.archive->entries[i]), dumped(before[size_t(i)])) << "entry " << i;
        EXPECT_EQ(got.msp, was.msp);
        // Compared as bytes because == treats -0.0 and 0.0 as equal, and a NaN as unequal even to
        // itself.
        EXPECT_EQ(std::memcmp(&got.life, &was.life, sizeof(double)), 0) << "-0 keeps its sign";
        EXPECT_EQ(std::memcmp(&got.sp, &was.sp, sizeof(double)), 0) << "a NaN keeps its payload";
        EXPECT_EQ(got.poit, was.poit);
        EXPECT_EQ(std::memcmp(&ctx.archive->entries[i].genome, &before[size_t(i)].genome, sizeof(Genome)), 0);
    }
    // Entry 0 was marked captured in make_mixed_archive, so the first pending entry is at index 1.
    EXPECT_EQ(ctx.archive->cursor, 1) << "the cursor stops at the first lost entry";
    EXPECT_EQ(ctx.selected_entry, -1);
    EXPECT_EQ(tag_colour, 5);
    EXPECT_EQ(ctx.view_flags, view);
    ASSERT_EQ(reply("tag save " + second), "tag save");
    // Comparing inside EXPECT_TRUE keeps two whole files out of the failure message.
    EXPECT_TRUE(read_file(first) == read_file(second)) << "a loaded archive saves to different bytes";
}

// The archive in use while damaged files are tried: three pending entries.
void make_archive_of_three()
{
    // Three pending entries differ from the good text, which has one lost and one captured, so a
    // partial load would show as a change.
    archive_free(ctx.archive);
    ctx.archive = archive_create();
    for (uint32_t i = 0; i < 3; i++) {
        ArchiveEntry& e = ctx.archive->entries[ctx.archive->count++];
        e.agent.id = 1000 + i;
        e.agent.epoch = i;
        e.agent.state = STATE_PENDING;
    }
}

// A well-formed file to damage: a lost entry, then one agent block.
std::string good_text()
{
    // The position, set word and fate pointer are values the loader accepts; the damaged cases
    // push each one out of range. The life of 400 gives the text a "# 400.000" that can be found
    // and altered, since the other doubles are zero.
    Agent a = {};
    a.id = 12;
    a.epoch = 300;
    a.cid = 1;
    a.pos = 2;
    a.set = 0x10abcdef;
    a.fatep = 3;
    a.life = 400.0;
    Genome g = {};
    // Each gene holds its own index, so no two bytes are alike.
    for (int i = 0; i < 256; i++) g.gene[i] = uint8_t(i);
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    std::fputs("loadtype tag\n# lost 0\n", f);
    // The block is number 1 because the lost line before it is entry 0.
    dump_agent(f, a, g, 1);
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

// Replaces the first occurrence of `from` in the text by `to`.
std::string swap(std::string s, const std::string& from, const std::string& to)
{
    // EXPECT is used because ASSERT cannot return from a function with a result. If the text is
    // not found, replace throws std::out_of_range, so no case runs on undamaged text.
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
}

TEST_F(TagLoadTest, AMalformedFileLoadsNothingKeepsTheArchiveAndNamesTheLine)
{
    // Lines of the good text: 1 type, 2 lost, 3 "agent 1 <<<", 4 id, 5 cid,
    // 6 gn/set, 7 battle, 8 mem, 9..13 doubles, 14 level, 15 nst, 16 bst,
    // 17 fate, 18..33 gene, 34 fatep, 35 ">>>", 36 empty.
    const std::string g = good_text();
    std::string many = "loadtype tag\n";
    for (int32_t i = 0; i <= ARCHIVE_CAPACITY; i++) many += "# lost " + std::to_string(i) + "\n";
    struct Case {
        const char* name;
        std::string text;
        int32_t line;
        std::string why = ""; // the reason, when the case checks it
    } cases[] = {
        {"a line that is no entry", swap(g, "# lost 0\n", "hello\n"), 2},
        {"a lost entry out of place", swap(g, "# lost 0", "# lost 4"), 2},
        {"a block numbered out of place", swap(g, "agent 1 <<<", "agent 7 <<<"), 3},
        {"a word that is not a number", swap(g, "id 12 epoch", "id x12 epoch"), 4},
        {"an id beyond 32 bits", swap(g, "id 12 epoch", "id 99999999999 epoch"), 4},
        {"a sub-position out of range", swap(g, "pos 2", "pos 4"), 5},
        {"set bits above the species and line", swap(g, "set 10abcdef", "set 30abcdef"), 6},
        {"a hex word one digit short", swap(g, "battle 00000000", "battle 0000000"), 7},
        {"a decimal that does not match its bits", swap(g, "# 400.000", "# 401.000"), 10},
        {"a harvest that is not a whole number",
         swap(g, "col 00000000 00000000 #  0.000", "col 00000000 3fe00000 #  0.500"), 12,
         "a number on the line is out of range"},
        {"a child cost beyond 32 bits",
         swap(g, "msp 00000000 00000000 #  0.000", "msp 00000000 41f00000 # 4294967296.000"), 9,
         "a number on the line is out of range"},
        {"a gene row out of order", swap(g, "gene  16", "gene  32"), 19},
        {"a fate pointer out of range", swap(g, "fatep 3", "fatep 16"), 34},
        {"a block cut short", g.substr(0, g.find("gene  48")), 21},
        {"a block without its end mark", swap(g, ">>>\n", "<<<\n"), 35},
        {"more entries than the archive holds", many, ARCHIVE_CAPACITY + 2,
         "the archive holds at most " + std::to_string(ARCHIVE_CAPACITY) + " entries"},
        {"a lost entry with NUL bytes after it", swap(g, "# lost 0\n", std::string("# lost 0\0\0\0\n", 12)), 2},
        {"a block line with a NUL byte", swap(g, "pos 2", std::string("pos 2\0", 6)), 5},
    };
    make_archive_of_three();
    // Keeps the raw bytes of the whole archive, and its address beside them: a refused load may
    // neither alter the archive nor swap it for an equal copy.
    const std::string kept = std::string(reinterpret_cast<const char*>(ctx.archive), sizeof(Archive));
    const Archive* kept_ptr = ctx.archive;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = path("bad.tag");
        write_file(p, c.text);
        const std::string r = reply("load " + p);
        // rfind from position 0 tests for a prefix, so the reply may go on after the part that is
        // checked.
        EXPECT_EQ(r.rfind("load tag refused at line " + std::to_string(c.line) + ": " + c.why, 0), 0u) << r;
        EXPECT_EQ(main_console->last_result, SCRIPT_TAG_REFUSED);
        EXPECT_EQ(ctx.archive, kept_ptr);
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(ctx.archive), sizeof(Archive)) == kept)
            << "a refused file changed the archive";
    }
    // The undamaged text loads, so each refusal above came from its own damage. It also shows that
    // a valid file does replace the archive.
    write_file(path("good.tag"), g);
    EXPECT_EQ(reply("load " + path("good.tag")), "load tag 2 entries (1 captured, 1 lost)");
}

TEST_F(TagLoadTest, OnlyTheTypeLineMakesATagFileOtherFilesStillRunAsScripts)
{
    // The type words appear inside a command here, not as the whole first line, so the file runs
    // as a script.
    write_file(path("s.txt"), "echo loadtype tag\n");
    EXPECT_EQ(run("load " + path("s.txt")), std::vector<std::string>{"loadtype tag"});
    // One extra letter is enough to make it a script. The first line then prints nothing and the
    // echo after it still runs.
    write_file(path("t.txt"), "loadtype tags\necho ran\n");
    EXPECT_EQ(run("load " + path("t.txt")), std::vector<std::string>{"ran"});
    EXPECT_EQ(run("load " + path("missing.tag")), std::vector<std::string>{});
    // Carriage returns before the line ends are accepted, in the type line as well as in the
    // entries.
    write_file(path("crlf.tag"), "loadtype tag\r\n# lost 0\r\n");
    EXPECT_EQ(reply("load " + path("crlf.tag")), "load tag 1 entry (0 captured, 1 lost)");
}

// ---- the world command -------------------------------------------------------

TEST_F(TagLoadTest, WorldCommandSavesLoadsAndSaysWhyItRefuses)
{
    // The seed is printed in hex: 2a is 42, the value expected again after the load.
    EXPECT_EQ(reply("world"), "world step 0 seed 0000002a size 16 8 autosave off");
    ctx.steps_remaining = 50;
    ctx.steps_per_frame = 10;
    while (ctx.steps_remaining) advance_frame(true);
    const std::string file = path("w.world");
    EXPECT_EQ(reply("world save " + file), "world save " + file);
    EXPECT_EQ(main_console->last_result, 0);
    // Moves to a world with another seed, so that seed 42 and step 50 can only come back from the
    // file.
    seed = 7;
    reseed();
    EXPECT_EQ(reply("world load " + file), "world load " + file + " step 50");
    EXPECT_EQ(seed, 42u);
    EXPECT_EQ(ctx.step, 50);

    // A failed save leaves the old file; the reply has no save piece.
    const std::string old = read_file(file);
    // A directory stands where the file should go, so the save cannot put its result there.
    fs::create_directory(dir / "sub");
    const std::string r = reply("world save " + (dir / "sub").string());
    EXPECT_EQ(r.find("world save"), std::string::npos) << r;
    EXPECT_NE(r.find("world cannot save"), std::string::npos) << r;
    EXPECT_NE(main_console->last_result, 0);

    write_file(path("junk.world"), "not a world\n");
    EXPECT_EQ(reply("world load " + path("junk.world")),
              "world cannot load " + path("junk.world") + ": this is not a world file");
    // The refused file must leave the running world as it was, so the step is still 50.
    EXPECT_EQ(main_console->last_result, 1);
    EXPECT_EQ(ctx.step, 50);
    EXPECT_TRUE(read_file(file) == old);
    EXPECT_EQ(reply("world save"), "world cannot save: no file named");
    EXPECT_EQ(reply("world bogus"), "world step 50 seed 0000002a size 16 8 autosave off");
}

// A pick names a record of the world it was made in. The file reader leaves
// the view to its caller; the world command drops the pick after a load and
// fits a world of another size into the window.
TEST_F(TagLoadTest, WorldLoadDropsThePickAndFitsOnlyAResizedWorld)
{
    // Saved while the world has the fixture's size, so both cases below load a 16 by 8 world.
    const std::string file = path("w.world");
    EXPECT_EQ(reply("world save " + file), "world save " + file); // 16 x 8
    struct Case {
        const char* name;
        int32_t width, height;
        bool fitted;
    } cases[] = {
        {"a world of the same size keeps the camera", 16, 8, false},
        {"a world of another size is fitted", 30, 20, true},
    };
    // Rebuilds the world at the case's size, then makes a pick and sets a zoom. The size is set
    // before reseed, and the pick comes after it because it names a record of the new world. 3.25
    // is exact in binary, so the zoom can be compared with ==.
    const auto world_with_pick = [](const Case& c) {
        ctx.width = c.width;
        ctx.height = c.height;
        reseed();
        reply("pick 2 1 1");
        ctx.zoom = 3.25;
        ASSERT_TRUE(ctx.view_flags & VIEW_PICK_VALID);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world_with_pick(c);
        const int32_t picked = ctx.hover_agent;
        char reason[WORLD_REASON_MAX];
        // Calls the reader directly, without the command, to show that pick and zoom survive when
        // no caller resets them.
        ASSERT_TRUE(world_load(file.c_str(), reason)) << reason;
        EXPECT_TRUE(ctx.view_flags & VIEW_PICK_VALID) << "the reader changed the view";
        EXPECT_EQ(ctx.hover_agent, picked);
        EXPECT_EQ(ctx.zoom, 3.25);

        // Set up again because the direct load has already brought in the 16 by 8 world. Without
        // this the command would see no change of size in the second case.
        world_with_pick(c);
        EXPECT_EQ(reply("world load " + file), "world load " + file + " step 0");
        EXPECT_FALSE(ctx.view_flags & VIEW_PICK_VALID);
        EXPECT_EQ(ctx.hover_agent, 0);
        // The zoom must change exactly when the sizes differ: 30 by 20 to 16 by 8 is fitted, 16 by
        // 8 to 16 by 8 is not.
        EXPECT_EQ(ctx.zoom != 3.25, c.fitted) << "zoom " << ctx.zoom;
    }
}

TEST_F(TagLoadTest, AutosaveKeepsTheLastTwoInTheDataDirectory)
{
    const char* was = std::getenv("XDG_DATA_HOME");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved_env = was ? was : "";
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    EXPECT_EQ(reply("world autosave 2"), "world autosave 2 min");
    // A minute in counter ticks. The tests pass made-up times to autosave_tick, so none of them
    // waits.
    const int64_t minute = 60 * perf_frequency();
    const int64_t now = perf_counter();
    autosave_tick(now + minute); // not yet
    // The one line is the reply to the command itself; the early tick has added nothing.
    EXPECT_EQ(output_count, 1);
    autosave_tick(now + 2 * minute + 1);
    const fs::path newest = dir / "data" / "morvane" / AUTOSAVE_NAME;
    const fs::path previous = dir / "data" / "morvane" / AUTOSAVE_PREVIOUS_NAME;
    EXPECT_EQ(narrow(output_newest->text), "world autosave " + newest.string());
    EXPECT_TRUE(fs::exists(newest));
    // The first autosave had no file to move aside, so there is no previous one yet.
    EXPECT_FALSE(fs::exists(previous));
    const std::string first = read_file(newest);
    // Runs 20 steps so that the second autosave differs from the first and can be told apart by
    // its step.
    ctx.steps_remaining = 20;
    while (ctx.steps_remaining) advance_frame(true);
    // The last save was at 2 minutes + 1 tick, so the next is due at 4 minutes + 1, and this time
    // is just past it.
    autosave_tick(now + 4 * minute + 2);
    EXPECT_TRUE(read_file(previous) == first) << "the earlier autosave is kept beside the new one";
    char reason[WORLD_REASON_MAX];
    EXPECT_TRUE(world_load(newest.c_str(), reason)) << reason;
    EXPECT_EQ(ctx.step, 20);
    EXPECT_EQ(reply("world autosave 0"), "world autosave off");
    // A variable that was unset must be removed again, not left as an empty string.
    if (was) setenv("XDG_DATA_HOME", saved_env.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    // The interval is global, so it is turned off here to keep later tests in the same process
    // from autosaving.
    autosave_minutes = 0;
}

// An interval past the bound is refused and leaves the one in force; the
// largest allowed one waits its whole length, however long the counter runs.
TEST_F(TagLoadTest, AutosaveIntervalIsBoundedAndNeverFiresEarly)
{
    const char* was = std::getenv("XDG_DATA_HOME");
    const std::string saved_env = was ? was : "";
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    const fs::path newest = dir / "data" / "morvane" / AUTOSAVE_NAME;
    const int64_t minute = 60 * perf_frequency();
    ASSERT_EQ(reply("world autosave 3"), "world autosave 3 min");
    const std::string bound = std::to_string(AUTOSAVE_MINUTES_MAX);
    // A large interval can overflow once turned into ticks. At 1000000000 ticks a second,
    // 200000000 minutes would be 1.2e19 ticks, beyond the 9.2e18 that int64_t holds.
    for (const char* n : {"200000000", "2147483647", "-5"}) {
        const int64_t now = perf_counter();
        EXPECT_EQ(reply(std::string("world autosave ") + n), std::string("world cannot autosave every ") + n +
                                                                 " min: the interval is 0 (off) to " + bound +
                                                                 " minutes")
            << n;
        EXPECT_EQ(autosave_minutes, 3) << n;
        // A twentieth of a minute is 3 seconds, far short of the 3 minutes still in force, so a
        // file here would mean the refused value had taken effect.
        autosave_tick(now + minute / 20); // the next frame
        EXPECT_FALSE(fs::exists(newest)) << n;
    }
    ASSERT_EQ(reply("world autosave " + bound), "world autosave " + bound + " min");
    const int64_t now = perf_counter();
    // One minute short of the largest interval must not save; one tick past it, below, must.
    autosave_tick(now + AUTOSAVE_MINUTES_MAX * minute - minute);
    EXPECT_FALSE(fs::exists(newest));
    autosave_tick(now + AUTOSAVE_MINUTES_MAX * minute + 1);
    EXPECT_TRUE(fs::exists(newest));
    if (was) setenv("XDG_DATA_HOME", saved_env.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    autosave_minutes = 0;
}

// A failed autosave says what the system said (here the file size limit) and
// keeps the autosave there was.
TEST_F(TagLoadTest, AFailedAutosaveGivesTheSystemsReason)
{
    const char* was = std::getenv("XDG_DATA_HOME");
    const std::string saved_env = was ? was : "";
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    // The data directory is made by hand so that an older autosave can be put there before the
    // first tick.
    fs::create_directories(dir / "data" / "morvane");
    const fs::path newest = dir / "data" / "morvane" / AUTOSAVE_NAME;
    write_file(newest, "old");
    ASSERT_EQ(reply("world autosave 1"), "world autosave 1 min");
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t soft = limit.rlim_cur;
    // With a soft limit of 0, no regular file can grow by even one byte. The old value is kept in
    // soft for the restore.
    limit.rlim_cur = 0;
    // Set before the limit takes effect, since the signal would otherwise end the test process at
    // the first write.
    std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    // 61 seconds is just past the interval of one minute.
    autosave_tick(perf_counter() + 61 * perf_frequency());
    // Restored before the checks, so that later writes in this process work again.
    limit.rlim_cur = soft;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(narrow(output_newest->text), std::string("world autosave failed: ") + std::strerror(EFBIG));
    EXPECT_EQ(read_file(newest), "old");
    // The old autosave must not have been moved to the previous name, since no new one took its
    // place.
    EXPECT_FALSE(fs::exists(dir / "data" / "morvane" / AUTOSAVE_PREVIOUS_NAME));
    if (was) setenv("XDG_DATA_HOME", saved_env.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    autosave_minutes = 0;
}

} // namespace
