// World files: a world saved mid-run and loaded again goes on exactly as the
// uninterrupted run (lineage recording on, an archive partly captured by a
// replay, on one and four threads); a save of a loaded world gives the same
// bytes; and every kind of damaged file is refused with a reason, leaving
// the running world, its log and its archive as they were.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "archive/ancestry.h"
#include "files/world_file.h"
#include "files/world_records.h"
#include "sim/sim.h"
#include "sim/stats.h"
#include "workers/workers.h"
#include "held_records.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::string;

Bytes read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const Bytes& b)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(b.data(), std::streamsize(b.size()));
}

// Every byte of the present world's records and of its clock. The arrays
// are zeroed at the build and by a load, so their padding compares too.
Bytes world_bytes()
{
    Bytes s(reinterpret_cast<const char*>(ctx.cells), sizeof(Cell) * size_t(ctx.cell_count));
    const std::vector<Agent> records = held_records();
    s.append(reinterpret_cast<const char*>(records.data()), sizeof(Agent) * records.size());
    const int32_t clock[4] = {ctx.width, ctx.height, ctx.step, int32_t(ctx.step_word)};
    s.append(reinterpret_cast<const char*>(clock), sizeof clock);
    return s;
}

// Every lineage entry of every chain of births (or of deaths), sorted: the
// log as a set, whatever slot each entry landed in.
std::vector<std::array<uint32_t, 4>> lineage_sorted(LineageBlock* WorkerSlot::*chain = &WorkerSlot::lineage)
{
    std::vector<std::array<uint32_t, 4>> all;
    for (int s = 0; s < SLOT_COUNT; s++)
        for (const LineageBlock* b = worker_slots[s].*chain; b; b = b->link)
            for (int32_t i = 0; i < b->count; i++)
                all.push_back({b->entries[i][0], b->entries[i][1], b->entries[i][2], b->entries[i][3]});
    std::sort(all.begin(), all.end());
    return all;
}

// The archive as bytes of its fields that matter (count, cursor, entries).
Bytes archive_bytes()
{
    const Archive* ar = ctx.archive;
    if (!ar) return "none";
    Bytes b(reinterpret_cast<const char*>(&ar->count), 8);
    b.append(reinterpret_cast<const char*>(ar->entries), sizeof(ArchiveEntry) * size_t(ar->count));
    return b;
}

// The statistics table (all but its change counter) and the events counted
// since its last sample, summed over the slots.
Bytes stats_bytes()
{
    const StatsTable& t = stats_table;
    int64_t head[9] = {t.count,        t.every,          t.interval, t.next_step, t.carry_births, t.carry_deaths,
                       t.carry_fights, t.carry_moves_in, 0};
    const EventCounts e = slot_event_sum();
    head[8] = int64_t(e.births + e.deaths + e.fights + e.moves_in);
    Bytes b(reinterpret_cast<const char*>(head), sizeof head);
    b.append(reinterpret_cast<const char*>(t.samples), sizeof(StatsSample) * size_t(t.count));
    return b;
}

// Everything a load may change, to compare before and after a refusal.
struct WorldState {
    Bytes snap, archive, stats;
    std::vector<std::array<uint32_t, 4>> lineage, deaths;
    uint32_t seed, run_flags;
    Rng rng;
    int32_t steps_remaining, selected;
    bool operator==(const WorldState& o) const
    {
        return snap == o.snap && archive == o.archive && stats == o.stats && lineage == o.lineage &&
               deaths == o.deaths && seed == o.seed && run_flags == o.run_flags &&
               !std::memcmp(&rng, &o.rng, sizeof rng) && steps_remaining == o.steps_remaining && selected == o.selected;
    }
};

WorldState world_state()
{
    return {world_bytes(), archive_bytes(), stats_bytes(), lineage_sorted(),    lineage_sorted(&WorkerSlot::deaths),
            seed,          ctx.run_flags,   rng,           ctx.steps_remaining, ctx.selected_entry};
}

void fresh(uint32_t s, int32_t w, int32_t h)
{
    archive_free(ctx.archive);
    lineage_erase();
    set_startup_defaults();
    ctx.perf_freq = perf_frequency();
    ctx.width = w;
    ctx.height = h;
    seed = s;
    reseed();
}

// Runs n steps on `threads` threads in all, then parks the workers.
void run_steps(int32_t n, int32_t threads)
{
    ctx.thread_request = ctx.threads_used = threads - 1;
    ctx.steps_per_frame = 16;
    ctx.steps_remaining = n;
    while (ctx.steps_remaining != 0) advance_frame(true);
    advance_frame(true);
}

// The living agent of the highest generation, to tag.
const Agent& deepest_living()
{
    int32_t best = -1;
    for (int32_t i = 0; i < ctx.slot_count; i++)
        if ((ctx.agents[i].set & SET_ALIVE) && (best < 0 || ctx.agents[i].gn > ctx.agents[best].gn)) best = i;
    EXPECT_GE(best, 0);
    return ctx.agents[best];
}

// Seed s, recording on: runs `history` steps, tags the deepest agent's
// ancestry, then replays the same seed with recording on for `a` steps, so
// that the archive is partly captured when the world is saved.
void world_with_replay(uint32_t s, int32_t w, int32_t h, int32_t history, int32_t a, int32_t threads)
{
    fresh(s, w, h);
    ctx.run_flags |= RUN_RECORDING;
    run_steps(history, threads);
    ASSERT_GT(add_ancestry(deepest_living()), 2);
    ctx.selected_entry = 1;
    ctx.archive->entries[1].selected = 1;
    reseed();
    ctx.run_flags |= RUN_RECORDING;
    run_steps(a, threads);
}

struct TempDir {
    fs::path path;
    TempDir()
    {
        char t[] = "/tmp/morvane_world_XXXXXX";
        path = mkdtemp(t);
    }
    ~TempDir() { fs::remove_all(path); }
};

struct ResumeCase {
    const char* name;
    uint32_t seed;
    int32_t width, height;
    int32_t history, a, b;
    int32_t threads_before, threads_after;
};

const ResumeCase resume_cases[] = {
    {"default size, one thread then four", 0x25e5c131u, 160, 80, 700, 400, 300, 1, 4},
    {"small world, four threads then one", 7u, 32, 16, 1500, 900, 700, 4, 1},
    {"narrow tall world, four and four", 0xdeadbeefu, 12, 48, 1000, 500, 900, 4, 4},
};

TEST(WorldFile, ResumesExactlyWithRecordingAndAPartlyCapturedArchive)
{
    TempDir dir;
    for (const ResumeCase& c : resume_cases) {
        SCOPED_TRACE(c.name);
        world_with_replay(c.seed, c.width, c.height, c.history, c.a, c.threads_before);
        const Archive* ar = ctx.archive;
        ASSERT_NE(ar, nullptr);
        ASSERT_GT(ar->cursor, 0) << "the replay should have captured the first entries";
        ASSERT_LT(ar->cursor, ar->count) << "some entries should still be pending";
        const fs::path file = dir.path / "w.world";
        ASSERT_EQ(world_save(file.c_str()), 0);

        run_steps(c.b, c.threads_before);
        const WorldState straight = world_state();

        // A different world in between, so that nothing of the first survives
        // except what the file holds.
        fresh(c.seed ^ 1u, 20, 12);
        ctx.run_flags |= RUN_RECORDING;
        run_steps(50, 2);
        char reason[WORLD_REASON_MAX];
        ASSERT_TRUE(world_load(file.c_str(), reason)) << reason;
        EXPECT_EQ(ctx.step, c.a);
        run_steps(c.b, c.threads_after);
        const WorldState resumed = world_state();
        EXPECT_TRUE(resumed.snap == straight.snap) << "the resumed world differs";
        EXPECT_TRUE(resumed.archive == straight.archive) << "the resumed archive differs";
        EXPECT_TRUE(resumed.lineage == straight.lineage) << "the resumed lineage log differs";
        EXPECT_FALSE(straight.deaths.empty());
        EXPECT_TRUE(resumed.deaths == straight.deaths) << "the resumed log of deaths differs";
        EXPECT_TRUE(resumed.stats == straight.stats) << "the resumed statistics table differs";
        EXPECT_GT(stats_table.count, 5);
        EXPECT_EQ(resumed.seed, straight.seed);
        EXPECT_EQ(resumed.run_flags, 1u);
        EXPECT_EQ(resumed.selected, 1);
    }
}

TEST(WorldFile, HeaderSaysWhatItIsAndASecondSaveGivesTheSameBytes)
{
    TempDir dir;
    world_with_replay(42, 24, 12, 800, 400, 1);
    const fs::path first = dir.path / "a.world", second = dir.path / "b.world";
    ASSERT_EQ(world_save(first.c_str()), 0);
    const Bytes a = read_file(first);
    EXPECT_EQ(a.substr(0, a.find("\n\n") + 2), "morvane world 4\nseed 0000002a\nsize 24 12\nstep 400\n\n");
    fresh(1, 16, 16);
    char reason[WORLD_REASON_MAX];
    ASSERT_TRUE(world_load(first.c_str(), reason)) << reason;
    EXPECT_EQ(ctx.width, 24);
    EXPECT_EQ(ctx.height, 12);
    EXPECT_EQ(ctx.cell_count, 288);
    ASSERT_EQ(world_save(second.c_str()), 0);
    EXPECT_TRUE(a == read_file(second)) << "a loaded world saves to different bytes";
}

// A world file cut into its text header and its decompressed records, so
// that tests can change a field and pack the file again with a good checksum.
struct Unpacked {
    Bytes header, content;
};

// A file of an older version holds the same records but for its version,
// its lineage log, before version 3, as one chain per slot of a four-slot
// pool, before version 4 no diversity after the samples and, in the first
// version, no STAT section.
Bytes as_version(const Bytes& file, int32_t version);
Bytes records_of(const Bytes& file);
Bytes without_deaths(Bytes c);
Unpacked unpack(const Bytes& file);
// Where the diversity records of the samples begin in a file's content, and
// how many bytes they take.
std::pair<size_t, size_t> diversity_at(const Bytes& content);

TEST(WorldFile, FilesOfOlderVersionsLoadAndSaveAsTheNewest)
{
    TempDir dir;
    world_with_replay(3, 16, 8, 600, 450, 1);
    ctx.run_flags |= RUN_RECORDING;
    run_steps(300, 4); // births in several slots' chains
    const fs::path newest = dir.path / "new.world", old = dir.path / "old.world", again = dir.path / "again.world";
    ASSERT_EQ(world_save(newest.c_str()), 0);
    const WorldState saved = world_state();
    ASSERT_GT(saved.lineage.size(), 100u);
    ASSERT_GT(saved.deaths.size(), 20u);
    ASSERT_GT(stats_table.count, 2);
    for (int32_t version : {WORLD_FORMAT_FIRST, WORLD_FORMAT_STATS, WORLD_FORMAT_BIRTHS}) {
        SCOPED_TRACE(version);
        write_file(old, as_version(read_file(newest), version));
        fresh(8, 20, 20);
        char reason[WORLD_REASON_MAX];
        ASSERT_TRUE(world_load(old.c_str(), reason)) << reason;
        const WorldState loaded = world_state();
        EXPECT_TRUE(loaded.snap == saved.snap && loaded.archive == saved.archive && loaded.lineage == saved.lineage);
        EXPECT_TRUE(loaded.deaths.empty()) << "a file before the deaths loads with none logged";
        if (version == WORLD_FORMAT_FIRST) {
            EXPECT_EQ(stats_table.count, 0);
            EXPECT_EQ(stats_table.next_step, 800) << "the next sample falls on the next multiple of the interval";
        } else {
            // The samples did not measure the diversity: it stays unmeasured,
            // and the file saves as the newest with that alone zero.
            for (int32_t i = 0; i < stats_table.count; i++) EXPECT_EQ(stats_table.samples[i].diversity.measured, 0);
            ASSERT_EQ(world_save(again.c_str()), 0);
            Bytes expected = without_deaths(unpack(read_file(newest)).content);
            const auto [at, bytes] = diversity_at(expected);
            EXPECT_EQ(bytes, size_t(stats_table.count) * record_bytes<SampleDiversity>());
            expected.replace(at, bytes, bytes, '\0');
            EXPECT_TRUE(unpack(read_file(again)).content == expected) << "the old file saves to other bytes";
        }
    }
}

// ---- damaged files ----------------------------------------------------------

Unpacked unpack(const Bytes& file)
{
    const size_t h = file.find("\n\n") + 2;
    const Bytes frame = file.substr(h);
    const unsigned long long n = ZSTD_getFrameContentSize(frame.data(), frame.size());
    Bytes content(size_t(n), '\0');
    EXPECT_EQ(ZSTD_decompress(content.data(), content.size(), frame.data(), frame.size()), n);
    return {file.substr(0, h), content};
}

Bytes records_of(const Bytes& file) { return unpack(file).content; }

Bytes pack(const Unpacked& u)
{
    ZSTD_CCtx* z = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(z, ZSTD_c_checksumFlag, 1);
    Bytes frame(ZSTD_compressBound(u.content.size()), '\0');
    const size_t n = ZSTD_compress2(z, frame.data(), frame.size(), u.content.data(), u.content.size());
    ZSTD_freeCCtx(z);
    frame.resize(n);
    return u.header + frame;
}

void put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) b[at + size_t(i)] = char(v >> (8 * i));
}

// Offsets into the records of the test world below (16 x 8 cells), from
// the records' field lists.
constexpr size_t HEAD = record_bytes<SectionHead>(), LENGTH = field_offset(&SectionHead::length);
constexpr size_t CELL = record_bytes<Cell>(), AGENT = record_bytes<Agent>();
constexpr size_t WRLD = HEAD, CELLS = WRLD + record_bytes<WorldRecord>() + HEAD;
constexpr size_t AGENTS = CELLS + 16 * 8 * CELL + HEAD;
constexpr size_t agent_at(int32_t i) { return AGENTS + size_t(i) * AGENT; }
constexpr size_t LINE = AGENTS + 16 * 8 * 8 * AGENT;
constexpr size_t WIDTH = field_offset(&WorldRecord::width), HEIGHT = field_offset(&WorldRecord::height);

struct DamageCase {
    const char* name;
    std::function<Bytes(const Bytes&)> damage;
    const char* reason; // a part of the reply
};

Bytes edit_records(const Bytes& file, const std::function<void(Bytes&)>& edit)
{
    Unpacked u = unpack(file);
    edit(u.content);
    return pack(u);
}

// The archive section starts after the lineage section, whose length says
// where.
size_t archive_at(const Bytes& content)
{
    uint64_t len = 0;
    for (int i = 0; i < 8; i++) len |= uint64_t(uint8_t(content[LINE + LENGTH + size_t(i)])) << (8 * i);
    return LINE + HEAD + size_t(len);
}

// The file with another version in its first line.
Bytes with_version(const Bytes& file, int32_t version)
{
    const size_t end = file.find('\n');
    return "morvane world " + std::to_string(version) + file.substr(end);
}

uint32_t get32(const Bytes& b, size_t at);

// The records with the lineage section's list of deaths emptied, as a file
// before the deaths holds them and a newer one writes them back.
Bytes without_deaths(Bytes c)
{
    const size_t deaths = LINE + HEAD + 8 + size_t(get32(c, LINE + HEAD)) * 16;
    const uint32_t count = get32(c, deaths);
    EXPECT_EQ(get32(c, deaths + 4), 0u);
    c.erase(deaths + 8, size_t(count) * 16);
    put32(c, deaths, 0);
    put32(c, LINE + LENGTH, get32(c, LINE + LENGTH) - count * 16);
    return c;
}

// The lineage section of the newest version (the births and the deaths,
// each a count and its entries) without the deaths, as the third version
// holds it.
void lineage_without_deaths(Bytes& c)
{
    c = without_deaths(c);
    const size_t deaths = LINE + HEAD + 8 + size_t(get32(c, LINE + HEAD)) * 16;
    c.erase(deaths, 8);
    put32(c, LINE + LENGTH, get32(c, LINE + LENGTH) - 8);
}

// The lineage section of the third version (a count, then the entries)
// rewritten as the four chains of the older ones, every entry in the first.
void lineage_as_chains(Bytes& c)
{
    const uint32_t count = get32(c, LINE + HEAD);
    ASSERT_EQ(get32(c, LINE + HEAD + 4), 0u);
    ASSERT_LE(count, 65536u) << "the test world fits one block";
    Bytes chains;
    const auto add32 = [&](uint32_t v) {
        chains.append(4, '\0');
        put32(chains, chains.size() - 4, v);
    };
    add32(count ? 1 : 0);
    if (count) add32(count);
    chains.append(c, LINE + HEAD + 8, size_t(count) * 16);
    for (int i = 1; i < WORLD_CHAINS_OLD; i++) add32(0);
    c.replace(LINE + HEAD, 8 + size_t(count) * 16, chains);
    put32(c, LINE + LENGTH, uint32_t(chains.size()));
}

std::pair<size_t, size_t> diversity_at(const Bytes& content)
{
    const size_t arch = archive_at(content);
    uint64_t len = 0;
    for (int i = 0; i < 8; i++) len |= uint64_t(uint8_t(content[arch + LENGTH + size_t(i)])) << (8 * i);
    const size_t stat = arch + HEAD + size_t(len);
    EXPECT_EQ(content.substr(stat, 4), "STAT");
    const size_t count = get32(content, stat + HEAD + field_offset(&StatsTable::count));
    const size_t bytes = count * record_bytes<SampleDiversity>();
    return {content.size() - HEAD - bytes, bytes};
}

Bytes as_version(const Bytes& file, int32_t version)
{
    Unpacked u = unpack(with_version(file, version));
    if (version < WORLD_FORMAT_DIVERSITY) {
        const auto [at, bytes] = diversity_at(u.content);
        u.content.erase(at, bytes);
        const size_t stat = archive_at(u.content);
        uint64_t len = 0;
        for (int i = 0; i < 8; i++) len |= uint64_t(uint8_t(u.content[stat + LENGTH + size_t(i)])) << (8 * i);
        const size_t head = stat + HEAD + size_t(len);
        uint64_t stat_len = 0;
        for (int i = 0; i < 8; i++) stat_len |= uint64_t(uint8_t(u.content[head + LENGTH + size_t(i)])) << (8 * i);
        stat_len -= bytes;
        for (int i = 0; i < 8; i++) u.content[head + LENGTH + size_t(i)] = char(stat_len >> (8 * i));
    }
    if (version < WORLD_FORMAT_DEATHS) lineage_without_deaths(u.content);
    if (version < WORLD_FORMAT_BIRTHS) lineage_as_chains(u.content);
    if (version == WORLD_FORMAT_FIRST) { // without the STAT section, which comes before the head of END.
        const size_t arch = archive_at(u.content);
        uint64_t len = 0;
        for (int i = 0; i < 8; i++) len |= uint64_t(uint8_t(u.content[arch + LENGTH + size_t(i)])) << (8 * i);
        const size_t stat = arch + HEAD + size_t(len);
        EXPECT_EQ(u.content.substr(stat, 4), "STAT");
        u.content.erase(stat, u.content.size() - HEAD - stat);
    }
    return pack(u);
}

uint32_t get32(const Bytes& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= uint32_t(uint8_t(b[at + size_t(i)])) << (8 * i);
    return v;
}

// Offsets of fields in an encoded agent record, and in an encoded cell of
// the record lists.
constexpr size_t ID = field_offset(&Agent::id), CID = field_offset(&Agent::cid), POS = field_offset(&Agent::pos);
constexpr size_t GN = field_offset(&Agent::gn), SET = field_offset(&Agent::set), STATE = field_offset(&Agent::state);
constexpr size_t BATTLE = field_offset(&Agent::battle), FOE_ID = field_offset(&Agent::foe_id);
constexpr size_t EPOCH = field_offset(&Agent::epoch);
constexpr size_t BP = field_offset(&Agent::bp), MLIFE = field_offset(&Agent::mlife), NST = field_offset(&Agent::nst);
constexpr size_t FATEP = field_offset(&Agent::fatep), MSP = field_offset(&Agent::msp);
constexpr size_t COL = field_offset(&Agent::col), POIT = field_offset(&Agent::poit);
constexpr size_t CELL_SETTLED = field_offset(&Cell::settled), CELL_MOBILE = field_offset(&Cell::mobile);
// In the archive section: its flag, its head, then the entries.
constexpr size_t ARCHIVE_HEAD = HEAD + sizeof(uint32_t), CURSOR = field_offset(&Archive::cursor);
// The agent copy leads an entry on file (its first field there is not the
// first in memory, so its offset is not measured by the copy's address).
constexpr size_t ENTRIES = ARCHIVE_HEAD + record_bytes<Archive>(), ENTRY_AGENT = 0;
// In the lineage section: per chain a block count, per block an entry count.
constexpr size_t CHAIN_HEAD = sizeof(uint32_t), BLOCK_HEAD = sizeof(int32_t), ENTRY = sizeof(LineageEntry);

// The index of the first record of the test world that holds the given
// role (settled or mobile), is alive and in the state given (or is in any
// state, alive or not, for -1), and whose battle field is `battle` (any for
// INT32_MIN).
int32_t find_record(const Bytes& c, bool settled, int32_t state, int32_t battle = INT32_MIN)
{
    for (int32_t cell = 0; cell < 16 * 8; cell++)
        for (size_t k = 0; k < 4; k++) {
            const int32_t i =
                int32_t(get32(c, CELLS + size_t(cell) * CELL + (settled ? CELL_SETTLED : CELL_MOBILE) + 4 * k));
            const size_t a = agent_at(i);
            if ((state < 0 || ((get32(c, a + SET) & SET_ALIVE) && int32_t(get32(c, a + STATE)) == state)) &&
                (battle == INT32_MIN || int32_t(get32(c, a + BATTLE)) == battle))
                return i;
        }
    ADD_FAILURE() << "the test world has no such record";
    return 0;
}

// Sets the double at `at` of the records.
void put_double(Bytes& c, size_t at, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put32(c, at, uint32_t(bits));
    put32(c, at + 4, uint32_t(bits >> 32));
}

// Sets the double field of the first living settled record.
std::function<Bytes(const Bytes&)> set_double(size_t field, double v)
{
    return [=](const Bytes& f) {
        return edit_records(
            f, [&](Bytes& c) { put_double(c, agent_at(find_record(c, true, STATE_PRODUCING)) + field, v); });
    };
}

// Sets one field of the first record find_record finds.
std::function<Bytes(const Bytes&)> set_field(bool settled, int32_t state, int32_t battle, size_t field, uint32_t v)
{
    return [=](const Bytes& f) {
        return edit_records(f,
                            [&](Bytes& c) { put32(c, agent_at(find_record(c, settled, state, battle)) + field, v); });
    };
}

// Adds a block of `count` zero entries after the blocks of the first chain
// that has any, in the file as of the second version.
Bytes add_lineage_block(const Bytes& f, int32_t count)
{
    return edit_records(as_version(f, WORLD_FORMAT_STATS), [&](Bytes& c) {
        size_t at = LINE + HEAD; // the chain's block count
        while (get32(c, at) == 0) at += CHAIN_HEAD;
        const uint32_t blocks = get32(c, at);
        size_t end = at + CHAIN_HEAD;
        for (uint32_t k = 0; k < blocks; k++) end += BLOCK_HEAD + ENTRY * size_t(get32(c, end));
        Bytes block(BLOCK_HEAD + ENTRY * size_t(count), '\0');
        put32(block, 0, uint32_t(count));
        c.insert(end, block);
        put32(c, at, blocks + 1);
        put32(c, LINE + LENGTH, get32(c, LINE + LENGTH) + uint32_t(block.size()));
    });
}

// Where the lineage section's count of deaths is, after the births.
size_t deaths_at(const Bytes& c) { return LINE + HEAD + 8 + size_t(get32(c, LINE + HEAD)) * 16; }

const DamageCase damage_cases[] = {
    {"not a world file", [](const Bytes& f) { return "loadtype tag\n" + f; }, "not a world file"},
    {"empty file", [](const Bytes&) { return Bytes(); }, "not a world file"},
    {"newer version", [](const Bytes& f) { return with_version(f, WORLD_FORMAT_VERSION + 1); },
     "newer than this program"},
    {"older version", [](const Bytes& f) { return with_version(f, WORLD_FORMAT_OLDEST - 1); }, "older than any"},
    {"a sample's dominant genotype in a founder line there is not",
     [](const Bytes& f) {
         return edit_records(f, [](Bytes& c) {
             put32(c, diversity_at(c).first + field_offset(&SampleDiversity::dominant_line), STATS_LINES);
         });
     },
     "diversity no sample holds"},
    // (The lineage's deaths, read first, already make it too long.)
    {"the samples without their diversity", [](const Bytes& f) { return with_version(f, WORLD_FORMAT_BIRTHS); },
     "does not match its length"},
    {"header cut short", [](const Bytes& f) { return f.substr(0, 30); }, "header is damaged"},
    {"records cut in half", [](const Bytes& f) { return f.substr(0, f.size() / 2); }, "truncated"},
    {"last byte missing", [](const Bytes& f) { return f.substr(0, f.size() - 1); }, "truncated"},
    {"checksum changed",
     [](const Bytes& f) {
         Bytes b = f;
         b[b.size() - 2] ^= 0x40;
         return b;
     },
     "checksum"},
    {"compressed bytes changed",
     [](const Bytes& f) {
         Bytes b = f;
         b[b.size() / 2] ^= 0x5a;
         return b;
     },
     ""},
    {"data after the end", [](const Bytes& f) { return f + "x"; }, "after the end"},
    {"header step differs from the records",
     [](const Bytes& f) {
         Bytes b = f;
         const size_t at = b.find("step ");
         b[at + 5] = b[at + 5] == '9' ? '1' : char(b[at + 5] + 1);
         return b;
     },
     "header does not match"},
    {"size out of range",
     [](const Bytes& f) {
         Bytes b = edit_records(f, [](Bytes& c) { put32(c, WRLD + WIDTH, 2000); });
         const size_t at = b.find("size 16");
         return b.replace(at, 7, "size 2000");
     },
     "outside 4 to 1024"},
    {"state outside 0 to 11",
     [](const Bytes& f) { return edit_records(f, [](Bytes& c) { put32(c, agent_at(5) + STATE, 14); }); }, "state 14"},
    {"id that is not the record's index",
     [](const Bytes& f) { return edit_records(f, [](Bytes& c) { put32(c, agent_at(9) + ID, 3); }); }, "has id 3"},
    {"cell naming a record outside the world",
     [](const Bytes& f) {
         return edit_records(f, [](Bytes& c) { put32(c, CELLS + 3 * CELL + CELL_SETTLED, 1u << 20); });
     },
     "outside the world"},
    {"record whose position is elsewhere",
     [](const Bytes& f) { return edit_records(f, [](Bytes& c) { put32(c, agent_at(17) + CID, 5); }); },
     "record 17 says cell 5"},
    {"fate pointer out of range",
     [](const Bytes& f) { return edit_records(f, [](Bytes& c) { put32(c, agent_at(20) + FATEP, 16); }); },
     "fate pointer 16"},
    // Fields held narrower in memory than on file: a value that would wrap
    // into range, or a trait that is not a whole number, is refused.
    {"sub-position that would wrap to its own",
     [](const Bytes& f) {
         return edit_records(f, [](Bytes& c) { put32(c, agent_at(17) + POS, get32(c, agent_at(17) + POS) + 256); });
     },
     "record 17 has a sub-position out of range"},
    {"state past a byte", set_field(true, STATE_PRODUCING, INT32_MIN, STATE, 256 + STATE_PRODUCING),
     "a state out of range"},
    {"harvest that is not whole", set_double(COL, 100.5), "a harvest that is not a whole number"},
    {"child cost of negative zero", set_double(MSP, -0.0), "a child cost that is not a whole number"},
    {"poison tolerance past 32 bits", set_double(POIT, 4294967296.0), "a poison tolerance that is not a whole number"},
    {"poison tolerance not a number", set_double(POIT, std::nan("")), "a poison tolerance that is not a whole number"},
    {"negative harvest", set_double(COL, -10.0), "a trait of -10"},
    {"mobile target outside the world",
     [](const Bytes& f) { return edit_records(f, [](Bytes& c) { put32(c, agent_at(1) + BATTLE, 1u << 24); }); },
     "battle"},
    {"section length wrong",
     [](const Bytes& f) { return edit_records(f, [](Bytes& c) { put32(c, CELLS - HEAD + LENGTH, 5); }); },
     "section CELL"},
    {"archive cursor past its entries",
     [](const Bytes& f) {
         return edit_records(f, [](Bytes& c) { put32(c, archive_at(c) + ARCHIVE_HEAD + CURSOR, 999); });
     },
     "cursor"},
    {"archive entry in a live state",
     [](const Bytes& f) {
         return edit_records(f, [](Bytes& c) { put32(c, archive_at(c) + ENTRIES + ENTRY_AGENT + STATE, 7); });
     },
     "not 12 or 13"},
    {"lineage block claiming too many entries",
     [](const Bytes& f) {
         return edit_records(as_version(f, WORLD_FORMAT_STATS), [](Bytes& c) {
             for (size_t s = 0, at = LINE + HEAD; s < WORLD_CHAINS_OLD; s++) { // the first chain with a block
                 if (get32(c, at)) {
                     put32(c, at + CHAIN_HEAD, 70000);
                     return;
                 }
                 at += CHAIN_HEAD;
             }
         });
     },
     "lineage block"},
    // Files whose every field is in range but whose records break a relation
    // the passes rely on: each would break a pass once stepped.
    {"travelling mobile without a target", set_field(false, STATE_MOVING, INT32_MIN, BATTLE, uint32_t(-1)),
     "has no target"},
    {"fighting mobile without a target", set_field(false, STATE_BATTLE, INT32_MIN, BATTLE, uint32_t(-1)),
     "has no target"},
    {"fighter whose claimant is a settled record",
     [](const Bytes& f) {
         return edit_records(f, [](Bytes& c) {
             const int32_t t = find_record(c, true, -1, 2);
             put32(c, agent_at(t) + FOE_ID, uint32_t(t));
         });
     },
     "fights settled record"},
    {"fighter whose claimant is after another place",
     [](const Bytes& f) {
         return edit_records(f, [](Bytes& c) {
             const int32_t t = find_record(c, true, -1, 2);
             put32(c, agent_at(t) + FOE_ID, uint32_t(find_record(c, false, STATE_BUILDING)));
         });
     },
     "not after it"},
    {"breeder whose child's record is alive",
     [](const Bytes& f) {
         return edit_records(f, [](Bytes& c) {
             for (int32_t i = 0; i < 16 * 8 * 8; i++) { // a producer beside a living mobile
                 const size_t a = agent_at(i);
                 const int32_t cell = int32_t(get32(c, a + CID)), k = int32_t(get32(c, a + POS));
                 const size_t at = CELLS + size_t(cell) * CELL + 4 * size_t(k);
                 const uint32_t child = get32(c, at + CELL_MOBILE);
                 if (get32(c, at + CELL_SETTLED) == uint32_t(i) && get32(c, a + STATE) == STATE_PRODUCING &&
                     (get32(c, a + SET) & SET_ALIVE) && (get32(c, agent_at(int32_t(child)) + SET) & SET_ALIVE)) {
                     put32(c, a + STATE, STATE_BREEDING);
                     return;
                 }
             }
             ADD_FAILURE() << "no producer beside a living mobile";
         });
     },
     "breeds into the living record"},
    {"generation that a birth would overflow", set_field(true, STATE_PRODUCING, INT32_MIN, GN, 0x7fffffff),
     "generation"},
    // Its death would be logged before its birth, which no file may hold.
    {"living agent born after the world's step", set_field(false, STATE_BUILDING, INT32_MIN, EPOCH, 1u << 29),
     "born at step 536870912"},
    {"life maximum that construction would overflow", set_field(false, STATE_BUILDING, INT32_MIN, MLIFE, 0x7ffffff0),
     "trait"},
    {"base HP below zero", set_field(true, -1, INT32_MIN, NST, uint32_t(-5)), "trait"},
    {"battle phase counter out of range", set_field(false, STATE_BATTLE, INT32_MIN, BP, 0x7fffffff), "battle phase"},
    // Sizes that would make the reader allocate more than the file holds.
    {"a 1024 x 1024 world in a small file",
     [](const Bytes& f) {
         Bytes b = edit_records(f, [](Bytes& c) {
             put32(c, WRLD + WIDTH, 1024);
             put32(c, WRLD + HEIGHT, 1024);
         });
         return b.replace(b.find("size 16 8"), 9, "size 1024 1024");
     },
     "too little for a 1024 x 1024 world"},
    {"lineage block without entries", [](const Bytes& f) { return add_lineage_block(f, 0); }, "lineage block"},
    {"older lineage block that is not full", [](const Bytes& f) { return add_lineage_block(f, 1); }, "lineage block"},
    {"lineage chains past the size limit",
     [](const Bytes& f) {
         return edit_records(as_version(f, WORLD_FORMAT_STATS), [](Bytes& c) { put32(c, LINE + HEAD, 100000); });
     },
     "larger than the limit"},
    {"more births than the lineage section holds",
     [](const Bytes& f) { return edit_records(f, [](Bytes& c) { put32(c, LINE + HEAD, get32(c, LINE + HEAD) + 1); }); },
     "section LINE"},
    {"fewer births than the lineage section holds",
     [](const Bytes& f) { return edit_records(f, [](Bytes& c) { put32(c, LINE + HEAD, get32(c, LINE + HEAD) - 1); }); },
     "section LINE"},
    {"a birth count past 2^32",
     [](const Bytes& f) { return edit_records(f, [](Bytes& c) { put32(c, LINE + HEAD + 4, 1); }); }, "section LINE"},
    {"more deaths than the lineage section holds",
     [](const Bytes& f) {
         return edit_records(f, [](Bytes& c) { put32(c, deaths_at(c), get32(c, deaths_at(c)) + 1); });
     },
     "section LINE"},
    {"a death before its birth",
     [](const Bytes& f) {
         return edit_records(f, [](Bytes& c) {
             const size_t e = deaths_at(c) + 8 + 16 * 5;
             put32(c, e + 8, get32(c, e + 4) - 1);
         });
     },
     "lineage death"},
    {"a death whose last word is not 0",
     [](const Bytes& f) { return edit_records(f, [](Bytes& c) { put32(c, deaths_at(c) + 8 + 12, 1); }); },
     "lineage death"},
};

TEST(WorldFile, DamagedFilesAreRefusedAndChangeNothing)
{
    TempDir dir;
    world_with_replay(99, 16, 8, 900, 500, 1);
    const fs::path good = dir.path / "good.world";
    ASSERT_EQ(world_save(good.c_str()), 0);
    const Bytes original = read_file(good);
    ASSERT_EQ(agent_at(0), 88 + 16 * 8 * CELL + 12);
    ASSERT_GT(get32(records_of(original), deaths_at(records_of(original))), 5u) << "the file logs deaths";

    // A different world is running while the damaged files are tried.
    world_with_replay(5, 12, 10, 600, 300, 1);
    WorldState before = world_state();
    for (const DamageCase& c : damage_cases) {
        SCOPED_TRACE(c.name);
        const fs::path bad = dir.path / "bad.world";
        write_file(bad, c.damage(original));
        char reason[WORLD_REASON_MAX];
        const bool loaded = world_load(bad.c_str(), reason);
        EXPECT_FALSE(loaded);
        if (loaded) { // shows, under the sanitizers, what the file would have broken
            for (int32_t i = 0; i < 300; i++) step_world();
            before = world_state();
            continue;
        }
        EXPECT_NE(reason[0], 0) << "a refusal needs a reason";
        EXPECT_EQ(std::strchr(reason, '\n'), nullptr) << "a refusal says why in one line";
        EXPECT_NE(std::strstr(reason, c.reason), nullptr) << "reason: " << reason;
        EXPECT_TRUE(world_state() == before) << "a refused file changed the world";
    }
    char reason[WORLD_REASON_MAX];
    EXPECT_TRUE(world_load(good.c_str(), reason)) << "the undamaged file: " << reason;
}

// A pipe with no writer would block a reader that opens it; the load
// refuses it, and a folder, before reading, and changes nothing.
TEST(WorldFile, WhatIsNotARegularFileIsRefusedWithoutWaiting)
{
    TempDir dir;
    fresh(21, 8, 8);
    const WorldState before = world_state();
    const fs::path pipe = dir.path / "pipe.world", folder = dir.path / "folder.world";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directory(folder);
    for (const fs::path& p : {pipe, folder}) {
        SCOPED_TRACE(p.filename().string());
        char reason[WORLD_REASON_MAX] = {};
        auto load = std::async(std::launch::async, [&] { return world_load(p.c_str(), reason); });
        if (load.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
            ADD_FAILURE() << "the load waits for a writer";
            close(open(p.c_str(), O_WRONLY | O_NONBLOCK)); // lets it go on
        }
        EXPECT_FALSE(load.get());
        EXPECT_STREQ(reason, "not a regular file");
        EXPECT_TRUE(world_state() == before);
    }
}

TEST(WorldFile, HoldsTheLineageOfTheRunningWorldAlone)
{
    // A world of seed 9 recorded alone, and the same world recorded after a
    // world of seed 0x1234 whose births are still in the log: the file of the
    // second holds the births of seed 9 alone, and loads as the first.
    TempDir dir;
    fresh(9, 20, 12);
    ctx.run_flags |= RUN_RECORDING;
    run_steps(400, 1);
    const auto alone = lineage_sorted();
    ASSERT_FALSE(alone.empty());
    fresh(0x1234, 20, 12);
    ctx.run_flags |= RUN_RECORDING;
    run_steps(300, 1);
    seed = 9;
    reseed();
    ctx.run_flags |= RUN_RECORDING;
    run_steps(400, 4);
    ASSERT_GT(lineage_sorted().size(), alone.size());
    const fs::path file = dir.path / "w.world";
    ASSERT_EQ(world_save(file.c_str()), 0);
    fresh(1, 16, 8);
    char reason[WORLD_REASON_MAX];
    ASSERT_TRUE(world_load(file.c_str(), reason)) << reason;
    EXPECT_TRUE(lineage_sorted() == alone) << "the file mixes two worlds' births";
}

} // namespace
