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

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/ancestry.h"
#include "archive/archive.h"
#include "base/file_write.h"
#include "console/shell_ops.h"
#include "sim/invariants.h"
#include "sim/sim.h"
#include "sim/stats.h"
#include "workers/workers.h"

namespace {

constexpr int32_t ZSTD_LEVEL = 3;                // zstd's default: a third smaller than 1 at 3/4 its speed
constexpr size_t STREAM_CHUNK = 1 << 17;         // bytes handed to zstd at a time
constexpr size_t CELL_BYTES = 128;               // one encoded cell
constexpr size_t AGENT_BYTES = 416;              // one encoded agent record
constexpr size_t ENTRY_BYTES = AGENT_BYTES + 16; // one encoded archive entry
constexpr size_t WORLD_BYTES = 64;               // the WRLD section
constexpr size_t SAMPLE_BYTES = 192;             // one encoded statistics sample
constexpr size_t STATS_HEAD_BYTES = 88;          // the STAT section before its samples
constexpr int32_t LINEAGE_CHAIN_MAX = 1 << 20;   // blocks per chain a file may claim
constexpr int32_t LINEAGE_LIMIT_ROOM_MB = 16;    // how far past the limit a stopped recording may reach
constexpr uint64_t ZSTD_BEST_RATIO = 32768;      // most content zstd makes of one compressed byte

// ---- field encoding ------------------------------------------------------

// Writes fields little-endian at a moving position.
struct Enc {
    uint8_t* p;
    void u8(uint8_t v) { *p++ = v; }
    void u16(uint16_t v)
    {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p += 2;
    }
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
        p += 4;
    }
    void i32(int32_t v) { u32(uint32_t(v)); }
    void u64(uint64_t v)
    {
        for (int i = 0; i < 8; i++) p[i] = uint8_t(v >> (8 * i));
        p += 8;
    }
    void f32(float v)
    {
        uint32_t b;
        std::memcpy(&b, &v, 4);
        u32(b);
    }
    void f64(double v)
    {
        uint64_t b;
        std::memcpy(&b, &v, 8);
        u64(b);
    }
    void bytes(const uint8_t* b, size_t n)
    {
        std::memcpy(p, b, n);
        p += n;
    }
};

// Reads fields little-endian at a moving position.
struct Dec {
    const uint8_t* p;
    uint8_t u8() { return *p++; }
    uint16_t u16()
    {
        uint16_t v = uint16_t(p[0] | (p[1] << 8));
        p += 2;
        return v;
    }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v |= uint32_t(p[i]) << (8 * i);
        p += 4;
        return v;
    }
    int32_t i32() { return int32_t(u32()); }
    uint64_t u64()
    {
        uint64_t v = 0;
        for (int i = 0; i < 8; i++) v |= uint64_t(p[i]) << (8 * i);
        p += 8;
        return v;
    }
    float f32()
    {
        uint32_t b = u32();
        float v;
        std::memcpy(&v, &b, 4);
        return v;
    }
    double f64()
    {
        uint64_t b = u64();
        double v;
        std::memcpy(&v, &b, 8);
        return v;
    }
    void bytes(uint8_t* b, size_t n)
    {
        std::memcpy(b, p, n);
        p += n;
    }
};

void put_cell(Enc& e, const Cell& c)
{
    for (int k = 0; k < 4; k++) e.i32(c.settled_due[k]);
    for (int k = 0; k < 4; k++) e.i32(c.mobile_due[k]);
    for (int k = 0; k < 4; k++) e.i32(c.battle_due[k]);
    for (int k = 0; k < 4; k++) e.i32(c.settled[k]);
    for (int k = 0; k < 4; k++) e.i32(c.mobile[k]);
    for (int k = 0; k < 4; k++) e.i32(c.neighbour[k]);
    e.f32(c.x);
    e.f32(c.y);
    e.f64(c.stock);
    e.f64(c.flv);
    e.f64(c.poi);
}

void get_cell(Dec& d, Cell& c)
{
    for (int k = 0; k < 4; k++) c.settled_due[k] = d.i32();
    for (int k = 0; k < 4; k++) c.mobile_due[k] = d.i32();
    for (int k = 0; k < 4; k++) c.battle_due[k] = d.i32();
    for (int k = 0; k < 4; k++) c.settled[k] = d.i32();
    for (int k = 0; k < 4; k++) c.mobile[k] = d.i32();
    for (int k = 0; k < 4; k++) c.neighbour[k] = d.i32();
    c.x = d.f32();
    c.y = d.f32();
    c.stock = d.f64();
    c.flv = d.f64();
    c.poi = d.f64();
}

void put_agent(Enc& e, const Agent& a)
{
    e.u32(a.id);
    e.u32(a.epoch);
    e.i32(a.cid);
    e.i32(a.pos);
    e.i32(a.gn);
    e.u32(a.set);
    e.i32(a.state);
    e.i32(a.battle);
    e.u8(a.search_dir);
    e.u8(a.search_sub);
    e.u16(a.pc);
    e.u32(a.foe_id);
    e.u32(a.foe_epoch);
    e.i32(a.mem);
    e.i32(a.bp);
    e.f64(a.msp);
    e.f64(a.life);
    e.f64(a.sp);
    e.f64(a.col);
    e.f64(a.poit);
    e.i32(a.level);
    e.i32(a.learn);
    e.i32(a.mlife);
    for (int k = 0; k < 4; k++) e.i32(a.nst[k]);
    for (int k = 0; k < 4; k++) e.i32(a.bst[k]);
    e.bytes(a.fate, sizeof a.fate);
    e.bytes(a.gene, sizeof a.gene);
    e.i32(a.fatep);
    e.u32(a.lag);
}

void get_agent(Dec& d, Agent& a)
{
    a.id = d.u32();
    a.epoch = d.u32();
    a.cid = d.i32();
    a.pos = d.i32();
    a.gn = d.i32();
    a.set = d.u32();
    a.state = d.i32();
    a.battle = d.i32();
    a.search_dir = d.u8();
    a.search_sub = d.u8();
    a.pc = d.u16();
    a.foe_id = d.u32();
    a.foe_epoch = d.u32();
    a.mem = d.i32();
    a.bp = d.i32();
    a.msp = d.f64();
    a.life = d.f64();
    a.sp = d.f64();
    a.col = d.f64();
    a.poit = d.f64();
    a.level = d.i32();
    a.learn = d.i32();
    a.mlife = d.i32();
    for (int k = 0; k < 4; k++) a.nst[k] = d.i32();
    for (int k = 0; k < 4; k++) a.bst[k] = d.i32();
    d.bytes(a.fate, sizeof a.fate);
    d.bytes(a.gene, sizeof a.gene);
    a.fatep = d.i32();
    a.lag = d.u32();
}

void put_sample(Enc& e, const StatsSample& m)
{
    e.i32(m.step);
    e.i32(m.settled);
    e.i32(m.mobile);
    e.i32(m.species);
    e.u64(uint64_t(m.births));
    e.u64(uint64_t(m.deaths));
    e.u64(uint64_t(m.fights));
    e.u64(uint64_t(m.moves_in));
    for (int k = 0; k < STATS_LINES; k++) e.i32(m.line[k]);
    e.f64(m.mean_hp);
    e.f64(m.mean_atk);
    e.f64(m.mean_def);
    e.f64(m.mean_agi);
    e.f64(m.mean_life);
    e.f64(m.mean_harvest);
    e.f64(m.mean_poison);
    e.f64(m.mean_child_cost);
    e.f64(m.mean_generation);
    e.i32(m.max_generation);
    e.i32(0);
}

void get_sample(Dec& d, StatsSample& m)
{
    m.step = d.i32();
    m.settled = d.i32();
    m.mobile = d.i32();
    m.species = d.i32();
    m.births = int64_t(d.u64());
    m.deaths = int64_t(d.u64());
    m.fights = int64_t(d.u64());
    m.moves_in = int64_t(d.u64());
    for (int k = 0; k < STATS_LINES; k++) m.line[k] = d.i32();
    m.mean_hp = d.f64();
    m.mean_atk = d.f64();
    m.mean_def = d.f64();
    m.mean_agi = d.f64();
    m.mean_life = d.f64();
    m.mean_harvest = d.f64();
    m.mean_poison = d.f64();
    m.mean_child_cost = d.f64();
    m.mean_generation = d.f64();
    m.max_generation = d.i32();
    m.reserved = 0;
    d.i32();
}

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
Enc out_room(Out& o, size_t bytes)
{
    if (o.n + bytes > o.buf.size()) out_flush(o, false);
    return Enc{o.buf.data() + o.n};
}

void out_section(Out& o, const char tag[4], uint64_t length)
{
    Enc e = out_room(o, 12);
    e.bytes(reinterpret_cast<const uint8_t*>(tag), 4);
    e.u64(length);
    o.n += 12;
}

uint64_t lineage_section_bytes()
{
    uint64_t n = 0;
    for (int s = 0; s < SLOT_COUNT; s++) {
        n += 4;
        for (const LineageBlock* b = worker_slots[s].lineage; b; b = b->link)
            if (lineage_block_current(b)) n += 4 + uint64_t(b->count) * 16;
    }
    return n;
}

// One slot's chain, oldest block first (the chain links newest first): the
// blocks of the running world, as the file holds that world alone.
void out_chain(Out& o, const LineageBlock* newest)
{
    std::vector<const LineageBlock*> blocks;
    for (const LineageBlock* b = newest; b; b = b->link)
        if (lineage_block_current(b)) blocks.push_back(b);
    Enc e = out_room(o, 4);
    e.u32(uint32_t(blocks.size()));
    o.n += 4;
    for (size_t i = blocks.size(); i-- > 0;) {
        const LineageBlock* b = blocks[i];
        e = out_room(o, 4);
        e.i32(b->count);
        o.n += 4;
        for (int32_t j = 0; j < b->count; j++) {
            e = out_room(o, 16);
            for (int k = 0; k < 4; k++) e.u32(b->entries[j][k]);
            o.n += 16;
        }
    }
}

} // namespace

bool world_write(FILE* f)
{
    char header[WORLD_HEADER_MAX];
    const int hn = std::snprintf(header, sizeof header, "morvane world %d\nseed %08x\nsize %d %d\nstep %d\n\n",
                                 WORLD_FORMAT_VERSION, seed, ctx.width, ctx.height, ctx.step);
    if (std::fwrite(header, 1, size_t(hn), f) != size_t(hn)) return false;

    const Archive* ar = ctx.archive;
    const uint64_t cells = uint64_t(ctx.cell_count) * CELL_BYTES;
    const uint64_t agents = uint64_t(ctx.slot_count) * AGENT_BYTES;
    const uint64_t lineage = lineage_section_bytes();
    const uint64_t archive = 4 + (ar ? 8 + uint64_t(ar->count) * ENTRY_BYTES : 0);
    const StatsTable& st = stats_table;
    const uint64_t stats = STATS_HEAD_BYTES + uint64_t(st.count) * SAMPLE_BYTES;
    const uint64_t total = 6 * 12 + WORLD_BYTES + cells + agents + lineage + archive + stats + 12;

    Out o{f,   ZSTD_createCCtx(), std::vector<uint8_t>(STREAM_CHUNK), std::vector<uint8_t>(ZSTD_CStreamOutSize()), 0,
          true};
    if (!o.z) return false;
    ZSTD_CCtx_setParameter(o.z, ZSTD_c_compressionLevel, ZSTD_LEVEL);
    ZSTD_CCtx_setParameter(o.z, ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setPledgedSrcSize(o.z, total);

    out_section(o, "WRLD", WORLD_BYTES);
    Enc e = out_room(o, WORLD_BYTES);
    uint8_t* start = e.p;
    e.i32(ctx.width);
    e.i32(ctx.height);
    e.u32(seed);
    e.u32(rng.x);
    e.u32(rng.y);
    e.u32(rng.z);
    e.u32(rng.w);
    e.i32(ctx.step);
    e.u32(ctx.step_word);
    e.u32(ctx.run_flags);
    e.i32(ctx.steps_remaining);
    e.i32(lineage_limit_mb);
    e.i32(ctx.selected_entry);
    e.i32(tag_colour);
    while (e.p < start + WORLD_BYTES) e.u8(0); // room for fields of later versions
    o.n += WORLD_BYTES;

    out_section(o, "CELL", cells);
    for (int32_t c = 0; c < ctx.cell_count; c++) {
        e = out_room(o, CELL_BYTES);
        put_cell(e, ctx.cells[c]);
        o.n += CELL_BYTES;
    }
    out_section(o, "AGNT", agents);
    for (int32_t i = 0; i < ctx.slot_count; i++) {
        e = out_room(o, AGENT_BYTES);
        put_agent(e, ctx.agents[i]);
        o.n += AGENT_BYTES;
    }
    out_section(o, "LINE", lineage);
    for (int s = 0; s < SLOT_COUNT; s++) out_chain(o, worker_slots[s].lineage);
    out_section(o, "ARCH", archive);
    e = out_room(o, 12);
    e.u32(ar ? 1 : 0);
    o.n += 4;
    if (ar) {
        e.i32(ar->count);
        e.i32(ar->cursor);
        o.n += 8;
        for (int32_t i = 0; i < ar->count; i++) {
            const ArchiveEntry& en = ar->entries[i];
            e = out_room(o, ENTRY_BYTES);
            put_agent(e, en.agent);
            e.i32(en.colour);
            e.i32(en.selected);
            e.u32(en.parent_id);
            e.u32(en.parent_epoch);
            o.n += ENTRY_BYTES;
        }
    }
    out_section(o, "STAT", stats);
    e = out_room(o, STATS_HEAD_BYTES);
    e.i32(st.count);
    e.i32(st.every);
    e.i32(st.interval);
    e.i32(0);
    e.u64(uint64_t(st.next_step));
    e.u64(uint64_t(st.carry_births));
    e.u64(uint64_t(st.carry_deaths));
    e.u64(uint64_t(st.carry_fights));
    e.u64(uint64_t(st.carry_moves_in));
    const EventCounts pending = slot_event_sum();
    e.u64(pending.births);
    e.u64(pending.deaths);
    e.u64(pending.fights);
    e.u64(pending.moves_in);
    o.n += STATS_HEAD_BYTES;
    for (int32_t i = 0; i < st.count; i++) {
        e = out_room(o, SAMPLE_BYTES);
        put_sample(e, st.samples[i]);
        o.n += SAMPLE_BYTES;
    }
    out_section(o, "END.", 0);
    out_flush(o, true);
    ZSTD_freeCCtx(o.z);
    return o.ok;
}

int32_t world_save(const char* path)
{
    FileWrite w;
    if (int32_t err = file_write_begin(&w, path)) return err;
    if (!world_write(w.f) && w.err == 0) w.err = EIO;
    return file_write_commit(&w);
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

// Reads a section head and checks its tag and length.
bool in_section(In& r, const char tag[4], uint64_t length)
{
    uint8_t h[12];
    if (!in_read(r, h, sizeof h)) return false;
    Dec d{h + 4};
    if (std::memcmp(h, tag, 4) != 0) {
        fail(r, "section %.4s is missing", tag);
        return false;
    }
    const uint64_t got = d.u64();
    if (got != length) {
        fail(r, "section %.4s has %llu bytes, not %llu", tag, (unsigned long long)got, (unsigned long long)length);
        return false;
    }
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
    int32_t width, height, cell_count, slot_count;
    uint32_t seed;
    Rng rng;
    int32_t step;
    uint32_t step_word, run_flags;
    int32_t steps_remaining, lineage_limit_mb, selected_entry, tag_colour;
    Cell* cells;
    Agent* agents;
    LineageBlock* chains[SLOT_COUNT];
    Archive* archive;
    StatsTable* stats; // null for a file of version 1, which has none
    EventCounts pending;
};

void staged_free(Staged& s)
{
    world_arrays_free(s.cells, s.agents);
    for (LineageBlock*& newest : s.chains) {
        while (newest) {
            LineageBlock* next = newest->link;
            std::free(newest);
            newest = next;
        }
    }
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
    if (const char* f = world_fault(s.width, s.height, s.step, s.cells, s.agents)) fail(r, "%s", f);
    return !r.failed;
}

// The archive's invariants: count and cursor in range, entry states 12 or
// 13, nothing pending before the cursor, at most one selected entry and it
// is the one selected_entry names.
bool check_archive(In& r, const Staged& s)
{
    const Archive* ar = s.archive;
    if (!ar) {
        if (s.selected_entry != -1) fail(r, "entry %d is selected, but there is no archive", s.selected_entry);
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
        if (e.colour < 0 || e.colour > 15 || e.agent.pos < 0 || e.agent.pos > 3 || e.agent.fatep < 0 ||
            e.agent.fatep > 15) {
            fail(r, "archive entry %d has colour %d, sub-position %d, fate pointer %d", i, e.colour, e.agent.pos,
                 e.agent.fatep);
            return false;
        }
        if (e.selected != (i == s.selected_entry ? 1 : 0)) {
            fail(r, "archive entry %d is marked %d, but entry %d is selected", i, e.selected, s.selected_entry);
            return false;
        }
    }
    if (s.selected_entry < -1 || s.selected_entry >= ar->count) {
        fail(r, "entry %d is selected, but the archive has %d", s.selected_entry, ar->count);
        return false;
    }
    return true;
}

bool read_world_section(In& r, Staged& s)
{
    uint8_t b[WORLD_BYTES];
    if (!in_section(r, "WRLD", WORLD_BYTES) || !in_read(r, b, sizeof b)) return false;
    Dec d{b};
    s.width = d.i32();
    s.height = d.i32();
    s.seed = d.u32();
    s.rng.x = d.u32();
    s.rng.y = d.u32();
    s.rng.z = d.u32();
    s.rng.w = d.u32();
    s.step = d.i32();
    s.step_word = d.u32();
    s.run_flags = d.u32();
    s.steps_remaining = d.i32();
    s.lineage_limit_mb = d.i32();
    s.selected_entry = d.i32();
    s.tag_colour = d.i32();
    if (s.width < 4 || s.width > 1024 || s.height < 4 || s.height > 1024) {
        fail(r, "the size %d x %d is outside 4 to 1024", s.width, s.height);
        return false;
    }
    if (s.step < 0) {
        fail(r, "the step %d is negative", s.step);
        return false;
    }
    if ((s.rng.x | s.rng.y | s.rng.z | s.rng.w) == 0) {
        fail(r, "the generator state is all zero");
        return false;
    }
    if (s.tag_colour < 0 || s.tag_colour > 15 || s.lineage_limit_mb <= 0 || (s.run_flags & ~RUN_RECORDING) != 0) {
        fail(r, "the tag colour %d, log limit %d or run flags %x are out of range", s.tag_colour, s.lineage_limit_mb,
             s.run_flags);
        return false;
    }
    s.cell_count = s.width * s.height;
    s.slot_count = s.cell_count * 8;
    return true;
}

// The fewest bytes of content a file of the given version holds for a world
// of cell_count cells: every section head, the world, its cells and
// records, four empty lineage chains, no archive and an empty table.
uint64_t least_content(int32_t version, int32_t cell_count)
{
    const uint64_t heads = (version < 2 ? 6 : 7) * uint64_t(12);
    const uint64_t stats = version < 2 ? 0 : STATS_HEAD_BYTES;
    return heads + WORLD_BYTES + uint64_t(cell_count) * (CELL_BYTES + 8 * AGENT_BYTES) + 4 * SLOT_COUNT + 4 + stats;
}

bool read_records(In& r, Staged& s, int32_t version)
{
    // The world is allocated only for records the file holds: a frame that
    // says it holds fewer bytes, or a file too short to hold that many even
    // at zstd's best ratio (a block of 128 KiB in 4 bytes), is refused first.
    const uint64_t need = least_content(version, s.cell_count);
    if (r.content < need || (r.packed > 0 && need / ZSTD_BEST_RATIO > r.packed)) {
        fail(r, "the file holds too little for a %d x %d world", s.width, s.height);
        return false;
    }
    // Zeroed, as the world build leaves them, so that copies of whole records
    // (the archive's captures) carry no stray bytes; their pages are taken
    // only as records are read into them.
    if (!world_arrays_alloc(s.cell_count, &s.cells, &s.agents)) {
        fail(r, "there is not enough memory for a %d x %d world", s.width, s.height);
        return false;
    }
    if (!in_section(r, "CELL", uint64_t(s.cell_count) * CELL_BYTES)) return false;
    uint8_t b[ENTRY_BYTES];
    for (int32_t c = 0; c < s.cell_count; c++) {
        if (!in_read(r, b, CELL_BYTES)) return false;
        Dec d{b};
        get_cell(d, s.cells[c]);
    }
    if (!in_section(r, "AGNT", uint64_t(s.slot_count) * AGENT_BYTES)) return false;
    for (int32_t i = 0; i < s.slot_count; i++) {
        if (!in_read(r, b, AGENT_BYTES)) return false;
        Dec d{b};
        get_agent(d, s.agents[i]);
    }
    return true;
}

bool read_lineage(In& r, Staged& s)
{
    uint8_t h[12];
    if (!in_read(r, h, sizeof h) || std::memcmp(h, "LINE", 4) != 0) {
        fail(r, "section LINE is missing");
        return false;
    }
    uint64_t left = Dec{h + 4}.u64();
    // The log is held to the size limit in force (the file's own limit is
    // its author's word, not the reader's), with room for the blocks a
    // recording stopped at its limit may have started past it.
    const int64_t limit_blocks =
        ((int64_t(lineage_limit_mb) + LINEAGE_LIMIT_ROOM_MB) << 20) / int64_t(LINEAGE_BLOCK_BYTES) + SLOT_COUNT;
    int64_t total_blocks = 0;
    for (int slot = 0; slot < SLOT_COUNT; slot++) {
        uint8_t b[16];
        if (left < 4) {
            fail(r, "section LINE does not match its length");
            return false;
        }
        if (!in_read(r, b, 4)) return false;
        left -= 4;
        const uint32_t blocks = Dec{b}.u32();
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
            if (left < 4) {
                fail(r, "section LINE does not match its length");
                return false;
            }
            if (!in_read(r, b, 4)) return false;
            left -= 4;
            // A block is started for an entry, and only when the one before
            // is full: each holds at least one entry, each but the newest all.
            const int32_t count = Dec{b}.i32();
            const int32_t least = k + 1 < blocks ? LINEAGE_BLOCK_ENTRIES : 1;
            if (count < least || count > LINEAGE_BLOCK_ENTRIES || left < uint64_t(count) * 16) {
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
            for (int32_t j = 0; j < count; j++) {
                if (!in_read(r, b, 16)) return false;
                Dec d{b};
                for (int e = 0; e < 4; e++) nb->entries[j][e] = d.u32();
            }
            left -= uint64_t(count) * 16;
        }
    }
    if (!r.failed && left != 0) fail(r, "section LINE does not match its length");
    return !r.failed;
}

bool read_archive(In& r, Staged& s)
{
    uint8_t h[12];
    if (!in_read(r, h, sizeof h) || std::memcmp(h, "ARCH", 4) != 0) {
        fail(r, "section ARCH is missing");
        return false;
    }
    const uint64_t length = Dec{h + 4}.u64();
    uint8_t b[ENTRY_BYTES];
    if (!in_read(r, b, 4)) return false;
    const uint32_t present = Dec{b}.u32();
    if (present > 1) {
        fail(r, "the archive flag is %u", present);
        return false;
    }
    if (!present) {
        if (length != 4) fail(r, "section ARCH does not match its length");
        return !r.failed;
    }
    if (!in_read(r, b, 8)) return false;
    Dec d{b};
    const int32_t count = d.i32(), cursor = d.i32();
    if (count < 0 || count > ARCHIVE_CAPACITY || cursor < 0 || cursor > count) {
        fail(r, "the archive has %d entries and its cursor at %d", count, cursor);
        return false;
    }
    if (length != 12 + uint64_t(count) * ENTRY_BYTES) {
        fail(r, "section ARCH does not match its length");
        return false;
    }
    s.archive = archive_create();
    if (!s.archive) {
        fail(r, "there is not enough memory for the archive");
        return false;
    }
    s.archive->count = count;
    s.archive->cursor = cursor;
    for (int32_t i = 0; i < count; i++) {
        if (!in_read(r, b, ENTRY_BYTES)) return false;
        Dec e{b};
        ArchiveEntry& en = s.archive->entries[i];
        get_agent(e, en.agent);
        en.colour = e.i32();
        en.selected = e.i32();
        en.parent_id = e.u32();
        en.parent_epoch = e.u32();
    }
    return true;
}

bool read_stats(In& r, Staged& s)
{
    uint8_t b[STATS_HEAD_BYTES];
    if (!in_read(r, b, 12) || std::memcmp(b, "STAT", 4) != 0) {
        fail(r, "section STAT is missing");
        return false;
    }
    const uint64_t length = Dec{b + 4}.u64();
    if (!in_read(r, b, STATS_HEAD_BYTES)) return false;
    Dec d{b};
    const int32_t count = d.i32(), every = d.i32(), interval = d.i32();
    d.i32();
    if (count < 0 || count > STATS_SAMPLES_MAX || every < 0 || every > STATS_INTERVAL_MAX || interval < 0 ||
        interval > STATS_INTERVAL_MAX) {
        fail(r, "the statistics table has %d samples every %d (%d) steps", count, every, interval);
        return false;
    }
    if (length != STATS_HEAD_BYTES + uint64_t(count) * SAMPLE_BYTES) {
        fail(r, "section STAT does not match its length");
        return false;
    }
    s.stats = static_cast<StatsTable*>(std::calloc(1, sizeof(StatsTable)));
    if (!s.stats) {
        fail(r, "there is not enough memory for the statistics table");
        return false;
    }
    StatsTable& t = *s.stats;
    t.count = count;
    t.every = every;
    t.interval = interval;
    t.next_step = int64_t(d.u64());
    t.carry_births = int64_t(d.u64());
    t.carry_deaths = int64_t(d.u64());
    t.carry_fights = int64_t(d.u64());
    t.carry_moves_in = int64_t(d.u64());
    s.pending.births = d.u64();
    s.pending.deaths = d.u64();
    s.pending.fights = d.u64();
    s.pending.moves_in = d.u64();
    uint8_t m[SAMPLE_BYTES];
    for (int32_t i = 0; i < count; i++) {
        if (!in_read(r, m, SAMPLE_BYTES)) return false;
        Dec sd{m};
        get_sample(sd, t.samples[i]);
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
    const bool resized = s.width != ctx.width || s.height != ctx.height;
    if (!world_adopt(s.width, s.height, s.cells, s.agents)) return false;
    s.cells = nullptr;
    s.agents = nullptr;
    seed = s.seed;
    rng = s.rng;
    ctx.step = s.step;
    ctx.next_step = s.step + 1;
    ctx.step_word = s.step_word;
    ctx.run_flags = s.run_flags;
    ctx.steps_remaining = s.steps_remaining;
    lineage_limit_mb = s.lineage_limit_mb;
    tag_colour = s.tag_colour;
    lineage_erase();
    for (int slot = 0; slot < SLOT_COUNT; slot++) {
        worker_slots[slot].lineage = s.chains[slot];
        s.chains[slot] = nullptr;
    }
    lineage_adopt_blocks();
    archive_free(ctx.archive);
    ctx.archive = s.archive;
    s.archive = nullptr;
    ctx.selected_entry = s.selected_entry;
    if (s.stats) {
        const uint32_t serial = stats_table.serial;
        std::memcpy(static_cast<void*>(&stats_table), s.stats, sizeof stats_table);
        stats_table.serial = serial + 1; // what shows the table draws it anew
        stats_table.resumed = 1;
        set_slot_events(s.pending);
    } else {
        stats_clear(); // a file without a table: a new one from the loaded step
    }
    // The last pick named a record of the old world.
    ctx.view_flags &= ~VIEW_PICK_VALID;
    ctx.hover_agent = 0;
    if (resized) camera_reset(0);
    // The passes find their work through the calendar of due steps, which
    // the loaded cells' due words now decide.
    rebuild_schedule();
    ctx.redraw_flags |= REDRAW_NEEDED;
    return true;
}

} // namespace

bool world_read(FILE* f, char* reason)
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
        if (!r.z) fail(r, "there is not enough memory to read it");
        else if (in_frame_head(r) && read_world_section(r, s)) {
            if (s.seed != hseed || s.width != hw || s.height != hh || s.step != hstep)
                fail(r, "the header does not match the records");
            else if (read_records(r, s, version) && read_lineage(r, s) && read_archive(r, s) &&
                     (version < 2 || read_stats(r, s)) && in_section(r, "END.", 0)) {
                // The end of the frame proves the checksum; nothing may follow.
                if (r.pos != r.len || in_fill(r)) fail(r, "there is more content than the records");
                else if (!r.failed && (r.ib.pos != r.ib.size || std::fgetc(f) != EOF))
                    fail(r, "there is data after the end of the records");
                else if (!r.failed && check_world(r, s) && check_archive(r, s)) ok = true;
            }
        }
    }
    if (ok && !adopt(s)) {
        fail(r, "there is not enough memory for the row locks");
        ok = false;
    }
    staged_free(s);
    if (r.z) ZSTD_freeDCtx(r.z);
    return ok;
}

bool world_load(const char* path, char* reason)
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
    const bool ok = world_read(f, reason);
    std::fclose(f);
    if (ok) {
        world_origin.changes++;
        world_origin.loaded = true;
        world_origin.step = ctx.step;
        std::snprintf(world_origin.path, sizeof world_origin.path, "%s", path);
    }
    return ok;
}
