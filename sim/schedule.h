// The calendar of due steps: for each pass, the cells that have an event due
// at each of the coming steps, so that a step visits only the cells with
// something to do instead of scanning the grid.
//
// A pass writes a due word with set_due (sim/agent_rules.h), which files the
// cell under the word's step in the same call; a world load sets its words
// and then rebuilds the calendar, and the world build starts from an empty
// calendar and files its founders. Filing is a hint, not
// the truth: the pass still compares the due word with the step, so a cell
// filed under a step whose due word was rewritten since is visited and finds
// nothing. A due word behind the step a pass takes next is never filed: it
// would only come round again after the step counter had gone through all
// 2^32 values.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/context.h"
#include "workers/workers.h"

enum : int32_t { PASS_A = 0, PASS_B = 1, PASS_C = 2, PASS_COUNT = 3 };

// Steps ahead held in buckets (a power of two); dues further ahead wait in a
// far list that is sorted into the buckets every CALENDAR_SPAN / 2 steps.
constexpr int32_t CALENDAR_SPAN = 256;

struct FarDue {
    int32_t step;
    int32_t cell;
};

// One writer's filings: the thread running a band in a worker slot files
// only into that slot's set, so filing takes no lock.
struct DueFilings {
    std::vector<int32_t> bucket[PASS_COUNT][CALENDAR_SPAN];
    std::vector<FarDue> far[PASS_COUNT];
};

// One set per worker slot, and one for the main thread outside any pass.
constexpr int32_t FILING_SETS = SLOT_COUNT + 1;
constexpr int32_t MAIN_FILINGS = SLOT_COUNT;
extern DueFilings due_filings[FILING_SETS];

// The step each pass takes next. Written by the main thread between passes;
// read by the passes.
extern int32_t calendar_next[PASS_COUNT];

// Files cell under step due for pass p in filings f, or drops it when due is
// behind the calendar. The thread that owns f, inside a scheduled pass.
inline void file_due(DueFilings& f, int32_t p, int32_t due, int32_t cell)
{
    const uint32_t ahead = uint32_t(due) - uint32_t(calendar_next[p]);
    if (ahead < uint32_t(CALENDAR_SPAN)) f.bucket[p][uint32_t(due) & uint32_t(CALENDAR_SPAN - 1)].push_back(cell);
    else if (int32_t(ahead) > 0) f.far[p].push_back({due, cell});
}

// The filings of the slot running a band; slots outside the pool (tests
// calling a pass by hand) file into the main thread's set.
DueFilings& filings_of(const WorkerSlot* slot);

// One bit per cell for the pass being made, and one summary bit per word of
// it: the marking sets the bits of the step's due cells, the pass's bands take
// and clear them, and the driver clears the summary after the pass.
extern std::vector<uint64_t> due_bits, due_summary;

// Taking the step's due cells of a pass, in parts so that the marking can
// run in bands on the pool. take_due_begin readies the filings of pass p
// under step s (which must be calendar_next[p]) and returns how many there
// are, at least the number of cells they mark; with at least spread_min of
// them and parts > 1 threads they are marked in `parts` bands, each owning
// a like share of due_bits, else in one (due_marking_bands says which).
// mark_due_band, a band routine over 0..due_marking_bands() - 1, marks its
// band's filings that fall in its own share and hands on the others; with
// more than one band, merge_due_band, run over the same bands once every
// mark_due_band is done, marks what each was handed and the summary of its
// share. take_due_end, once every band is done, empties the buckets and
// moves the calendar of p on to s + 1. The cells marked are the same for
// any band count. Main thread between passes, except the bands.
int32_t take_due_begin(int32_t p, int32_t s, int32_t parts, int32_t spread_min);
int32_t due_marking_bands();
void mark_due_band(WorkerSlot* slot);
void merge_due_band(WorkerSlot* slot);
void take_due_end(int32_t p, int32_t s);

// Marking in the tail of the pass before: arm_due_tail readies the marks
// of pass p at step s (the pass the driver takes after the one it is about
// to dispatch); mark_tail_band, as that dispatch's tail, marks the filings
// the thread's set holds by then for p at s; take_tail_marks, called for
// the pass about to be taken before take_due_begin, puts those marks in
// due_bits and returns how many filings they took, which take_due_begin
// then leaves out of its count and its marking. Marks armed for another
// pass or step are dropped, and their filings marked when theirs comes.
// Main thread between passes, except the tails.
void arm_due_tail(int32_t p, int32_t s);
void mark_tail_band(WorkerSlot* slot);
int32_t take_tail_marks(int32_t p, int32_t s);

// Calls f(cell) for every marked cell in the words word_start..word_end - 1
// of due_bits, in increasing index, clearing their bits. A band routine's
// range of words; bands with disjoint ranges may run at once.
template <class F>
inline void take_due_cells(int32_t word_start, int32_t word_end, F f)
{
    uint64_t* bits = due_bits.data();
    const uint64_t* summary = due_summary.data();
    if (word_start >= word_end) return;
    const int32_t last = (word_end - 1) >> 6;
    for (int32_t sw = word_start >> 6; sw <= last; sw++) {
        uint64_t sm = summary[sw];
        if (sw == word_start >> 6) sm &= ~uint64_t(0) << (word_start & 63);
        if (sw == last && (word_end & 63) != 0) sm &= ~(~uint64_t(0) << (word_end & 63));
        while (sm) {
            const int32_t w = sw * 64 + __builtin_ctzll(sm);
            sm &= sm - 1;
            uint64_t b = bits[w];
            bits[w] = 0;
            while (b) {
                f(w * 64 + __builtin_ctzll(b));
                b &= b - 1;
            }
        }
    }
}

// Starts the reads of the cache lines that hold bytes from..to - 1 of the
// record at p, without waiting for them; WRITE 1 asks for the lines ready
// to be written. Leaves the world alone.
template <int WRITE = 1>
inline void prefetch_bytes(const void* p, size_t from, size_t to)
{
    const char* c = static_cast<const char*>(p);
    for (size_t b = from; b < to; b += 64) __builtin_prefetch(c + b, WRITE);
    __builtin_prefetch(c + to - 1, WRITE);
}

// Calls run(cells, n) for the marked cells of the words word_start..word_end
// - 1 of due_bits in batches of up to DUE_BATCH, in increasing index,
// clearing their bits; the reads of bytes CELL_FROM..CELL_TO - 1 of each
// cell start as it is taken. run goes over its batch in stages, each starting
// the reads of what the next one needs and only of that, so that a batch's
// reads overlap instead of each event waiting for its own, and an event
// with little to do (an empty place) costs no more lines than it reads.
constexpr int32_t DUE_BATCH = 64;
template <size_t CELL_FROM, size_t CELL_TO, class F>
inline void take_due_batches(int32_t word_start, int32_t word_end, const Cell* cells, F run)
{
    int32_t batch[DUE_BATCH];
    int32_t n = 0;
    take_due_cells(word_start, word_end, [&](int32_t ci) {
        prefetch_bytes(&cells[ci], CELL_FROM, CELL_TO);
        batch[n++] = ci;
        if (n == DUE_BATCH) {
            run(static_cast<const int32_t*>(batch), n);
            n = 0;
        }
    });
    if (n > 0) run(static_cast<const int32_t*>(batch), n);
}

// Empties the calendar and stands it at ctx.step for the present world
// arrays, as if every place were empty; the world build then files its
// founders as it places them (set_due with the main thread's filings).
// Main thread, while no pass runs.
void reset_schedule();

// Files the places of cells band_start..band_end - 1 where a pass has
// anything to do into the band's slot's filings, as rebuild_schedule does
// for the whole grid; run over every cell after reset_schedule, on any
// threads, it makes the same calendar, since the marking takes the cells
// of a step whichever set they were filed in. Band routine over the cells.
void rebuild_schedule_band(WorkerSlot* slot);

// Clears the summary bits after a pass's bands have taken their cells. Main
// thread, after the pass.
void clear_due_summary();

// True when the calendar was built for the present world arrays at the
// present step, so that the driver may trust it. Main thread.
bool schedule_current();

// Notes that the driver has finished a step from the calendar: the calendar
// now stands at ctx.step. Main thread, after ctx.step has moved on.
void schedule_stepped();
