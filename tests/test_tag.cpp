// The tag command: listing and selection, set, history, erase, the marker
// and aim bits, and the tag save file (its exact bytes, and a failed save
// that leaves the old file as it was, a target that is not a regular file),
// driven through the dispatcher of the main console.
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include "files/dump.h"
#include "command_fixture.h"
#include "workers/workers.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

// An archive of n pending entries with ids 1000.. and epochs 0..
void make_archive(int32_t n)
{
    // Frees whatever archive is there before building a new one. TagListsAndSelects comes here
    // with a null ctx.archive, so archive_free gets a null pointer too.
    archive_free(ctx.archive);
    ctx.archive = archive_create();
    // Fills the entries directly, without a bound check, so n may be at most ARCHIVE_CAPACITY.
    for (int32_t i = 0; i < n; i++) {
        ArchiveEntry& e = ctx.archive->entries[ctx.archive->count++];
        e.agent.id = 1000 + static_cast<uint32_t>(i);
        e.agent.epoch = static_cast<uint32_t>(i);
        e.agent.state = STATE_PENDING;
    }
}

// Points the last pick at agent record id.
void pick(int32_t id)
{
    // Both halves are needed: with VIEW_PICK_VALID clear, tag set and tag history answer "please
    // select agent".
    ctx.hover_agent = id;
    ctx.view_flags |= VIEW_PICK_VALID;
}

std::string read_file(const fs::path& p)
{
    // Binary mode keeps each byte, so the result can be compared exactly. A file that cannot be
    // opened reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What dump_agent writes for one agent.
std::string dumped(const ArchiveEntry& e, int32_t number)
{
    // The stream position after the dump is its length in bytes, which sizes the string. The
    // rewind must come before fread, both to start at byte 0 and because C requires repositioning
    // between a write and a read on one stream.
    FILE* f = std::tmpfile();
    dump_agent(f, e.agent, e.genome, number);
    std::string out(static_cast<size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
    std::fclose(f);
    return out;
}

// A scratch directory for save files, removed afterwards.
struct TagSaveTest : CommandTest {
    fs::path dir;
    void SetUp() override
    {
        CommandTest::SetUp();
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        dir = fs::path(MORVANE_BINARY_DIR) / ("tag_save_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        fs::remove_all(dir);
        CommandTest::TearDown();
    }
    // Files in the scratch directory, by name.
    std::vector<std::string> files()
    {
        // directory_iterator gives no fixed order. The callers expect one name or none, so they
        // need no sort.
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
        return out;
    }
};

} // namespace

TEST_F(CommandTest, TagListsAndSelects)
{
    // entries is -1 for no archive at all and 0 for an empty one. selected is -1 when the line
    // must select nothing.
    struct Case {
        const char* line;
        int32_t entries;
        const char* reply;
        int32_t selected;
    };
    // A number past the end wraps round the entry count: 7 with 5 entries selects 7 - 5 = 2. A
    // negative number selects nothing, a word that is no number counts as 0, and the number in
    // "tag 4 color" still selects although a word follows it.
    const Case cases[] = {
        {"tag", -1, "tag 0 entry", -1},    {"tag 3", -1, "tag 0 entry", -1},    {"tag 3", 0, "tag 0 entry", -1},
        {"tag", 1, "tag 1 entry", -1},     {"tag 7", 5, "tag select 2", 2},     {"tag -1", 5, "tag 5 entry", -1},
        {"tag abc", 5, "tag select 0", 0}, {"tag color", 5, "tag 5 entry", -1}, {"tag 4 color", 5, "tag select 4", 4},
    };
    for (const Case& c : cases) {
        archive_free(ctx.archive);
        // Cleared after the free because make_archive frees ctx.archive again, and cases with
        // entries -1 need it null.
        ctx.archive = nullptr;
        if (c.entries >= 0) make_archive(c.entries);
        ctx.selected_entry = -1;
        ctx.view_flags = 0;
        EXPECT_EQ(reply(c.line), c.reply) << c.line;
        EXPECT_EQ(ctx.selected_entry, c.selected) << c.line;
        EXPECT_EQ((ctx.view_flags & VIEW_INFO) != 0, c.selected >= 0) << c.line;
        if (c.selected >= 0) { EXPECT_EQ(ctx.archive->entries[c.selected].selected, 1) << c.line; }
    }
    // Runs on the five entries left by the last case. The colour wraps at 16, so 18 becomes 18 -
    // 16 = 2, and the number after color is not taken as an entry to select.
    EXPECT_EQ(reply("tag color 18"), "tag 5 entry");
    EXPECT_EQ(tag_colour, 2);
}

TEST_F(CommandTest, TagShowAndAimSetTheMarkerBits)
{
    struct Case {
        const char* line;
        uint32_t before;
        const char* reply;
        uint32_t after;
    };
    // "show" replaces both bits: new gives 0x100, all gives 0x200, off gives 0. "aim" touches
    // 0x200 alone, so 0x100 becomes 0x300 when it is turned on. An unknown word acts as if it were
    // absent.
    const Case cases[] = {
        {"tag show", 0, "tag show new", 0x100},         {"tag show off", 0x300, "tag show off", 0},
        {"tag show all", 0x100, "tag show all", 0x200}, {"tag show bogus", 0, "tag show new", 0x100},
        {"tag aim off", 0x200, "tag aim off", 0},     // after show all: the pins go too
        {"tag aim off", 0x100, "tag aim off", 0x100}, // after show new: the pins stay
        {"tag aim", 0x100, "tag aim on", 0x300},        {"tag aim bogus", 0, "tag aim on", 0x200},
    };
    for (const Case& c : cases) {
        // VIEW_PROC_INFO is a bystander: the exact comparison below fails if the command clears it
        // or sets some other bit.
        ctx.view_flags = c.before | VIEW_PROC_INFO;
        // Cleared so that the redraw request checked below can only come from this command.
        ctx.redraw_flags = 0;
        EXPECT_EQ(reply(c.line), c.reply) << c.line;
        EXPECT_EQ(ctx.view_flags, c.after | VIEW_PROC_INFO) << c.line;
        EXPECT_EQ(ctx.redraw_flags & REDRAW_NEEDED, 1u) << c.line;
    }
}

TEST_F(CommandTest, TagSetCopiesThePickedAgent)
{
    // Clears VIEW_PICK_VALID. Both commands must refuse before they create an archive, which the
    // null check below shows.
    ctx.view_flags = 0;
    EXPECT_EQ(reply("tag set"), "tag please select agent.");
    EXPECT_EQ(reply("tag history"), "tag please select agent.");
    EXPECT_EQ(ctx.archive, nullptr);

    pick(3);
    ctx.agents[3].epoch = 0; // founder records keep epoch 0
    EXPECT_EQ(reply("tag set"), "tag set (1 entry)");
    EXPECT_EQ(reply("tag set"), "tag set (2 entries)"); // no duplicate check
    // Looks at the second copy, since each set appends and moves the selection to the new entry.
    // The mark on entry 0 must be gone by then, as one entry is selected at a time.
    const ArchiveEntry& e = ctx.archive->entries[1];
    EXPECT_EQ(e.agent.state, STATE_CAPTURED);
    EXPECT_EQ(e.agent.id, 3u);
    EXPECT_EQ(std::memcmp(e.genome.gene, ctx.genomes[3].gene, 256), 0);
    EXPECT_EQ(ctx.selected_entry, 1);
    EXPECT_EQ(e.selected, 1);
    EXPECT_EQ(ctx.archive->entries[0].selected, 0);
    EXPECT_NE(ctx.view_flags & VIEW_INFO, 0u);

    // A full archive adds nothing but still selects its last entry.
    make_archive(ARCHIVE_CAPACITY);
    // The pick made above still holds, so the command gets as far as the full archive. The count
    // stays at 32768 and the selection lands on index 32767.
    EXPECT_EQ(reply("tag set"), "tag set (32768 entries)");
    EXPECT_EQ(ctx.archive->count, ARCHIVE_CAPACITY);
    EXPECT_EQ(ctx.selected_entry, ARCHIVE_CAPACITY - 1);
}

TEST_F(CommandTest, TagHistoryAddsTheAncestryAndAdvancesTheColour)
{
    pick(3);
    make_cell(0); // the test writes records of cell 0
    Agent& p = ctx.agents[3];
    p.epoch = 40;
    // Just the id matters here: it has to come back as the parent_id of an archive entry.
    Agent parent = {};
    parent.id = 9;
    lineage_append(&worker_slots[1], p, parent);
    // With both marker bits off, a history that adds entries must switch on VIEW_MARKER_HI by
    // itself.
    ctx.view_flags &= ~(VIEW_MARKER_LO | VIEW_MARKER_HI);
    EXPECT_EQ(reply("tag color 3 history"), "tag add 2 entries. (sum 2)");
    EXPECT_EQ(ctx.archive->entries[0].colour, 3);
    EXPECT_EQ(ctx.archive->entries[1].parent_id, 9u);
    // The entries got colour 3 and the colour then moved on, so the next history is drawn in
    // another one.
    EXPECT_EQ(tag_colour, 4);
    EXPECT_EQ(ctx.view_flags & (VIEW_MARKER_LO | VIEW_MARKER_HI), VIEW_MARKER_HI);
    // Switches to the other marker bit to show that a history which adds nothing leaves the
    // markers alone. Unlike tag set, history skips entries the archive already holds, hence 0
    // added and the sum still 2.
    ctx.view_flags = (ctx.view_flags & ~VIEW_MARKER_HI) | VIEW_MARKER_LO;
    EXPECT_EQ(reply("tag history"), "tag add 0 entries. (sum 2)");
    EXPECT_EQ(ctx.view_flags & (VIEW_MARKER_LO | VIEW_MARKER_HI), VIEW_MARKER_LO);

    pick(4);
    ctx.agents[4].epoch = 41;
    // The last of the 16 colours, so the advance after a successful add must wrap to 0.
    tag_colour = 15;
    EXPECT_EQ(reply("tag history"), "tag add 1 entry. (sum 3)");
    EXPECT_EQ(tag_colour, 0);
}

TEST_F(CommandTest, TagEraseRefusesWhileRunningOrSelected)
{
    // Erasing when there is no archive is answered like a successful erase.
    EXPECT_EQ(reply("tag erase"), "tag erase");
    make_archive(3);
    // Sets up both obstacles at once, a selection and a run with steps left. The first erase
    // removes the obstacles and keeps the archive; only the repeated command frees it.
    select_entry(1);
    ctx.steps_remaining = 100;
    EXPECT_EQ(reply("tag erase"), "tag erase canceled. please retry.");
    EXPECT_EQ(ctx.steps_remaining, 0);
    EXPECT_EQ(ctx.selected_entry, -1);
    EXPECT_EQ(ctx.archive->entries[1].selected, 0);
    EXPECT_EQ(reply("tag erase"), "tag erase");
    EXPECT_EQ(ctx.archive, nullptr);
}

TEST_F(TagSaveTest, SaveWritesTheHeaderBlocksAndLostLines)
{
    make_archive(3);
    pick(7);
    make_cell(0);
    ctx.agents[7].epoch = 1;
    // Only the middle entry is captured, so the file must hold a lost line, a block and a lost
    // line, in archive order.
    ctx.archive->entries[1].agent = ctx.agents[7];
    ctx.archive->entries[1].agent.state = STATE_CAPTURED;
    fs::path target = dir / "saved.txt";
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // the save. Any of it left behind would break the exact comparison below.
    std::ofstream(target) << "an older, much longer file that must be replaced entirely\n";

    EXPECT_EQ(reply("tag save " + target.string()), "tag save");
    EXPECT_EQ(main_console->last_result, 0);
    // The number of a block, like that of a lost line, is the index of its entry. The middle entry
    // is therefore 1 and the lines around it are 0 and 2.
    std::string block = dumped(ctx.archive->entries[1], 1);
    EXPECT_EQ(block.rfind("agent 1 <<<\nid 7 epoch 1\n", 0), 0u);
    EXPECT_EQ(read_file(target), "loadtype tag\n# lost 0\n" + block + "# lost 2\n");
    EXPECT_EQ(files(), std::vector<std::string>{"saved.txt"});
}

TEST_F(TagSaveTest, SaveWithoutNameOrArchiveWritesNothing)
{
    fs::path target = dir / "none.txt";
    EXPECT_EQ(reply("tag save " + target.string()), "tag");
    make_archive(1);
    // Now there is an archive but no file name. Neither refusal counts as an error, so last_result
    // stays 0.
    EXPECT_EQ(reply("tag save"), "tag");
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(main_console->last_result, 0);
}

TEST_F(TagSaveTest, FailedSaveLeavesTheOldFileAndReportsAnError)
{
    make_archive(2);
    // Captured entries are written as whole blocks, which takes the file well past the 100 bytes
    // allowed below. Two lost lines would fit within the limit.
    ctx.archive->entries[0].agent.state = STATE_CAPTURED;
    ctx.archive->entries[1].agent.state = STATE_CAPTURED;
    fs::path target = dir / "keep.txt";
    const std::string old = "loadtype tag\n# lost 0\n";
    std::ofstream(target) << old;

    // A path that cannot be created.
    EXPECT_EQ(reply("tag save " + (dir / "missing" / "x.txt").string()), "tag");
    EXPECT_NE(main_console->last_result, 0);

    // A target that is not a regular file is refused and stays what it was.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(reply("tag save " + (dir / "fifo").string()), "tag");
    EXPECT_NE(main_console->last_result, 0);
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    // Removed so that the listing further down can expect keep.txt alone.
    fs::remove(dir / "fifo");

    // A write that fails part-way (the disk is full after 100 bytes).
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with an error that the save can report.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Lowers the soft limit alone. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    small.rlim_cur = 100;
    setrlimit(RLIMIT_FSIZE, &small);
    std::string out = reply("tag save " + target.string());
    // The limit holds for the whole process, so it is lifted before the checks, whose own output
    // may go to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(out, "tag");
    EXPECT_NE(main_console->last_result, 0);
    EXPECT_EQ(read_file(target), old);
    EXPECT_EQ(files(), std::vector<std::string>{"keep.txt"}); // no scratch file left

    // The same save succeeds once there is room.
    EXPECT_EQ(reply("tag save " + target.string()), "tag save");
    EXPECT_EQ(main_console->last_result, 0);
    EXPECT_GT(read_file(target).size(), old.size());
}
