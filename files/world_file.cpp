// The world file: writer and checking reader. Records are encoded field by
// field, little-endian, into a buffer that feeds one zstd stream; the reader
// decodes into fresh arrays and a fresh lineage log and archive, checks
// every invariant the passes rely on, and only then swaps them in.
#include "files/world_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "archive/ancestry.h"
#include "archive/archive.h"
#include "base/file_write.h"
#include "sim/invariants.h"
#include "sim/sim.h"
#include "files/world_records.h"
#include "sim/stats.h"
#include "workers/workers.h"

namespace {

constexpr int32_t ZSTD_LEVEL = 3;              // zstd's default: a third smaller than 1 at 3/4 its speed
constexpr size_t STREAM_CHUNK = 1 << 17;       // bytes handed to zstd at a time
constexpr int32_t LINEAGE_CHAIN_MAX = 1 << 20; // blocks per chain a file may claim
constexpr int32_t LINEAGE_LIMIT_ROOM_MB = 16;  // how far past the limit a stopped recording may reach
constexpr uint64_t ZSTD_BEST_RATIO = 32768;    // most content zstd makes of one compressed byte
// zstd's own threads that compress the records in jobs while the main thread
// lays them out; past four the layout is the bottleneck. Any count from one
// up gives the same bytes (zero would give others), and a full overlap of
// the jobs keeps most of one thread's ratio (a young 512 x 512 world's file
// is about 6 % larger, the saturated default world's no larger).
constexpr int32_t ZSTD_WORKERS = 4;
constexpr int32_t ZSTD_FULL_OVERLAP = 9;

// Bytes of each record on file, from its field list (files/world_records.h).
constexpr size_t SECTION_BYTES = record_bytes<SectionHead>();
constexpr size_t WORLD_BYTES = record_bytes<WorldRecord>();
constexpr size_t CELL_BYTES = record_bytes<Cell>();
constexpr size_t AGENT_BYTES = record_bytes<Agent>();
constexpr size_t ARCHIVE_HEAD_BYTES = sizeof(uint32_t) + record_bytes<Archive>(); // the flag, then count and cursor
constexpr size_t ENTRY_BYTES = record_bytes<ArchiveEntry>();
constexpr size_t STATS_HEAD_BYTES = record_bytes<StatsTable>() + record_bytes<EventCounts>();
constexpr size_t SAMPLE_BYTES = record_bytes<StatsSample>();
constexpr size_t DIVERSITY_BYTES = record_bytes<SampleDiversity>();
constexpr size_t LINEAGE_ENTRY_BYTES = sizeof(LineageEntry);

// ---- writing -------------------------------------------------------------

// Records go into `buf`; a full buffer is compressed into `zout` and written.
struct Out {
    FILE* f;
    ZSTD_CCtx* z;
    std::vector<uint8_t> buf, zout;
    size_t n;
    bool ok;
};

// Compresses what buf holds (and, with `end`, closes the frame).
void out_flush(Out& o, bool end)
{
    ZSTD_inBuffer in = {o.buf.data(), o.n, 0};
    const ZSTD_EndDirective mode = end ? ZSTD_e_end : ZSTD_e_continue;
    while (o.ok) {
        ZSTD_outBuffer zo = {o.zout.data(), o.zout.size(), 0};
        const size_t r = ZSTD_compressStream2(o.z, &zo, &in, mode);
        if (ZSTD_isError(r)) {
            o.ok = false;
            break;
        }
        if (zo.pos && std::fwrite(o.zout.data(), 1, zo.pos, o.f) != zo.pos) o.ok = false;
        if (end ? r == 0 : in.pos == in.size) break;
    }
    o.n = 0;
}

// Room for `bytes` more at the end of buf; flushes first when needed.
uint8_t* out_room(Out& o, size_t bytes)
{
    if (o.n + bytes > o.buf.size()) out_flush(o, false);
    return o.buf.data() + o.n;
}

// Appends one record, walking its field list.
template <class R>
void out_record(Out& o, const R& r)
{
    constexpr size_t n = record_bytes<R>();
    FieldWriter w{out_room(o, n)};
    record_fields(w, r);
    o.n += n;
}

// Appends one agent record with its genome.
void out_agent(Out& o, const Agent& a, const Genome& g)
{
    constexpr size_t n = record_bytes<Agent>();
    FieldWriter w{out_room(o, n)};
    record_fields(w, a, g);
    o.n += n;
}

// Appends one field that stands alone: a count or a flag.
template <class T>
void out_value(Out& o, const T& v)
{
    FieldWriter w{out_room(o, sizeof v)};
    w(v);
    o.n += sizeof v;
}

void out_section(Out& o, const char (&tag)[5], uint64_t length)
{
    out_record(o, SectionHead{{tag[0], tag[1], tag[2], tag[3]}, length});
}

uint64_t lineage_section_bytes()
{
    return 2 * sizeof(uint64_t) + (uint64_t(lineage_world_entries()) + lineage_world_deaths()) * LINEAGE_ENTRY_BYTES;
}

// A read position in one slot's chain of the running world's blocks,
// oldest first (the chain links newest first).
struct ChainRead {
    std::vector<const LineageBlock*> blocks;
    size_t block = 0;
    int32_t index = 0;
    bool done() const { return block == blocks.size(); }
    const uint32_t* entry() const { return blocks[block]->entries[index]; }
    void next()
    {
        if (++index == blocks[block]->count) {
            block++;
            index = 0;
        }
    }
};

// Appends the count and the entries of the running world's chains `chain`
// selects, in the order of entry word `at` (the child's epoch of a birth,
// the step of a death): the slots' chains merged by that word, and the
// entries that share it sorted, so that the order is the same whichever
// slots logged them. Throws std::bad_alloc.
void out_chains(Out& o, LineageBlock* WorkerSlot::*chain, int at)
{
    std::vector<ChainRead> chains;
    uint64_t total = 0;
    for (int s = 0; s < SLOT_COUNT; s++) {
        ChainRead c;
        for (const LineageBlock* b = worker_slots[s].*chain; b; b = b->link)
            if (lineage_block_current(b) && b->count > 0) {
                c.blocks.push_back(b);
                total += uint64_t(b->count);
            }
        std::reverse(c.blocks.begin(), c.blocks.end());
        if (!c.blocks.empty()) chains.push_back(std::move(c));
    }
    out_value(o, total);
    // Births sort by child epoch, child id, parent epoch, parent id; deaths
    // by step, epoch, id.
    static constexpr int BIRTH_ORDER[4] = {1, 0, 3, 2}, DEATH_ORDER[4] = {2, 1, 0, 3};
    const int* order = at == 1 ? BIRTH_ORDER : DEATH_ORDER;
    std::vector<std::array<uint32_t, 4>> group;
    for (;;) {
        bool any = false;
        uint32_t e = 0;
        for (const ChainRead& c : chains)
            if (!c.done() && (!any || c.entry()[at] < e)) {
                e = c.entry()[at];
                any = true;
            }
        if (!any) break;
        group.clear();
        for (ChainRead& c : chains)
            for (; !c.done() && c.entry()[at] == e; c.next()) {
                const uint32_t* x = c.entry();
                group.push_back({x[0], x[1], x[2], x[3]});
            }
        std::sort(group.begin(), group.end(), [order](const auto& a, const auto& b) {
            for (int k = 0; k < 4; k++)
                if (a[order[k]] != b[order[k]]) return a[order[k]] < b[order[k]];
            return false;
        });
        for (const auto& x : group) {
            const LineageEntry entry = {x[0], x[1], x[2], x[3]};
            out_value(o, entry);
        }
    }
}

// What a save takes of the world when it starts, besides the arrays, the
// lineage log, the archive and the statistics table: the fields the window
// goes on changing while a save runs on a thread of its own (the run budget
// and flags, the selection), so that the file holds them as they were.
struct WorldHead {
    WorldRecord world;
    EventCounts events;
};

WorldHead world_head_now()
{
    const WorldRecord world = {ctx.width,        ctx.height,         seed,          rng,
                               ctx.step,         ctx.step_word,      ctx.run_flags, ctx.steps_remaining,
                               lineage_limit_mb, ctx.selected_entry, tag_colour};
    return WorldHead{world, slot_event_sum()};
}

// Writes the world file of the world whose head is h. Reads the arrays, the
// lineage log, the archive and the statistics table, and nothing else of
// the running world: any thread, while none of those change.
bool world_write_head(FILE* f, const WorldHead& h)
{
    const WorldRecord& world = h.world;
    char header[WORLD_HEADER_MAX];
    const int hn = std::snprintf(header, sizeof header, "morvane world %d\nseed %08x\nsize %d %d\nstep %d\n\n",
                                 WORLD_FORMAT_VERSION, world.seed, world.width, world.height, world.step);
    if (std::fwrite(header, 1, size_t(hn), f) != size_t(hn)) return false;

    const Archive* ar = ctx.archive;
    const StatsTable& st = stats_table;
    const uint64_t cells = uint64_t(ctx.cell_count) * CELL_BYTES;
    const uint64_t agents = uint64_t(ctx.slot_count) * AGENT_BYTES;
    const uint64_t lineage = lineage_section_bytes();
    const uint64_t archive = ar ? ARCHIVE_HEAD_BYTES + uint64_t(ar->count) * ENTRY_BYTES : sizeof(uint32_t);
    const uint64_t stats = STATS_HEAD_BYTES + uint64_t(st.count) * (SAMPLE_BYTES + DIVERSITY_BYTES);
    const uint64_t total = 7 * SECTION_BYTES + WORLD_BYTES + cells + agents + lineage + archive + stats;

    Out o{f,   ZSTD_createCCtx(), std::vector<uint8_t>(STREAM_CHUNK), std::vector<uint8_t>(ZSTD_CStreamOutSize()), 0,
          true};
    if (!o.z) return false;
    ZSTD_CCtx_setParameter(o.z, ZSTD_c_compressionLevel, ZSTD_LEVEL);
    ZSTD_CCtx_setParameter(o.z, ZSTD_c_checksumFlag, 1);
    // A library built without threads refuses both and compresses on this
    // thread, into a file that loads the same.
    ZSTD_CCtx_setParameter(o.z, ZSTD_c_nbWorkers, ZSTD_WORKERS);
    ZSTD_CCtx_setParameter(o.z, ZSTD_c_overlapLog, ZSTD_FULL_OVERLAP);
    ZSTD_CCtx_setPledgedSrcSize(o.z, total);

    out_section(o, "WRLD", WORLD_BYTES);
    out_record(o, world);
    out_section(o, "CELL", cells);
    for (int32_t c = 0; c < ctx.cell_count; c++) out_record(o, ctx.cells[c]);
    out_section(o, "AGNT", agents);
    Agent spare;
    for (int32_t i = 0; i < ctx.slot_count; i++) out_agent(o, agent_record(i, spare), ctx.genomes[i]);
    out_section(o, "LINE", lineage);
    try {
        out_chains(o, &WorkerSlot::lineage, 1);
        out_chains(o, &WorkerSlot::deaths, 2);
    } catch (const std::bad_alloc&) {
        o.ok = false;
    }
    out_section(o, "ARCH", archive);
    out_value(o, uint32_t(ar ? 1 : 0));
    if (ar) {
        out_record(o, *ar);
        for (int32_t i = 0; i < ar->count; i++) out_record(o, ar->entries[i]);
    }
    out_section(o, "STAT", stats);
    out_record(o, st);
    out_record(o, h.events);
    for (int32_t i = 0; i < st.count; i++) out_record(o, st.samples[i]);
    for (int32_t i = 0; i < st.count; i++) out_record(o, st.samples[i].diversity);
    out_section(o, "END.", 0);
    out_flush(o, true);
    ZSTD_freeCCtx(o.z);
    return o.ok;
}

} // namespace

bool world_write(FILE* f) { return world_write_head(f, world_head_now()); }

int32_t world_save(const char* path)
{
    FileWrite w;
    if (int32_t err = file_write_begin(&w, path)) return err;
    if (!world_write(w.f) && w.err == 0) w.err = EIO;
    return file_write_commit(&w);
}

// ---- saving on a thread of its own ---------------------------------------

namespace {

// The one save that may run beside the window. The main thread starts and
// collects it; its thread only reads the world and writes its own file.
struct SaveJob {
    std::thread thread;
    std::atomic<bool> done{false}; // set by the save's thread as its last act
    bool running = false;          // started and not yet collected (main thread)
    FileWrite w{};
    WorldHead head{};
    std::string previous; // where the target goes before the commit; empty for nowhere
    int32_t err = 0;      // the outcome, read once done is seen
    // A process that ends while the save runs waits for the file.
    ~SaveJob()
    {
        if (thread.joinable()) thread.join();
    }
};
SaveJob save_job;

// The save's thread: the same bytes world_save writes, then, for a save
// that keeps the file it replaces, that file moved aside, then the commit.
void save_job_run()
{
    SaveJob& j = save_job;
    FileWrite& w = j.w;
    const bool wrote = world_write_head(w.f, j.head) && std::fflush(w.f) == 0 && !std::ferror(w.f);
    if (!wrote && w.err == 0) w.err = EIO; // the commit reports the write's own error before this
    if (wrote && !j.previous.empty() && std::rename(w.target, j.previous.c_str()) != 0 && errno != ENOENT) {
        j.err = errno;
        file_write_abort(&w);
    } else {
        j.err = file_write_commit(&w);
    }
    j.done.store(true, std::memory_order_release);
}

} // namespace

int32_t world_save_start(const char* path, const char* previous)
{
    SaveJob& j = save_job;
    if (j.running) return EBUSY;
    j.w = FileWrite{};
    if (int32_t err = file_write_begin(&j.w, path)) return err;
    j.head = world_head_now();
    j.previous = previous ? previous : "";
    j.err = 0;
    j.done.store(false, std::memory_order_relaxed);
    try {
        j.thread = std::thread(save_job_run);
    } catch (const std::system_error&) {
        save_job_run(); // no thread to be had: the save runs here, and is collected as one that ended
    }
    j.running = true;
    return 0;
}

bool world_save_running() { return save_job.running; }

bool world_save_collect(int32_t* err)
{
    SaveJob& j = save_job;
    if (!j.running || !j.done.load(std::memory_order_acquire)) return false;
    if (j.thread.joinable()) j.thread.join();
    j.running = false;
    *err = j.err;
    return true;
}

int32_t world_save_finish()
{
    SaveJob& j = save_job;
    if (!j.running) return 0;
    if (j.thread.joinable()) j.thread.join();
    j.running = false;
    return j.err;
}

// ---- reading -------------------------------------------------------------

namespace {

// Decompressed bytes come out of `out`; `zin` holds compressed bytes read
// from the file. `reason` is set by the first failure.
struct In {
    FILE* f;
    ZSTD_DCtx* z;
    std::vector<uint8_t> zin, out;
    ZSTD_inBuffer ib;
    size_t pos, len;
    bool eof, ended;
    char* reason;
    bool failed;
    uint64_t content; // the bytes the frame says it holds
    uint64_t packed;  // the compressed bytes in the file, 0 when unknown
};

void fail(In& r, const char* fmt, ...)
{
    if (r.failed) return;
    r.failed = true;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(r.reason, WORLD_REASON_MAX, fmt, ap);
    va_end(ap);
}

// Decompresses the next stretch into `out`; false at the end of the frame
// or on a failure (which sets the reason).
bool in_fill(In& r)
{
    while (!r.failed && !r.ended) {
        if (r.ib.pos == r.ib.size && !r.eof) {
            r.ib.size = std::fread(r.zin.data(), 1, r.zin.size(), r.f);
            r.ib.pos = 0;
            r.eof = r.ib.size == 0;
        }
        if (r.eof && r.ib.pos == r.ib.size) {
            fail(r, "the file is truncated");
            return false;
        }
        ZSTD_outBuffer o = {r.out.data(), r.out.size(), 0};
        const size_t ret = ZSTD_decompressStream(r.z, &o, &r.ib);
        if (ZSTD_isError(ret)) {
            if (ZSTD_getErrorCode(ret) == ZSTD_error_checksum_wrong) fail(r, "the content does not match its checksum");
            else fail(r, "the records are damaged (%s)", ZSTD_getErrorName(ret));
            return false;
        }
        if (ret == 0) r.ended = true;
        if (o.pos > 0) {
            r.pos = 0;
            r.len = o.pos;
            return true;
        }
    }
    return false;
}

// Copies the next n decompressed bytes to dst.
bool in_read(In& r, uint8_t* dst, size_t n)
{
    while (n > 0) {
        if (r.pos == r.len && !in_fill(r)) {
            fail(r, "the records end too early");
            return false;
        }
        size_t k = r.len - r.pos < n ? r.len - r.pos : n;
        std::memcpy(dst, r.out.data() + r.pos, k);
        r.pos += k;
        dst += k;
        n -= k;
    }
    return true;
}

// Reads the next record, walking its field list.
template <class R>
bool in_record(In& r, R& rec)
{
    uint8_t b[record_bytes<R>()];
    if (!in_read(r, b, sizeof b)) return false;
    FieldReader d{b};
    record_fields(d, rec);
    // Only an archive entry's agent copy holds narrowed fields; it leads the entry.
    if (d.refused) fail(r, "an archive entry has %s", narrowed_field_name(size_t(d.refused - b)));
    return !d.refused;
}

// Reads agent record i with its genome; a position, state, battle phase or
// fate pointer out of its field's range, or a harvest, poison tolerance or
// child cost that is not a whole number in range, refuses the file.
bool in_agent(In& r, int32_t i, Agent& a, Genome& g)
{
    uint8_t b[record_bytes<Agent>()];
    if (!in_read(r, b, sizeof b)) return false;
    FieldReader d{b};
    record_fields(d, a, g);
    if (d.refused) fail(r, "record %d has %s", i, narrowed_field_name(size_t(d.refused - b)));
    return !d.refused;
}

// Reads one field that stands alone: a count or a flag.
template <class T>
bool in_value(In& r, T& v)
{
    uint8_t b[sizeof v];
    if (!in_read(r, b, sizeof b)) return false;
    FieldReader d{b};
    d(v);
    return true;
}

// Reads the head of the next section, which must be `tag`; its length goes
// to *length.
bool in_section_head(In& r, const char (&tag)[5], uint64_t* length)
{
    SectionHead h;
    if (!in_record(r, h)) return false;
    if (std::memcmp(h.tag, tag, 4) != 0) {
        fail(r, "section %.4s is missing", tag);
        return false;
    }
    *length = h.length;
    return true;
}

// Reads the head of the next section, which must be `tag` with `length`
// bytes.
bool in_section(In& r, const char (&tag)[5], uint64_t length)
{
    uint64_t got = 0;
    if (!in_section_head(r, tag, &got)) return false;
    if (got != length) {
        fail(r, "section %.4s has %llu bytes, not %llu", tag, (unsigned long long)got, (unsigned long long)length);
        return false;
    }
    return true;
}

// For a section whose length follows from what it holds.
void length_mismatch(In& r, const char (&tag)[5]) { fail(r, "section %.4s does not match its length", tag); }

// The rest of a section of `length` bytes that holds a head of head_bytes,
// already read, and then `count` records: checks the length, then reads
// the records.
template <class R>
bool in_counted(In& r, const char (&tag)[5], uint64_t length, size_t head_bytes, R* records, int32_t count)
{
    if (length != head_bytes + uint64_t(count) * record_bytes<R>()) {
        length_mismatch(r, tag);
        return false;
    }
    for (int32_t i = 0; i < count; i++)
        if (!in_record(r, records[i])) return false;
    return true;
}

// Reads one header line (without its LF) of at most cap - 1 bytes.
bool header_line(FILE* f, char* line, size_t cap, size_t* used)
{
    size_t n = 0;
    for (;;) {
        int ch = std::fgetc(f);
        if (ch == EOF || ++*used > size_t(WORLD_HEADER_MAX)) return false;
        if (ch == '\n') break;
        if (n + 1 >= cap) return false;
        line[n++] = char(ch);
    }
    line[n] = 0;
    return true;
}

// Reads the first stretch of the frame and takes the length of its content
// from the frame header, which zstd holds the frame to at its end. The
// writer always gives it, so that a reader knows before it allocates.
bool in_frame_head(In& r)
{
    r.ib.size = std::fread(r.zin.data(), 1, r.zin.size(), r.f);
    r.ib.pos = 0;
    r.eof = r.ib.size == 0;
    r.content = ZSTD_getFrameContentSize(r.zin.data(), r.ib.size);
    if (r.content == ZSTD_CONTENTSIZE_ERROR) {
        if (r.ib.size < r.zin.size() && std::feof(r.f) && r.ib.size < 18) fail(r, "the file is truncated");
        else fail(r, "the records are damaged (no zstd frame)");
        return false;
    }
    if (r.content == ZSTD_CONTENTSIZE_UNKNOWN) {
        fail(r, "the records do not say how long they are");
        return false;
    }
    return true;
}

// What the staging area holds while a file is checked; freed unless adopted.
struct Staged {
    WorldRecord world;
    int32_t cell_count, slot_count;
    Cell* cells;
    Agent* agents;
    LineageBlock* chains[SLOT_COUNT];
    LineageBlock* deaths; // the first slot's chain of deaths
    Archive* archive;
    StatsTable* stats; // null for a file without a statistics table
    EventCounts pending;
};

void staged_free(Staged& s)
{
    world_arrays_free(s.cells, s.agents);
    auto free_chain = [](LineageBlock*& newest) {
        while (newest) {
            LineageBlock* next = newest->link;
            std::free(newest);
            newest = next;
        }
    };
    for (LineageBlock*& newest : s.chains) free_chain(newest);
    free_chain(s.deaths);
    archive_free(s.archive);
    std::free(s.stats);
    s.stats = nullptr;
    s.cells = nullptr;
    s.agents = nullptr;
    s.archive = nullptr;
}

// The world invariants that the passes, the pins and the info window rely
// on (sim/invariants.h), on the staged arrays.
bool check_world(In& r, const Staged& s)
{
    const WorldRecord& w = s.world;
    if (const char* f = world_fault(w.width, w.height, w.step, s.cells, s.agents)) fail(r, "%s", f);
    return !r.failed;
}

// The archive's invariants: count and cursor in range, entry states 12 or
// 13, nothing pending before the cursor, at most one selected entry and it
// is the one selected_entry names.
bool check_archive(In& r, const Staged& s)
{
    const Archive* ar = s.archive;
    const int32_t selected = s.world.selected_entry;
    if (!ar) {
        if (selected != -1) fail(r, "entry %d is selected, but there is no archive", selected);
        return !r.failed;
    }
    for (int32_t i = 0; i < ar->count; i++) {
        const ArchiveEntry& e = ar->entries[i];
        const int32_t st = e.agent.state;
        if (st != STATE_PENDING && st != STATE_CAPTURED) {
            fail(r, "archive entry %d has state %d, not 12 or 13", i, st);
            return false;
        }
        if (st == STATE_PENDING && i < ar->cursor) {
            fail(r, "archive entry %d is pending but before the cursor %d", i, ar->cursor);
            return false;
        }
        if (e.colour < 0 || e.colour > 15 || e.agent.pos > 3 || e.agent.fatep > 15) {
            fail(r, "archive entry %d has colour %d, sub-position %d, fate pointer %d", i, e.colour, e.agent.pos,
                 e.agent.fatep);
            return false;
        }
        if (e.selected != (i == selected ? 1 : 0)) {
            fail(r, "archive entry %d is marked %d, but entry %d is selected", i, e.selected, selected);
            return false;
        }
    }
    if (selected < -1 || selected >= ar->count) {
        fail(r, "entry %d is selected, but the archive has %d", selected, ar->count);
        return false;
    }
    return true;
}

bool read_world_section(In& r, Staged& s)
{
    WorldRecord& w = s.world;
    if (!in_section(r, "WRLD", WORLD_BYTES) || !in_record(r, w)) return false;
    if (w.width < 4 || w.width > 1024 || w.height < 4 || w.height > 1024) {
        fail(r, "the size %d x %d is outside 4 to 1024", w.width, w.height);
        return false;
    }
    if (w.step < 0) {
        fail(r, "the step %d is negative", w.step);
        return false;
    }
    if ((w.rng.x | w.rng.y | w.rng.z | w.rng.w) == 0) {
        fail(r, "the generator state is all zero");
        return false;
    }
    if (w.tag_colour < 0 || w.tag_colour > 15 || w.lineage_limit_mb <= 0 || (w.run_flags & ~RUN_RECORDING) != 0) {
        fail(r, "the tag colour %d, log limit %d or run flags %x are out of range", w.tag_colour, w.lineage_limit_mb,
             w.run_flags);
        return false;
    }
    s.cell_count = w.width * w.height;
    s.slot_count = s.cell_count * 8;
    return true;
}

// The fewest bytes of content a file of the given version holds for a world
// of cell_count cells: every section head, the world, its cells and
// records, an empty lineage log, no archive and an empty table.
uint64_t least_content(int32_t version, int32_t cell_count)
{
    const bool has_stats = version >= WORLD_FORMAT_STATS;
    const uint64_t heads = (has_stats ? 7 : 6) * SECTION_BYTES;
    const uint64_t chains = version >= WORLD_FORMAT_DEATHS   ? 2 * sizeof(uint64_t)
                            : version >= WORLD_FORMAT_BIRTHS ? sizeof(uint64_t)
                                                             : WORLD_CHAINS_OLD * sizeof(uint32_t);
    const uint64_t no_archive = sizeof(uint32_t);
    return heads + WORLD_BYTES + uint64_t(cell_count) * (CELL_BYTES + 8 * AGENT_BYTES) + chains + no_archive +
           (has_stats ? STATS_HEAD_BYTES : 0);
}

bool read_records(In& r, Staged& s, int32_t version)
{
    // The world is allocated only for records the file holds: a frame that
    // says it holds fewer bytes, or a file too short to hold that many even
    // at zstd's best ratio (a block of 128 KiB in 4 bytes), is refused first.
    const uint64_t need = least_content(version, s.cell_count);
    if (r.content < need || (r.packed > 0 && need / ZSTD_BEST_RATIO > r.packed)) {
        fail(r, "the file holds too little for a %d x %d world", s.world.width, s.world.height);
        return false;
    }
    // Zeroed, as the world build leaves them, so that copies of whole records
    // (the archive's captures) carry no stray bytes; their pages are taken
    // only as records are read into them.
    if (!world_arrays_alloc(s.cell_count, &s.cells, &s.agents)) {
        fail(r, "there is not enough memory for a %d x %d world", s.world.width, s.world.height);
        return false;
    }
    if (!in_section(r, "CELL", uint64_t(s.cell_count) * CELL_BYTES)) return false;
    for (int32_t c = 0; c < s.cell_count; c++)
        if (!in_record(r, s.cells[c])) return false;
    if (!in_section(r, "AGNT", uint64_t(s.slot_count) * AGENT_BYTES)) return false;
    Genome* genomes = genome_array(s.agents, s.slot_count);
    for (int32_t i = 0; i < s.slot_count; i++)
        if (!in_agent(r, i, s.agents[i], genomes[i])) return false;
    return true;
}

// The most blocks the lineage log may take on loading: the size limit in
// force (the file's own limit is its author's word, not the reader's), with
// room for the blocks a recording stopped at its limit may have started past
// it and for a block begun in each of `chains` chains.
int64_t lineage_blocks_allowed(int32_t chains)
{
    return ((int64_t(lineage_limit_mb) + LINEAGE_LIMIT_ROOM_MB) << 20) / int64_t(LINEAGE_BLOCK_BYTES) + chains;
}

// The log of a file of versions 1 and 2: WORLD_CHAINS_OLD chains, each a
// block count and its blocks, oldest first; they become the first slots'.
bool read_chains(In& r, Staged& s, uint64_t left)
{
    static_assert(WORLD_CHAINS_OLD <= SLOT_COUNT, "every chain of an old file has a slot");
    const int64_t limit_blocks = lineage_blocks_allowed(WORLD_CHAINS_OLD);
    int64_t total_blocks = 0;
    for (int slot = 0; slot < WORLD_CHAINS_OLD; slot++) {
        uint32_t blocks = 0;
        if (left < sizeof blocks) {
            length_mismatch(r, "LINE");
            return false;
        }
        if (!in_value(r, blocks)) return false;
        left -= sizeof blocks;
        if (blocks > uint32_t(LINEAGE_CHAIN_MAX)) {
            fail(r, "lineage chain %d claims %u blocks", slot, blocks);
            return false;
        }
        total_blocks += blocks;
        if (total_blocks > limit_blocks) {
            fail(r, "the lineage log is larger than the limit of %d MB (history max)", lineage_limit_mb);
            return false;
        }
        for (uint32_t k = 0; k < blocks; k++) {
            int32_t count = 0;
            if (left < sizeof count) {
                length_mismatch(r, "LINE");
                return false;
            }
            if (!in_value(r, count)) return false;
            left -= sizeof count;
            // A block is started for an entry, and only when the one before
            // is full: each holds at least one entry, each but the newest all.
            const int32_t least = k + 1 < blocks ? LINEAGE_BLOCK_ENTRIES : 1;
            if (count < least || count > LINEAGE_BLOCK_ENTRIES || left < uint64_t(count) * LINEAGE_ENTRY_BYTES) {
                fail(r, "a lineage block of chain %d holds %d entries", slot, count);
                return false;
            }
            LineageBlock* nb = static_cast<LineageBlock*>(std::malloc(sizeof(LineageBlock)));
            if (!nb) {
                fail(r, "there is not enough memory for the lineage log");
                return false;
            }
            nb->link = s.chains[slot];
            nb->count = count;
            s.chains[slot] = nb;
            for (int32_t j = 0; j < count; j++)
                if (!in_value(r, nb->entries[j])) return false;
            left -= uint64_t(count) * LINEAGE_ENTRY_BYTES;
        }
    }
    if (!r.failed && left != 0) length_mismatch(r, "LINE");
    return !r.failed;
}

// One list of the log of a file of version 3 on: a count and its entries,
// into the chain whose newest block is *newest, every block but the newest
// full, so that a save writes them back as they were. *allowed is how many
// entries the size limit still allows; the list takes its own from it.
// Deaths (`deaths` true) must not precede the birth they end and keep their
// last word 0.
bool read_list(In& r, LineageBlock** newest, uint64_t* left, uint64_t* allowed, bool deaths)
{
    uint64_t count = 0;
    if (*left < sizeof count) {
        length_mismatch(r, "LINE");
        return false;
    }
    if (!in_value(r, count)) return false;
    *left -= sizeof count;
    if (count > *left / LINEAGE_ENTRY_BYTES) {
        length_mismatch(r, "LINE");
        return false;
    }
    if (count > *allowed) {
        fail(r, "the lineage log is larger than the limit of %d MB (history max)", lineage_limit_mb);
        return false;
    }
    *allowed -= count;
    *left -= count * LINEAGE_ENTRY_BYTES;
    while (count > 0) {
        LineageBlock* nb = static_cast<LineageBlock*>(std::malloc(sizeof(LineageBlock)));
        if (!nb) {
            fail(r, "there is not enough memory for the lineage log");
            return false;
        }
        const int32_t n = int32_t(std::min<uint64_t>(count, uint64_t(LINEAGE_BLOCK_ENTRIES)));
        nb->link = *newest;
        nb->count = n;
        *newest = nb;
        for (int32_t j = 0; j < n; j++) {
            uint32_t* e = nb->entries[j];
            if (!in_value(r, nb->entries[j])) return false;
            if (deaths && (e[2] < e[1] || e[2] > uint32_t(INT32_MAX) || e[3] != 0)) {
                fail(r, "a lineage death of record %u born at step %u names step %u", e[0], e[1], e[2]);
                return false;
            }
        }
        count -= uint64_t(n);
    }
    return true;
}

// The log of a file of version 3 on: the births in birth order and, from
// version 4 on, the deaths in step order, each list a count and its entries.
// They fill the first slot's chains.
bool read_births(In& r, Staged& s, uint64_t left, int32_t version)
{
    uint64_t allowed = uint64_t(lineage_blocks_allowed(SLOT_COUNT)) * uint64_t(LINEAGE_BLOCK_ENTRIES);
    if (!read_list(r, &s.chains[0], &left, &allowed, false)) return false;
    if (version >= WORLD_FORMAT_DEATHS && !read_list(r, &s.deaths, &left, &allowed, true)) return false;
    if (left != 0) {
        length_mismatch(r, "LINE");
        return false;
    }
    return true;
}

bool read_lineage(In& r, Staged& s, int32_t version)
{
    uint64_t left = 0;
    if (!in_section_head(r, "LINE", &left)) return false;
    return version >= WORLD_FORMAT_BIRTHS ? read_births(r, s, left, version) : read_chains(r, s, left);
}

bool read_archive(In& r, Staged& s)
{
    uint64_t length = 0;
    uint32_t present = 0;
    if (!in_section_head(r, "ARCH", &length) || !in_value(r, present)) return false;
    if (present > 1) {
        fail(r, "the archive flag is %u", present);
        return false;
    }
    if (!present) {
        if (length != sizeof present) length_mismatch(r, "ARCH");
        return !r.failed;
    }
    s.archive = archive_create();
    if (!s.archive) {
        fail(r, "there is not enough memory for the archive");
        return false;
    }
    Archive& ar = *s.archive;
    if (!in_record(r, ar)) return false;
    if (ar.count < 0 || ar.count > ARCHIVE_CAPACITY || ar.cursor < 0 || ar.cursor > ar.count) {
        fail(r, "the archive has %d entries and its cursor at %d", ar.count, ar.cursor);
        return false;
    }
    return in_counted(r, "ARCH", length, ARCHIVE_HEAD_BYTES, ar.entries, ar.count);
}

// The samples of a file older than version 4 did not measure the
// diversity: theirs stays zero, unmeasured.
bool read_stats(In& r, Staged& s, int32_t version)
{
    uint64_t length = 0;
    if (!in_section_head(r, "STAT", &length)) return false;
    s.stats = static_cast<StatsTable*>(std::calloc(1, sizeof(StatsTable)));
    if (!s.stats) {
        fail(r, "there is not enough memory for the statistics table");
        return false;
    }
    StatsTable& t = *s.stats;
    if (!in_record(r, t) || !in_record(r, s.pending)) return false;
    if (t.count < 0 || t.count > STATS_SAMPLES_MAX || t.every < 0 || t.every > STATS_INTERVAL_MAX || t.interval < 0 ||
        t.interval > STATS_INTERVAL_MAX) {
        fail(r, "the statistics table has %d samples every %d (%d) steps", t.count, t.every, t.interval);
        return false;
    }
    if (version < WORLD_FORMAT_DIVERSITY) return in_counted(r, "STAT", length, STATS_HEAD_BYTES, t.samples, t.count);
    if (length != STATS_HEAD_BYTES + uint64_t(t.count) * (SAMPLE_BYTES + DIVERSITY_BYTES)) {
        length_mismatch(r, "STAT");
        return false;
    }
    for (int32_t i = 0; i < t.count; i++)
        if (!in_record(r, t.samples[i])) return false;
    for (int32_t i = 0; i < t.count; i++) {
        SampleDiversity& d = t.samples[i].diversity;
        if (!in_record(r, d)) return false;
        if ((d.measured != 0 && d.measured != 1) || d.genotypes < 0 || d.dominant_line < 0 ||
            d.dominant_line >= STATS_LINES) {
            fail(r, "statistics sample %d has a diversity no sample holds", i);
            return false;
        }
    }
    return true;
}

// Reads and checks the text header; fills version, seed, size and step.
bool read_header(In& r, int32_t* version, uint32_t* hseed, int32_t* hw, int32_t* hh, int32_t* hstep)
{
    char line[WORLD_HEADER_MAX];
    size_t used = 0;
    if (!header_line(r.f, line, sizeof line, &used) || std::strncmp(line, "morvane world ", 14) != 0) {
        fail(r, "this is not a world file");
        return false;
    }
    char* end = nullptr;
    const long v = std::strtol(line + 14, &end, 10);
    if (end == line + 14 || *end || v < 0 || v > 1000000) {
        fail(r, "this is not a world file");
        return false;
    }
    *version = int32_t(v);
    if (v > WORLD_FORMAT_VERSION) {
        fail(r, "the file has format version %ld, newer than this program's %d", v, WORLD_FORMAT_VERSION);
        return false;
    }
    if (v < WORLD_FORMAT_OLDEST) {
        fail(r, "the file has format version %ld, older than any this program reads", v);
        return false;
    }
    char l2[WORLD_HEADER_MAX], l3[WORLD_HEADER_MAX], l4[WORLD_HEADER_MAX], l5[WORLD_HEADER_MAX];
    char tail;
    if (!header_line(r.f, l2, sizeof l2, &used) || !header_line(r.f, l3, sizeof l3, &used) ||
        !header_line(r.f, l4, sizeof l4, &used) || !header_line(r.f, l5, sizeof l5, &used) ||
        std::sscanf(l2, "seed %8x%c", hseed, &tail) != 1 || std::sscanf(l3, "size %d %d%c", hw, hh, &tail) != 2 ||
        std::sscanf(l4, "step %d%c", hstep, &tail) != 1 || l5[0] != 0) {
        fail(r, "the header is damaged");
        return false;
    }
    return true;
}

// Makes the staged world the running one. Nothing here can fail once the
// row locks are in place.
bool adopt(Staged& s)
{
    const WorldRecord& rec = s.world;
    if (!world_adopt(rec.width, rec.height, s.cells, s.agents)) return false;
    s.cells = nullptr;
    s.agents = nullptr;
    seed = rec.seed;
    rng = rec.rng;
    ctx.step = rec.step;
    ctx.next_step = rec.step + 1;
    ctx.step_word = rec.step_word;
    ctx.run_flags = rec.run_flags;
    ctx.steps_remaining = rec.steps_remaining;
    lineage_limit_mb = rec.lineage_limit_mb;
    tag_colour = rec.tag_colour;
    lineage_erase();
    for (int slot = 0; slot < SLOT_COUNT; slot++) {
        worker_slots[slot].lineage = s.chains[slot];
        s.chains[slot] = nullptr;
    }
    worker_slots[0].deaths = s.deaths;
    s.deaths = nullptr;
    lineage_adopt_blocks();
    archive_free(ctx.archive);
    ctx.archive = s.archive;
    s.archive = nullptr;
    ctx.selected_entry = rec.selected_entry;
    if (s.stats) {
        const uint32_t serial = stats_table.serial;
        std::memcpy(static_cast<void*>(&stats_table), s.stats, sizeof stats_table);
        stats_table.serial = serial + 1; // what shows the table draws it anew
        stats_table.resumed = 1;
        set_slot_events(s.pending);
    } else {
        stats_clear(); // a file without a table: a new one from the loaded step
    }
    // The passes find their work through the calendar of due steps, which
    // the loaded cells' due words now decide.
    rebuild_schedule();
    ctx.redraw_flags |= REDRAW_NEEDED;
    return true;
}

} // namespace

// Reads and checks a world file from f; makes it the running world, or,
// with `keep`, hands its arrays there instead and touches nothing else.
static bool world_read_to(FILE* f, char* reason, WorldArrays* keep)
{
    reason[0] = 0;
    In r{f, nullptr, {}, {}, {nullptr, 0, 0}, 0, 0, false, false, reason, false, 0, 0};
    Staged s = {};
    int32_t version = 0, hw = 0, hh = 0, hstep = 0;
    uint32_t hseed = 0;
    bool ok = false;
    if (read_header(r, &version, &hseed, &hw, &hh, &hstep)) {
        r.z = ZSTD_createDCtx();
        r.zin.resize(ZSTD_DStreamInSize());
        r.out.resize(ZSTD_DStreamOutSize());
        r.ib.src = r.zin.data();
        struct stat st;
        const long at = std::ftell(f);
        if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && at >= 0 && st.st_size > at)
            r.packed = uint64_t(st.st_size - at);
        const WorldRecord& w = s.world;
        if (!r.z) fail(r, "there is not enough memory to read it");
        else if (in_frame_head(r) && read_world_section(r, s)) {
            if (w.seed != hseed || w.width != hw || w.height != hh || w.step != hstep)
                fail(r, "the header does not match the records");
            else if (read_records(r, s, version) && read_lineage(r, s, version) && read_archive(r, s) &&
                     (version < WORLD_FORMAT_STATS || read_stats(r, s, version)) && in_section(r, "END.", 0)) {
                // The end of the frame proves the checksum; nothing may follow.
                if (r.pos != r.len || in_fill(r)) fail(r, "there is more content than the records");
                else if (!r.failed && (r.ib.pos != r.ib.size || std::fgetc(f) != EOF))
                    fail(r, "there is data after the end of the records");
                else if (!r.failed && check_world(r, s) && check_archive(r, s)) ok = true;
            }
        }
    }
    if (ok && keep) {
        *keep = {s.world.width, s.world.height, s.cells, s.agents};
        s.cells = nullptr;
        s.agents = nullptr;
    } else if (ok && !adopt(s)) {
        fail(r, "there is not enough memory for the row locks");
        ok = false;
    }
    staged_free(s);
    if (r.z) ZSTD_freeDCtx(r.z);
    return ok;
}

bool world_read(FILE* f, char* reason) { return world_read_to(f, reason, nullptr); }

// Opens path and reads it with world_read_to.
static bool world_load_to(const char* path, char* reason, WorldArrays* keep)
{
    // What is not a regular file (a pipe, a device, a directory) could block
    // or never end: it is refused before it is opened, and again after, in
    // case the name was replaced in between. The open does not wait, so that
    // not even such a replacement can block the program.
    struct stat st;
    if (stat(path, &st) != 0) {
        std::snprintf(reason, WORLD_REASON_MAX, "%s", std::strerror(errno));
        return false;
    }
    const int fd = S_ISREG(st.st_mode) ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0 && S_ISREG(st.st_mode)) {
        std::snprintf(reason, WORLD_REASON_MAX, "%s", std::strerror(errno));
        return false;
    }
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::snprintf(reason, WORLD_REASON_MAX, "not a regular file");
        if (fd >= 0) close(fd);
        return false;
    }
    FILE* f = fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0 ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        std::snprintf(reason, WORLD_REASON_MAX, "%s", std::strerror(errno));
        close(fd);
        return false;
    }
    static char buffer[1 << 16];
    std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
    const bool ok = world_read_to(f, reason, keep);
    std::fclose(f);
    if (ok && !keep) {
        world_origin.changes++;
        world_origin.loaded = true;
        world_origin.step = ctx.step;
        std::snprintf(world_origin.path, sizeof world_origin.path, "%s", path);
    }
    return ok;
}

bool world_load(const char* path, char* reason) { return world_load_to(path, reason, nullptr); }

bool world_file_arrays(const char* path, WorldArrays* out, char* reason)
{
    *out = {};
    return world_load_to(path, reason, out);
}
