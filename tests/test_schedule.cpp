// The calendar of due steps against the passes that scan every cell: the
// driver, which visits only the cells the calendar lists, must make the same
// world as the scanning passes, also when due words were set by hand to
// steps beyond the calendar's span, at the edges of it, or in the past, and
// from step 0 of a new world or a loaded one, whose calendars list only the
// places with something to do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "files/world_file.h"
#include "sim/agent_rules.h"
#include "sim/schedule.h"
#include "sim/sim.h"
#include "workers/workers.h"

namespace {

struct World {
    std::vector<Cell> cells;
    std::vector<Agent> agents;
    std::vector<Genome> genomes;
    std::vector<uint8_t> made;
    Rng rng;
    int32_t step;
    uint32_t step_word;
};

World save()
{
    return {std::vector<Cell>(ctx.cells, ctx.cells + ctx.cell_count),
            std::vector<Agent>(ctx.agents, ctx.agents + ctx.slot_count),
            std::vector<Genome>(ctx.genomes, ctx.genomes + ctx.slot_count),
            std::vector<uint8_t>(ctx.made, ctx.made + ctx.cell_count),
            rng,
            ctx.step,
            ctx.step_word};
}

void restore(const World& w)
{
    std::memcpy(static_cast<void*>(ctx.cells), w.cells.data(), w.cells.size() * sizeof(Cell));
    std::memcpy(static_cast<void*>(ctx.agents), w.agents.data(), w.agents.size() * sizeof(Agent));
    std::memcpy(static_cast<void*>(ctx.genomes), w.genomes.data(), w.genomes.size() * sizeof(Genome));
    std::memcpy(ctx.made, w.made.data(), w.made.size());
    rng = w.rng;
    ctx.step = w.step;
    ctx.step_word = w.step_word;
}

// Steps through the driver on `threads` threads in all.
void driver_steps(int32_t steps, int32_t threads)
{
    ctx.thread_request = ctx.threads_used = threads - 1;
    // Every pass with anything due runs in bands on the pool.
    pass_parallel_min = 1;
    pass_band_min = 1;
    ctx.steps_remaining = steps;
    ctx.steps_per_frame = 16;
    while (ctx.steps_remaining != 0) advance_frame(true);
    advance_frame(true); // parks the workers
}

// Steps with the passes that scan every cell, on this thread.
void scanning_steps(int32_t steps)
{
    WorkerSlot& slot = worker_slots[ctx.threads_started];
    for (int32_t i = 0; i < steps; i++) {
        ctx.next_step = ctx.step + 1;
        slot.band_start = 0;
        slot.band_end = ctx.cell_count;
        pass_a(&slot);
        pass_b(&slot);
        pass_c(&slot);
        ctx.step_word = rng_next();
        ctx.step += 1;
    }
}

// Index of the first record (with its genome) or cell (cells after records)
// that differs, -1 if none.
int32_t first_difference(const World& a, const World& b)
{
    for (size_t i = 0; i < a.agents.size(); i++)
        if (std::memcmp(&a.agents[i], &b.agents[i], sizeof(Agent)) != 0 ||
            std::memcmp(&a.genomes[i], &b.genomes[i], sizeof(Genome)) != 0)
            return int32_t(i);
    for (size_t i = 0; i < a.cells.size(); i++)
        if (std::memcmp(&a.cells[i], &b.cells[i], sizeof(Cell)) != 0) return int32_t(a.agents.size() + i);
    return -1;
}

TEST(Schedule, DriverMakesTheWorldOfTheScanningPasses)
{
    set_startup_defaults();
    ctx.perf_freq = perf_frequency();
    ctx.width = 48;
    ctx.height = 24;
    seed = 0x5eed1234u;
    reseed();
    driver_steps(400, 1);

    // Due words by hand in living cells: at the step, at both edges of the
    // calendar's span, far beyond it and behind the step.
    const int32_t offsets[] = {0, 1, CALENDAR_SPAN - 1, CALENDAR_SPAN, CALENDAR_SPAN + 1, 700, 1500, -5};
    int32_t set = 0;
    for (int32_t ci = 0; ci < ctx.cell_count && set < int32_t(std::size(offsets)) * 3; ci++) {
        Cell& c = ctx.cells[ci];
        for (int32_t k = 0; k < 4 && set < int32_t(std::size(offsets)) * 3; k++) {
            const int32_t due = ctx.step + offsets[(set / 3) % std::size(offsets)];
            if ((ctx.agents[c.mobile[k]].set & SET_ALIVE) && set % 3 == 0) c.mobile_due[k] = due, set++;
            else if ((ctx.agents[c.settled[k]].set & SET_ALIVE) && set % 3 == 1) c.settled_due[k] = due, set++;
            else if (ctx.agents[c.settled[k]].battle == 2 && set % 3 == 2) c.battle_due[k] = due, set++;
        }
    }
    ASSERT_GT(set, 12) << "the world should have enough living records to change";
    rebuild_schedule();
    const World start = save();

    scanning_steps(2000);
    const World scanned = save();
    for (int32_t threads : {1, 4}) {
        restore(start);
        rebuild_schedule();
        driver_steps(2000, threads);
        EXPECT_EQ(ctx.step, scanned.step);
        EXPECT_EQ(first_difference(save(), scanned), -1) << threads << " threads";
    }
}

// Starting points whose calendar was not built by rebuild_schedule at the
// step the driver takes them from: a new world's, filed by the build as it
// places its founders, and a loaded world's, rebuilt by the loader. In both
// the calendar lists only the places where its pass has something to do,
// and the driver still makes the scanning passes' world.
struct StartCase {
    const char* name;
    std::function<void()> start; // makes the world and its calendar
};

void new_world(uint32_t s, int32_t w, int32_t h)
{
    set_startup_defaults();
    ctx.perf_freq = perf_frequency();
    ctx.width = w;
    ctx.height = h;
    seed = s;
    reseed();
}

// The cells filed for pass p in every set, buckets and far list alike.
std::vector<int32_t> filed_cells(int32_t p)
{
    std::vector<int32_t> out;
    for (const DueFilings& f : due_filings) {
        for (const std::vector<int32_t>& b : f.bucket[p]) out.insert(out.end(), b.begin(), b.end());
        for (const FarDue& d : f.far[p]) out.push_back(d.cell);
    }
    return out;
}

// True when pass p has anything to do in a sub-position of cell ci.
bool has_live_place(int32_t p, int32_t ci)
{
    const Cell& c = ctx.cells[ci];
    for (int32_t k = 0; k < 4; k++) {
        const Agent& s = ctx.agents[c.settled[k]];
        if (p == PASS_A   ? (ctx.agents[c.mobile[k]].set & SET_ALIVE) != 0
            : p == PASS_B ? s.battle != 0
                          : (s.set & SET_ALIVE) != 0)
            return true;
    }
    return false;
}

TEST(Schedule, NewAndLoadedWorldsFileOnlyLivePlacesAndStepAsTheScanningPasses)
{
    // A world part way through its first fights, saved and read back.
    new_world(0x5eed1234u, 48, 24);
    driver_steps(600, 1);
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(world_write(file));
    const StartCase cases[] = {
        {"new world", [] { new_world(0x5eed1234u, 48, 24); }},
        {"loaded world",
         [file] {
             new_world(1, 8, 8);
             std::rewind(file);
             char reason[WORLD_REASON_MAX];
             ASSERT_TRUE(world_read(file, reason)) << reason;
         }},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.start();
        for (int32_t p = 0; p < PASS_COUNT; p++) {
            const std::vector<int32_t> filed = filed_cells(p);
            for (int32_t ci : filed) ASSERT_TRUE(has_live_place(p, ci)) << "pass " << p << " filed empty cell " << ci;
            if (ctx.step == 0) EXPECT_EQ(filed.size(), p == PASS_A ? 16u : 0u) << "pass " << p << " of a new world";
            else EXPECT_GT(filed.size(), 10u) << "pass " << p << " of a world in its fights";
        }

        c.start();
        const int32_t from = ctx.step;
        scanning_steps(2000);
        const World scanned = save();
        for (int32_t threads : {1, 4}) {
            c.start();
            driver_steps(2000, threads);
            EXPECT_EQ(ctx.step, from + 2000);
            EXPECT_EQ(first_difference(save(), scanned), -1) << threads << " threads";
        }
    }
    std::fclose(file);
}

// Steps through the calendar by hand with the bands of each pass, and of the
// calendar's rebuild before the first step, run in reverse order, each on a
// slot picked at random among four: a world that depends on which slot ran
// a band, or on the order the bands ran in, differs from the scanning
// passes'. The pool hands bands out by timing, so this is what it may do.
void shuffled_steps(int32_t steps, int32_t bands, uint32_t pick)
{
    const auto run_bands = [&](BandFn fn, int32_t n) {
        for (int32_t i = bands - 1; i >= 0; i--) {
            pick = pick * 1103515245u + 12345u;
            WorkerSlot& s = worker_slots[(pick >> 16) % 4];
            s.band_start = int32_t(int64_t(i) * n / bands);
            s.band_end = int32_t(int64_t(i + 1) * n / bands);
            fn(&s);
        }
    };
    reset_schedule();
    run_bands(rebuild_schedule_band, ctx.cell_count);
    const BandFn passes[PASS_COUNT] = {pass_a_due, pass_b_due, pass_c_due};
    WorkerSlot& main_slot = worker_slots[ctx.threads_started];
    for (int32_t i = 0; i < steps; i++) {
        ctx.next_step = ctx.step + 1;
        for (int32_t p = 0; p < PASS_COUNT; p++) {
            take_due_begin(p, ctx.step, 1, INT32_MAX);
            main_slot.band_start = 0;
            main_slot.band_end = 1;
            mark_due_band(&main_slot);
            take_due_end(p, ctx.step);
            pass_shared = true;
            run_bands(passes[p], int32_t(due_bits.size()));
            clear_due_summary();
        }
        ctx.step_word = rng_next();
        ctx.step += 1;
    }
}

TEST(Schedule, BandsOnAnySlotInAnyOrderMakeTheWorldOfTheScanningPasses)
{
    new_world(0x5eed1234u, 48, 24);
    driver_steps(1500, 1);
    int32_t live_cells = 0;
    for (int32_t ci = 0; ci < ctx.cell_count; ci++)
        live_cells += has_live_place(PASS_A, ci) || has_live_place(PASS_C, ci);
    ASSERT_GT(live_cells, ctx.cell_count / 8) << "the world should be busy";
    const World start = save();
    scanning_steps(1500);
    const World scanned = save();
    struct Case {
        const char* name;
        int32_t bands;
        uint32_t pick;
    };
    const Case cases[] = {{"three bands", 3, 1}, {"a band a word", 18, 2}, {"a band a word, other slots", 18, 99}};
    for (const Case& c : cases) {
        restore(start);
        shuffled_steps(1500, c.bands, c.pick);
        EXPECT_EQ(first_difference(save(), scanned), -1) << c.name;
    }
}

// set_due writes the word of its own pass and, in a scheduled pass, files
// the cell for that pass alone; a scanning pass files nothing.
TEST(Schedule, SetDueWritesItsPassWordAndFilesTheCellForThatPassOnly)
{
    using SetDue = void (*)(const StepView&, int32_t, int32_t, int32_t);
    const SetDue set_due_of[PASS_COUNT] = {set_due<PASS_A>, set_due<PASS_B>, set_due<PASS_C>};
    set_startup_defaults();
    ctx.width = 8;
    ctx.height = 4;
    seed = 7;
    reseed();
    const int32_t ci = 13, k = 2, due = ctx.step + 5;
    for (int32_t p = 0; p < PASS_COUNT; p++)
        for (const bool scheduled : {true, false}) {
            // Every due word behind the step: the rebuilt calendar files nothing.
            for (int32_t c = 0; c < ctx.cell_count; c++)
                for (int32_t q = 0; q < PASS_COUNT; q++)
                    for (int32_t j = 0; j < 4; j++) (ctx.cells[c].*DUE_WORDS[q])[j] = ctx.step - 1;
            rebuild_schedule();
            DueFilings& f = due_filings[MAIN_FILINGS];
            set_due_of[p](step_view(nullptr, scheduled ? &f : nullptr), ci, k, due);
            for (int32_t q = 0; q < PASS_COUNT; q++) {
                const std::vector<int32_t>& bucket = f.bucket[q][due & (CALENDAR_SPAN - 1)];
                const bool mine = q == p;
                EXPECT_EQ((ctx.cells[ci].*DUE_WORDS[q])[k], mine ? due : ctx.step - 1)
                    << "pass " << p << ", word " << q;
                EXPECT_EQ(std::count(bucket.begin(), bucket.end(), ci), mine && scheduled ? 1 : 0)
                    << "pass " << p << (scheduled ? " scheduled" : " scanning") << ", filed for " << q;
            }
        }
}

// A 64 x 64 world for the marking tests.
void marking_world()
{
    set_startup_defaults();
    ctx.perf_freq = perf_frequency();
    ctx.width = 64;
    ctx.height = 64;
    seed = 7;
    reseed();
}

// Marks the filings of pass p at step s (the calendar's next) on `threads`
// threads as the driver does, in `bands` bands when given; how many it took.
int32_t mark_filings(int32_t p, int32_t s, int32_t threads, int32_t bands = 0)
{
    const int32_t filed = take_due_begin(p, s, threads, 512);
    EXPECT_TRUE(bands == 0 || due_marking_bands() == bands);
    bands = due_marking_bands();
    dispatch_bands(mark_due_band, bands, bands);
    if (bands > 1) dispatch_bands(merge_due_band, bands, bands);
    take_due_end(p, s);
    return filed;
}

// Every bit and summary bit of due_bits as `want` has them.
void expect_marked(const std::vector<uint64_t>& want, const char* name, int32_t p)
{
    for (size_t w = 0; w < want.size(); w++) {
        ASSERT_EQ(due_bits[w], want[w]) << name << ", pass " << p << ", word " << w;
        const bool summed = (due_summary[w >> 6] >> (w & 63) & 1) != 0;
        ASSERT_EQ(summed, want[w] != 0) << name << ", pass " << p << ", summary of word " << w;
    }
}

// The marking of a step's filings in bands, one a thread, each owning a
// share of the due bitmap, marks exactly the cells one thread marks,
// whichever sets hold the filings: the threads' own, the main thread's set
// outside the passes (a rebuild), a slot no thread runs now (the thread
// count was lowered), the same cell filed by every set, cells at the edges
// of the shares; and it empties the step's buckets and moves the calendar
// on.
TEST(Schedule, MarkingInBandsMarksTheCellsOneThreadMarks)
{
    marking_world();
    // Filing sets by role: a worker's, the main thread's in a pass, the main
    // thread's outside one, and that of a slot left unused.
    enum Role { WORKER_0, WORKER_2, MAIN_IN_PASS, MAIN_OUTSIDE, UNUSED_SLOT };
    struct Filing {
        Role set;
        int32_t first, count, stride; // cells first, first + stride, ...
    };
    struct Case {
        const char* name;
        int32_t threads;
        std::vector<Filing> filings;
        int32_t bands; // marking bands it takes
    };
    const Case cases[] = {
        {"each thread's own filings",
         4,
         {{WORKER_0, 0, 300, 7}, {WORKER_2, 5, 300, 11}, {MAIN_IN_PASS, 64, 200, 3}},
         4},
        {"a rebuild's filings, shared out", 4, {{MAIN_OUTSIDE, 0, 4000, 1}, {WORKER_0, 1, 10, 64}}, 4},
        {"a slot no thread runs now", 3, {{UNUSED_SLOT, 100, 900, 4}, {MAIN_IN_PASS, 4095, 1, 1}}, 3},
        {"one cell filed by every set",
         4,
         {{WORKER_0, 77, 200, 0}, {WORKER_2, 77, 200, 0}, {MAIN_IN_PASS, 77, 200, 0}, {MAIN_OUTSIDE, 77, 200, 0}},
         4},
        {"the cells beside every edge of the shares", 12, {{WORKER_0, 0, 4096, 1}, {MAIN_IN_PASS, 63, 64, 64}}, 12},
        {"too few to share out", 4, {{WORKER_0, 3, 5, 9}, {MAIN_IN_PASS, 1000, 5, 1}}, 1},
        {"one thread", 1, {{MAIN_OUTSIDE, 0, 3000, 1}}, 1},
    };
    for (const Case& c : cases)
        for (int32_t p = 0; p < PASS_COUNT; p++) {
            ctx.thread_request = ctx.threads_used = c.threads - 1;
            start_workers();
            reset_schedule();
            const int32_t s = ctx.step;
            const int32_t sets[] = {0, 2, ctx.threads_started, MAIN_FILINGS, SLOT_COUNT - 2};
            std::vector<uint64_t> want(due_bits.size(), 0);
            for (const Filing& f : c.filings)
                for (int32_t i = 0; i < f.count; i++) {
                    const int32_t cell = f.first + i * f.stride;
                    due_filings[sets[f.set]].bucket[p][s & (CALENDAR_SPAN - 1)].push_back(cell);
                    want[size_t(cell) >> 6] |= uint64_t(1) << (cell & 63);
                }
            const int32_t filed = mark_filings(p, s, c.threads, c.bands);
            int32_t want_filed = 0;
            for (const Filing& f : c.filings) want_filed += f.count;
            EXPECT_EQ(filed, want_filed) << c.name;
            EXPECT_EQ(calendar_next[p], s + 1) << c.name;
            for (const DueFilings& f : due_filings)
                EXPECT_TRUE(f.bucket[p][s & (CALENDAR_SPAN - 1)].empty()) << c.name << ", pass " << p;
            expect_marked(want, c.name, p);
        }
    park_workers();
}

// What the bands of the tail test file, and for which pass and step.
int32_t tail_pass, tail_step, tail_stride;
void file_in_band(WorkerSlot* slot)
{
    std::vector<int32_t>& bucket = filings_of(slot).bucket[tail_pass][tail_step & (CALENDAR_SPAN - 1)];
    for (int32_t i = slot->band_start; i < slot->band_end; i++) bucket.push_back(i * tail_stride % ctx.cell_count);
}

// Marking in the tails of the pass before, each thread its own filings,
// then what is left as before, marks exactly the cells the marking alone
// marks: filings the threads made in their bands and before, in the set of
// a slot no thread runs, in the main thread's set outside the passes, and
// after a thread's tail; and it empties the step's buckets and moves the
// calendar on. Tails armed for another pass or step than the one taken
// are dropped, and the filings they marked wait for their own pass.
TEST(Schedule, MarkingInTheTailsMarksTheCellsTheMarkingAloneMarks)
{
    marking_world();
    struct Case {
        const char* name;
        int32_t threads, banded, stride; // the bands file cells i x stride, i < banded
        int32_t armed_pass, armed_step;  // the tails' pass and step, after the one taken
    };
    const Case cases[] = {
        {"the threads' own filings", 4, 3000, 7, 0, 0},
        {"few, in the same words", 4, 40, 64, 0, 0},
        {"many threads", 12, 4096, 1, 0, 0},
        {"armed for the next pass", 4, 3000, 7, 1, 0},
        {"armed for the next step", 4, 3000, 7, 0, 1},
    };
    for (const Case& c : cases)
        for (int32_t p = 0; p < PASS_COUNT; p++) {
            ctx.thread_request = ctx.threads_used = c.threads - 1;
            start_workers();
            reset_schedule();
            const int32_t s = ctx.step;
            const bool same = c.armed_pass == 0 && c.armed_step == 0;
            tail_pass = (p + c.armed_pass) % PASS_COUNT;
            tail_step = s + c.armed_step;
            tail_stride = c.stride;
            std::vector<uint64_t> want(due_bits.size(), 0);
            int32_t want_filed = 0;
            const auto file = [&](int32_t set, int32_t cell) {
                due_filings[set].bucket[p][s & (CALENDAR_SPAN - 1)].push_back(cell);
                want[size_t(cell) >> 6] |= uint64_t(1) << (cell & 63);
                want_filed++;
            };
            // Filed at earlier steps, by a worker, the main thread in a pass,
            // a slot no thread runs now and the main thread outside one.
            for (int32_t i = 0; i < 300; i++) {
                file(0, (i * 13) % ctx.cell_count);
                file(ctx.threads_started, (i * 29 + 5) % ctx.cell_count);
                file(SLOT_COUNT - 2, (i * 31 + 1) % ctx.cell_count);
                file(MAIN_FILINGS, (i * 37 + 2) % ctx.cell_count);
            }
            if (same) {
                for (int32_t i = 0; i < c.banded; i++) {
                    const int32_t cell = i * c.stride % ctx.cell_count;
                    want[size_t(cell) >> 6] |= uint64_t(1) << (cell & 63);
                }
                want_filed += c.banded;
            }
            pool_session_begin();
            arm_due_tail(tail_pass, tail_step);
            dispatch_bands_tail(file_in_band, c.banded, 4 * c.threads, mark_tail_band);
            // After the tails: filed again by a worker and outside the passes.
            file(0, 4095);
            file(MAIN_FILINGS, 64);
            const int32_t tailed = take_tail_marks(p, s);
            const int32_t left = mark_filings(p, s, c.threads);
            pool_session_end();
            EXPECT_EQ(tailed + left, want_filed) << c.name << ", pass " << p;
            EXPECT_TRUE(same || tailed == 0) << c.name << ": marks armed for another pass or step are dropped";
            EXPECT_EQ(calendar_next[p], s + 1) << c.name;
            size_t waiting = 0;
            for (const DueFilings& f : due_filings) {
                EXPECT_TRUE(f.bucket[p][s & (CALENDAR_SPAN - 1)].empty()) << c.name << ", pass " << p;
                if (!same) waiting += f.bucket[tail_pass][tail_step & (CALENDAR_SPAN - 1)].size();
            }
            EXPECT_EQ(waiting, same ? 0 : size_t(c.banded)) << c.name << ", pass " << p;
            expect_marked(want, c.name, p);
        }
    park_workers();
}

} // namespace
