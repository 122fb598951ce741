// The worker pool: how dispatch cuts a pass into bands and hands them out,
// parking and unparking, a refused thread start, and exit with live workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <utility>
#include <vector>

#include "sim/context.h"
#include "workers/workers.h"

namespace {

// One band as a band routine saw it.
struct BandRecord {
    WorkerSlot* slot;
    int32_t start, end;
};

constexpr int32_t MAX_RECORDS = 64;
BandRecord records[MAX_RECORDS];
std::atomic<int32_t> record_count;

// Band routine that notes which slot ran which band. Any thread.
void record_band(WorkerSlot* s)
{
    int32_t i = record_count.fetch_add(1);
    if (i < MAX_RECORDS) records[i] = {s, s->band_start, s->band_end};
}

// Band routine for the hand-out: a band on the main thread waits (up to ten
// seconds) until every other band is done, which only workers can do then.
std::atomic<bool> main_waited_out;
void main_waits_band(WorkerSlot* s)
{
    record_band(s);
    if (s != &worker_slots[ctx.threads_started]) return;
    const int64_t give_up = perf_counter() + 10 * perf_frequency();
    while (record_count.load() < 32 && perf_counter() < give_up)
        ;
    main_waited_out = record_count.load() < 32;
}

// Band routine that notes each slot's first band and then waits (up to ten
// seconds) until all four threads have started one.
std::atomic<int32_t> first_band[SLOT_COUNT], threads_in;
void first_band_waits(WorkerSlot* s)
{
    int32_t expected = -1;
    if (first_band[s - worker_slots].compare_exchange_strong(expected, s->band_start)) {
        threads_in++;
        const int64_t give_up = perf_counter() + 10 * perf_frequency();
        while (threads_in.load() < 4 && perf_counter() < give_up)
            ;
    }
}

// Band routines for back-to-back dispatches: each counts the indices of its
// bands into its own table.
constexpr int32_t BACK_TO_BACK_N = 96;
std::atomic<int32_t> seen_even[BACK_TO_BACK_N], seen_odd[BACK_TO_BACK_N];
void count_even(WorkerSlot* s)
{
    for (int32_t i = s->band_start; i < s->band_end; i++) seen_even[i]++;
}
void count_odd(WorkerSlot* s)
{
    for (int32_t i = s->band_start; i < s->band_end; i++) seen_odd[i]++;
}

// Brings the context to start-up values without forgetting threads started
// by an earlier test in this process. Main thread.
void fresh_context(int32_t threads_used)
{
    set_startup_defaults();
    ctx.perf_freq = perf_frequency();
    ctx.thread_request = threads_used;
    ctx.threads_used = threads_used;
    record_count = 0;
}

// start_workers, then waits until every used worker has finished being
// unparked, so that tests see settled command and ack words. Main thread.
void start_and_settle()
{
    start_workers();
    for (int32_t k = 0; k < ctx.threads_used; k++)
        while (worker_slots[k].command.load() != worker_slots[k].ack.load())
            ;
}

// The (start, end) pairs recorded, in band order.
std::vector<std::pair<int32_t, int32_t>> sorted_bands()
{
    std::vector<std::pair<int32_t, int32_t>> v;
    for (int32_t i = 0; i < std::min(record_count.load(), MAX_RECORDS); i++)
        v.push_back({records[i].start, records[i].end});
    std::sort(v.begin(), v.end());
    return v;
}

TEST(Workers, MainThreadAloneRunsEightBandsInOrder)
{
    fresh_context(0);
    start_workers();
    dispatch(record_band, 10);
    ASSERT_EQ(record_count.load(), 8);
    const std::pair<int32_t, int32_t> want[8] = {{0, 1}, {1, 2}, {2, 3}, {3, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 10}};
    for (int32_t i = 0; i < 8; i++) {
        EXPECT_EQ(records[i].slot, &worker_slots[ctx.threads_started]) << "band " << i;
        EXPECT_EQ(records[i].start, want[i].first) << "band " << i;
        EXPECT_EQ(records[i].end, want[i].second) << "band " << i;
    }
}

TEST(Workers, BandSplitCoversEveryIndexOnce)
{
    struct Case {
        const char* name;
        int32_t threads_used, n, bands;
    };
    const Case cases[] = {
        {"default world, three workers", 3, 12800, 32},
        {"fewer indices than bands", 3, 5, 32},
        {"one worker", 1, 1000, 16},
        {"two workers, uneven", 2, 12345, 24},
        {"nothing to do", 2, 0, 24},
    };
    for (const Case& c : cases) {
        fresh_context(c.threads_used);
        start_workers();
        dispatch(record_band, c.n);
        ASSERT_EQ(record_count.load(), c.bands) << c.name;
        auto v = sorted_bands();
        for (int32_t i = 0; i < c.bands; i++) {
            EXPECT_EQ(v[i].first, i * c.n / c.bands) << c.name << " band " << i;
            EXPECT_EQ(v[i].second, (i + 1) * c.n / c.bands) << c.name << " band " << i;
        }
    }
    fresh_context(3);
    start_workers();
    dispatch(record_band, 12800);
    for (auto& b : sorted_bands()) EXPECT_EQ(b.second - b.first, 400);
    park_workers();
}

TEST(Workers, WorkersTakeTheRemainingBandsWhileTheMainThreadIsBusy)
{
    // Each thread takes the next band itself: a long band on the main thread
    // does not hold up the others.
    fresh_context(3);
    start_and_settle();
    int32_t main_ran = 0;
    for (int32_t round = 0; round < 20; round++) {
        record_count = 0;
        main_waited_out = false;
        dispatch(main_waits_band, 3200);
        ASSERT_FALSE(main_waited_out) << "round " << round << ": the workers stopped taking bands";
        ASSERT_EQ(record_count.load(), 32);
        auto v = sorted_bands();
        for (int32_t i = 0; i < 32; i++) EXPECT_EQ(v[size_t(i)], std::make_pair(i * 100, i * 100 + 100)) << i;
        for (int32_t i = 0; i < 32; i++) main_ran += records[i].slot == &worker_slots[ctx.threads_started];
    }
    EXPECT_GT(main_ran, 0) << "the main thread never took a band";
    park_workers();
}

TEST(Workers, EachThreadStartsOnItsOwnRunOfBands)
{
    // Worker k and then the main thread own consecutive runs of eight bands,
    // so each thread meets the same part of the world in every pass.
    fresh_context(3);
    start_and_settle();
    for (int32_t round = 0; round < 5; round++) {
        for (std::atomic<int32_t>& f : first_band) f = -1;
        threads_in = 0;
        // A worker still leaving the last dispatch would sit this one out.
        for (int32_t k = 0; k < ctx.threads_used; k++)
            while (worker_slots[k].command.load() != worker_slots[k].ack.load())
                ;
        dispatch(first_band_waits, 3200);
        ASSERT_EQ(threads_in.load(), 4) << "round " << round;
        for (int32_t k = 0; k < 4; k++) EXPECT_EQ(first_band[k].load(), k * 800) << "round " << round;
    }
    park_workers();
}

TEST(Workers, BackToBackDispatchesRunEachIndexOnceWithTheirOwnRoutine)
{
    // Workers woken late, after their dispatch's bands were all taken, must
    // take nothing of the next dispatch, which has another routine; so must
    // the workers of a session, who wait for each dispatch without a wake,
    // also when a session is closed and the next one opened at once.
    struct Case {
        const char* name;
        int32_t per_session; // dispatches a session; 0: each its own
    };
    const Case cases[] = {{"each dispatch on its own", 0}, {"all in one session", 4000}, {"sessions of two", 2}};
    for (const Case& c : cases) {
        fresh_context(3);
        start_and_settle();
        for (int32_t round = 0; round < 4000; round++) {
            if (c.per_session > 0 && round % c.per_session == 0) {
                pool_session_end();
                ASSERT_TRUE(pool_session_begin()) << c.name;
            }
            const bool even = round % 2 == 0;
            dispatch_bands(even ? count_even : count_odd, BACK_TO_BACK_N, 32);
            for (int32_t i = 0; i < BACK_TO_BACK_N; i++) {
                ASSERT_EQ((even ? seen_even : seen_odd)[i].exchange(0), 1)
                    << c.name << ", round " << round << " index " << i;
                ASSERT_EQ((even ? seen_odd : seen_even)[i].load(), 0)
                    << c.name << ", round " << round << " index " << i;
            }
        }
        pool_session_end();
        park_workers();
    }
}

TEST(Workers, ParkingFollowsThreadsUsed)
{
    fresh_context(3);
    start_and_settle();
    EXPECT_EQ(ctx.threads_started, 3);
    for (int32_t k = 0; k < 3; k++) EXPECT_FALSE(worker_slots[k].park_held) << k;

    // Lowering to one worker parks workers 1 and 2 at the next start.
    ctx.threads_used = 1;
    start_workers();
    EXPECT_FALSE(worker_slots[0].park_held);
    EXPECT_TRUE(worker_slots[1].park_held);
    EXPECT_TRUE(worker_slots[2].park_held);
    for (int32_t k = 1; k < 3; k++)
        EXPECT_TRUE((worker_slots[k].command.load() ^ worker_slots[k].ack.load()) & CMD_PARK);
    record_count = 0;
    dispatch(record_band, 100);
    EXPECT_EQ(record_count.load(), 16);
    for (int32_t i = 0; i < 16; i++)
        EXPECT_TRUE(records[i].slot == &worker_slots[0] || records[i].slot == &worker_slots[3]);

    // A parked worker reaches the lock and stays there: only the park bit
    // is left pending.
    for (int32_t k = 1; k < 3; k++)
        while ((worker_slots[k].command.load() ^ worker_slots[k].ack.load()) != CMD_PARK)
            ;

    // Parking everything, twice, takes each lock once.
    park_workers();
    park_workers();
    for (int32_t k = 0; k < 3; k++) EXPECT_TRUE(worker_slots[k].park_held) << k;

    // Raising again releases them without new threads.
    ctx.threads_used = 3;
    start_and_settle();
    EXPECT_EQ(ctx.threads_started, 3);
    for (int32_t k = 0; k < 3; k++) EXPECT_FALSE(worker_slots[k].park_held) << k;
    record_count = 0;
    dispatch(record_band, 100);
    EXPECT_EQ(record_count.load(), 32);
    EXPECT_EQ(sorted_bands().back().second, 100);
    park_workers();
}

TEST(Workers, ParkingRightAfterAReleaseParksEveryWorker)
{
    // A stopped world parks the workers in the frame after the one that
    // released them, often before they have woken: none may be left awake.
    fresh_context(3);
    start_and_settle();
    park_workers();
    for (int32_t round = 0; round < 50; round++) {
        start_workers();
        park_workers();
        for (int32_t k = 0; k < 3; k++) ASSERT_TRUE(worker_slots[k].park_held) << round << " " << k;
    }
    for (int32_t k = 0; k < 3; k++)
        while ((worker_slots[k].command.load() ^ worker_slots[k].ack.load()) != CMD_PARK)
            ;
    start_and_settle();
    park_workers();
}

TEST(Workers, ThreadsUsedBeyondTheSlotsIsCapped)
{
    fresh_context(0);
    ctx.threads_used = SLOT_COUNT + 3;
    start_workers();
    EXPECT_EQ(ctx.threads_used, MAX_WORKERS);
    EXPECT_EQ(ctx.threads_started, MAX_WORKERS);
    park_workers();
}

// The next two run in a fresh process, since started threads never stop.
class WorkersProcess : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(WorkersProcess, RefusedThreadStartLowersRequestAndUse)
{
    auto body = [] {
        fresh_context(2);
        start_workers();
        if (ctx.threads_started != 2) std::exit(3);
        worker_start_limit = 2;
        ctx.thread_request = 3;
        ctx.threads_used = 3;
        start_workers();
        if (ctx.threads_started != 2 || ctx.thread_request != 2 || ctx.threads_used != 2) std::exit(4);
        // The frame goes on with the workers it has.
        record_count = 0;
        dispatch(record_band, 240);
        if (record_count.load() != 24) std::exit(5);
        std::exit(0);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST_F(WorkersProcess, ExitWithSpinningAndParkedWorkersEndsCleanly)
{
    auto body = [] {
        fresh_context(3);
        start_workers();
        dispatch(record_band, 1000);
        ctx.threads_used = 1; // workers 1 and 2 parked, worker 0 spinning
        start_workers();
        dispatch(record_band, 1000);
        std::exit(0);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

} // namespace
