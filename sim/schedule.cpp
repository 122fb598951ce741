// The calendar of due steps: filings per worker slot, the far list, and the
// collection of a step's due cells in index order.
#include <cassert>
#include "sim/schedule.h"

#include <algorithm>
#include <atomic>
#include <bit>

#include "sim/sim.h"

DueFilings due_filings[FILING_SETS];
int32_t calendar_next[PASS_COUNT];
std::vector<uint64_t> due_bits, due_summary; // zero between passes

// The marks the threads of a pass make for the pass taken after it, each
// of its own filings once its bands are done (mark_tail_band): the pass and
// step they are for, the bits and summary they set, in a bitmap beside
// due_bits that takes its place when that pass comes, and how many of the
// first filings of each set's bucket they took, which the marking then
// leaves out. Filings made after a set's tail (by the threads still in the
// pass, or outside any pass) are marked as before when the pass comes.
static struct {
    bool armed;
    int32_t pass, step;
    std::vector<uint64_t> bits, summary;
    size_t taken[FILING_SETS];
    std::vector<uint64_t> own[SLOT_COUNT], sums[SLOT_COUNT]; // each slot's bits and summary, before they are added
} tail;

// What the calendar was built for: the arrays, their size and the step.
static struct {
    bool valid;
    const Cell* cells;
    int32_t cell_count;
    int32_t step;
} built_for;

DueFilings& filings_of(const WorkerSlot* slot) { return due_filings[slot_index(slot)]; }

// Moves the far dues of pass p that fall within the calendar's span from
// step s into their buckets. Main thread, between passes.
static void sort_in_far(int32_t p, int32_t s)
{
    for (DueFilings& f : due_filings) {
        std::vector<FarDue>& far = f.far[p];
        size_t kept = 0;
        for (const FarDue& d : far) {
            const uint32_t ahead = uint32_t(d.step) - uint32_t(s);
            if (ahead < uint32_t(CALENDAR_SPAN))
                f.bucket[p][uint32_t(d.step) & uint32_t(CALENDAR_SPAN - 1)].push_back(d.cell);
            else if (int32_t(ahead) > 0) far[kept++] = d;
        }
        far.resize(kept);
    }
}

// The step's filings being marked: the pass, its bucket, the filing sets
// that hold any, and the marking bands. With more than one band, band k owns
// the words of due_bits in the cache lines whose `line_band` is k, a run of
// like length, and first marks the filings of its own set (that of worker
// slot k, and of the main thread's slot for the last band), with a like
// share of the other sets' (which hold filings only after a rebuild or a
// change of the thread count): those that fall in its own words it marks,
// the others it hands to their owner in `handed[k][owner]`, and once every
// band has done so each marks what it was handed. No word has two writers.
static struct {
    int32_t pass;
    uint32_t bucket;
    int32_t set_count;                // sets with filings in `order`, also those a tail has marked all of
    int32_t order[FILING_SETS];       // filing set indices, the bands' own first
    int32_t own_sets;                 // sets 0..own_sets - 1 of `order` are band k's own
    size_t before[FILING_SETS + 1];   // filings in the sets of `order` before each one, less those a tail marked
    int32_t bands;                    // marking bands
    uint32_t band_lo[SLOT_COUNT + 1]; // each band's first word, and the end of the last
    std::vector<uint8_t> line_band;   // the band owning each line of 8 words, for table_bands bands
    int32_t table_bands;
    std::vector<int32_t> handed[SLOT_COUNT][SLOT_COUNT];
} marking;

// Calls f(cell) for the filings first..last - 1 of the sets in
// marking.order, taken as one sequence.
template <class F>
static void for_filings(size_t first, size_t last, F f)
{
    for (int32_t k = 0; k < marking.set_count && first < last; k++) {
        const size_t from = marking.before[k], to = marking.before[k + 1];
        if (to <= first) continue;
        if (from >= last) break;
        const std::vector<int32_t>& bucket = due_filings[marking.order[k]].bucket[marking.pass][marking.bucket];
        const size_t b = std::max(first, from) - from, e = std::min(last, to) - from;
        const int32_t* cells = bucket.data() + tail.taken[marking.order[k]];
        for (size_t i = b; i < e; i++) f(cells[i]);
    }
}

// Marks every filing of the sets in marking.order in due_bits and
// due_summary. The one thread marking.
static void mark_all_filings()
{
    uint64_t* bits = due_bits.data();
    uint64_t* summary = due_summary.data();
    for (int32_t k = 0; k < marking.set_count; k++) {
        const std::vector<int32_t>& bucket = due_filings[marking.order[k]].bucket[marking.pass][marking.bucket];
        for (size_t i = tail.taken[marking.order[k]]; i < bucket.size(); i++) {
            const int32_t cell = bucket[i];
            const uint32_t w = uint32_t(cell) >> 6;
            bits[w] |= uint64_t(1) << (cell & 63);
            summary[w >> 6] |= uint64_t(1) << (w & 63);
        }
    }
}

// Sets the summary bits of the marked words among lo..hi - 1, one atomic OR
// for each summary word: a summary word may cover the words of two bands.
static void sum_marked(uint32_t lo, uint32_t hi)
{
    const uint64_t* bits = due_bits.data();
    uint64_t* summary = due_summary.data();
    for (uint32_t w = lo; w < hi;) {
        const uint32_t sw = w >> 6, end = std::min(hi, (sw + 1) << 6);
        uint64_t sum = 0;
        for (; w < end; w++) sum |= uint64_t(bits[w] != 0) << (w & 63);
        if (sum) std::atomic_ref<uint64_t>(summary[sw]).fetch_or(sum, std::memory_order_relaxed);
    }
}

int32_t take_due_begin(int32_t p, int32_t s, int32_t parts, int32_t spread_min)
{
    assert(p >= 0 && p < PASS_COUNT && s == calendar_next[p] && !tail.armed);
    if ((s & (CALENDAR_SPAN / 2 - 1)) == 0) sort_in_far(p, s);
    marking.pass = p;
    marking.bucket = uint32_t(s) & uint32_t(CALENDAR_SPAN - 1);
    size_t filed = 0;
    for (int32_t f = 0; f < FILING_SETS; f++) filed += due_filings[f].bucket[p][marking.bucket].size() - tail.taken[f];
    const int32_t bands = parts > 1 && filed >= size_t(std::max(spread_min, 1)) ? std::min(parts, SLOT_COUNT) : 1;
    bool own[FILING_SETS] = {};
    int32_t n = 0;
    for (int32_t k = 0; bands > 1 && k < bands; k++) {
        const int32_t f = k == bands - 1 ? pool_threads_started : k;
        own[f] = true;
        marking.order[n++] = f;
    }
    marking.own_sets = n;
    for (int32_t f = 0; f < FILING_SETS; f++)
        if (!own[f] && !due_filings[f].bucket[p][marking.bucket].empty()) marking.order[n++] = f;
    marking.set_count = n;
    size_t before = 0;
    for (int32_t k = 0; k < n; k++) {
        const int32_t f = marking.order[k];
        marking.before[k] = before;
        before += due_filings[f].bucket[p][marking.bucket].size() - tail.taken[f];
    }
    marking.before[n] = before;
    const uint32_t words = uint32_t(due_bits.size()), lines = (words + 7) / 8;
    if (bands > 1 && (bands != marking.table_bands || marking.line_band.size() != lines)) {
        marking.table_bands = bands;
        marking.line_band.resize(lines);
        for (uint32_t l = 0; l < lines; l++) marking.line_band[l] = uint8_t(uint64_t(l) * uint64_t(bands) / lines);
        for (int32_t k = 0; k <= bands; k++)
            marking.band_lo[k] =
                std::min(words, uint32_t((uint64_t(k) * lines + uint64_t(bands) - 1) / uint64_t(bands)) * 8);
    }
    marking.bands = bands;
    return filed > size_t(INT32_MAX) ? INT32_MAX : int32_t(filed);
}

int32_t due_marking_bands() { return marking.bands; }

void mark_due_band(WorkerSlot* slot)
{
    const int32_t k = slot->band_start, bands = marking.bands;
    assert(0 <= k && k < bands && slot->band_end == k + 1);
    if (bands == 1) {
        mark_all_filings();
        return;
    }
    uint64_t* bits = due_bits.data();
    const uint8_t* line_band = marking.line_band.data();
    std::vector<int32_t>* handed = marking.handed[k];
    for (int32_t j = 0; j < bands; j++) handed[j].clear();
    const auto mark = [&](int32_t cell) {
        const uint32_t w = uint32_t(cell) >> 6;
        const int32_t owner = line_band[w >> 3];
        if (owner == k) bits[w] |= uint64_t(1) << (cell & 63);
        else handed[owner].push_back(cell);
    };
    if (k < marking.own_sets) for_filings(marking.before[k], marking.before[k + 1], mark);
    const size_t shared = marking.before[marking.own_sets], rest = marking.before[marking.set_count] - shared;
    for_filings(shared + rest * size_t(k) / size_t(bands), shared + rest * size_t(k + 1) / size_t(bands), mark);
}

void merge_due_band(WorkerSlot* slot)
{
    const int32_t j = slot->band_start, bands = marking.bands;
    assert(bands > 1 && 0 <= j && j < bands && slot->band_end == j + 1);
    uint64_t* bits = due_bits.data();
    for (int32_t k = 0; k < bands; k++)
        for (const int32_t cell : marking.handed[k][j]) bits[uint32_t(cell) >> 6] |= uint64_t(1) << (cell & 63);
    sum_marked(marking.band_lo[j], marking.band_lo[j + 1]);
}

void take_due_end(int32_t p, int32_t s)
{
    assert(p == marking.pass && s == calendar_next[p]);
    for (int32_t k = 0; k < marking.set_count; k++) {
        due_filings[marking.order[k]].bucket[p][marking.bucket].clear();
        tail.taken[marking.order[k]] = 0;
    }
    calendar_next[p] = int32_t(uint32_t(s) + 1);
}

void arm_due_tail(int32_t p, int32_t s)
{
    assert(!tail.armed && tail.bits.size() == due_bits.size());
    tail.armed = true;
    tail.pass = p;
    tail.step = s;
}

void mark_tail_band(WorkerSlot* slot)
{
    const int32_t k = slot_index(slot);
    if (!tail.armed || k >= SLOT_COUNT) return;
    const std::vector<int32_t>& bucket =
        due_filings[k].bucket[tail.pass][uint32_t(tail.step) & uint32_t(CALENDAR_SPAN - 1)];
    const size_t from = tail.taken[k], to = bucket.size();
    if (from == to) return;
    // Other threads mark into the same words at once, with atomic ORs: the
    // slot gathers its bits and summary bits in words of its own first, so
    // that each word it marks takes one, not each filing.
    std::vector<uint64_t>&own = tail.own[k], &sums = tail.sums[k];
    if (own.size() != tail.bits.size()) own.assign(tail.bits.size(), 0);
    if (sums.size() != tail.summary.size()) sums.assign(tail.summary.size(), 0);
    uint64_t* mine = own.data();
    uint64_t* summed = sums.data();
    for (size_t i = from; i < to; i++) {
        const uint32_t cell = uint32_t(bucket[i]), w = cell >> 6;
        mine[w] |= uint64_t(1) << (cell & 63);
        summed[w >> 6] |= uint64_t(1) << (w & 63);
    }
    for (size_t sw = 0; sw < sums.size(); sw++) {
        if (summed[sw] == 0) continue;
        for (uint64_t m = summed[sw]; m != 0; m &= m - 1) {
            const size_t w = sw * 64 + size_t(std::countr_zero(m));
            std::atomic_ref<uint64_t>(tail.bits[w]).fetch_or(mine[w], std::memory_order_relaxed);
            mine[w] = 0;
        }
        std::atomic_ref<uint64_t>(tail.summary[sw]).fetch_or(summed[sw], std::memory_order_relaxed);
        summed[sw] = 0;
    }
    tail.taken[k] = to;
}

int32_t take_tail_marks(int32_t p, int32_t s)
{
    if (!tail.armed) return 0;
    tail.armed = false;
    size_t taken = 0;
    for (const size_t t : tail.taken) taken += t;
    if (tail.pass == p && tail.step == s) {
        due_bits.swap(tail.bits);
        due_summary.swap(tail.summary);
        return taken > size_t(INT32_MAX) ? INT32_MAX : int32_t(taken);
    }
    // Armed for another pass or step than the one taken: its marks are
    // dropped, and the filings it took are marked again when theirs comes.
    std::fill(tail.bits.begin(), tail.bits.end(), 0);
    std::fill(tail.summary.begin(), tail.summary.end(), 0);
    std::fill(std::begin(tail.taken), std::end(tail.taken), 0);
    return 0;
}

void clear_due_summary() { std::fill(due_summary.begin(), due_summary.end(), 0); }

// Files cell under each distinct step among the due words of its
// sub-positions in `live` (bits 0..3) for pass p.
static void file_cell(DueFilings& f, int32_t p, const int32_t* due, uint32_t live, int32_t cell)
{
    for (int32_t k = 0; k < 4; k++) {
        if (!(live >> k & 1u)) continue;
        bool seen = false;
        for (int32_t j = 0; j < k; j++) seen |= (live >> j & 1u) && due[j] == due[k];
        if (!seen) file_due(f, p, due[k], cell);
    }
}

// The sub-positions of cell c, as bits 0..3, where each pass has anything to
// do when its due word comes round: pass A acts on a living mobile, pass B
// on a settled record in a battle phase (alive or not: a fight goes on over
// a defender that died), pass C on a living settled agent. Elsewhere a due
// word is left as the place's last occupant wrote it, and since every event
// that brings a place to life (a birth, a claim, a move-in, a founder)
// writes and files a new one, an empty place is not filed: the step of a
// new world then visits its founders' cells, not every cell.
static void live_places(const Cell& c, const Agent* agents, uint32_t live[PASS_COUNT])
{
    live[PASS_A] = live[PASS_B] = live[PASS_C] = 0;
    for (int32_t k = 0; k < 4; k++) {
        const Agent& s = agents[c.settled[k]];
        live[PASS_A] |= uint32_t((agents[c.mobile[k]].set & SET_ALIVE) != 0) << k;
        live[PASS_B] |= uint32_t(s.battle != 0) << k;
        live[PASS_C] |= uint32_t((s.set & SET_ALIVE) != 0) << k;
    }
}

void reset_schedule()
{
    for (DueFilings& f : due_filings)
        for (int32_t p = 0; p < PASS_COUNT; p++) {
            for (std::vector<int32_t>& b : f.bucket[p]) b.clear();
            f.far[p].clear();
        }
    for (int32_t p = 0; p < PASS_COUNT; p++) calendar_next[p] = ctx.step;
    const size_t words = (size_t(ctx.cell_count) + 63) / 64;
    due_bits.assign(words, 0);
    due_summary.assign((words + 63) / 64, 0);
    tail.armed = false;
    tail.bits.assign(words, 0);
    tail.summary.assign((words + 63) / 64, 0);
    std::fill(std::begin(tail.taken), std::end(tail.taken), 0);
    built_for = {true, ctx.cells, ctx.cell_count, ctx.step};
}

// Files the live places of cells lo..hi - 1 into f.
static void file_cells(DueFilings& f, int32_t lo, int32_t hi)
{
    for (int32_t ci = lo; ci < hi; ci++) {
        const Cell& c = ctx.cells[ci];
        uint32_t live[PASS_COUNT];
        live_places(c, ctx.agents, live);
        if (live[PASS_A]) file_cell(f, PASS_A, c.mobile_due, live[PASS_A], ci);
        if (live[PASS_B]) file_cell(f, PASS_B, c.battle_due, live[PASS_B], ci);
        if (live[PASS_C]) file_cell(f, PASS_C, c.settled_due, live[PASS_C], ci);
    }
}

void rebuild_schedule()
{
    reset_schedule();
    file_cells(due_filings[MAIN_FILINGS], 0, ctx.cell_count);
}

void rebuild_schedule_band(WorkerSlot* slot)
{
    assert(band_within(slot, ctx.cell_count));
    file_cells(filings_of(slot), slot->band_start, slot->band_end);
}

bool schedule_current()
{
    return built_for.valid && built_for.cells == ctx.cells && built_for.cell_count == ctx.cell_count &&
           built_for.step == ctx.step;
}

void schedule_stepped() { built_for.step = ctx.step; }
