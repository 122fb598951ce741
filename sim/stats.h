// Population statistics over time: a bounded table of samples taken every
// so many steps on the main thread, between steps, by the step driver. The
// table is plain fixed-width data with a count and an interval, so that it
// can be written and read field by field.
#pragma once
#include <cstdint>

#include "workers/workers.h"

// Events the band routines count: births, deaths, fights and moves in.
struct EventCounts {
    uint64_t births, deaths, fights, moves_in;
    EventCounts& operator+=(const EventCounts& e)
    {
        births += e.births;
        deaths += e.deaths;
        fights += e.fights;
        moves_in += e.moves_in;
        return *this;
    }
};

// The events counted since the sampler last took them, one record per
// worker slot and one for any slot outside the pool (a test running a band
// routine by hand), apart so that no two share a cache line. A record is
// written only by the thread running its slot's band; the main thread
// reads and clears them between steps.
struct alignas(64) SlotEvents {
    EventCounts counts;
};
extern SlotEvents slot_events[SLOT_COUNT + 1];

// The record the band running in slot counts into. Any thread, inside a pass.
inline EventCounts& events_of(const WorkerSlot* slot) { return slot_events[slot_index(slot)].counts; }
// Every slot's record summed: the events since the last sample, whichever
// thread counted them. Main thread, while no pass runs.
EventCounts slot_event_sum();
// Clears every slot's record, then puts `pending` in the first. Main
// thread, while no pass runs.
void set_slot_events(const EventCounts& pending);

constexpr int32_t STATS_SAMPLES_MAX = 4096;  // samples the table holds
constexpr int32_t STATS_LINES = 16;          // founder lines
constexpr int32_t STATS_DEFAULT_EVERY = 100; // steps between samples at start-up
constexpr int32_t STATS_INTERVAL_MAX = 1 << 30;

// One sample of the world. Counts are of living agents (alive bit set);
// the means are over the living settled agents, 0 when there are none
// (the CSV leaves them empty then). The events cover the steps since the
// sample before; the first sample of a table has none.
struct StatsSample {
    int32_t step;
    int32_t settled;                              // settled agents alive
    int32_t mobile;                               // mobile agents alive
    int32_t species;                              // distinct species codes (set bits 0..23) alive
    int64_t births, deaths, fights, moves_in;     // since the previous sample
    int32_t line[STATS_LINES];                    // agents alive per founder line (set bits 24..27)
    double mean_hp, mean_atk, mean_def, mean_agi; // base values nst
    double mean_life;                             // life maximum mlife
    double mean_harvest;                          // col
    double mean_poison;                           // poison tolerance poit
    double mean_child_cost;                       // msp
    double mean_generation;                       // gn
    int32_t max_generation;                       // gn, 0 when none are alive
    int32_t reserved;                             // 0; keeps the record a multiple of 8 bytes
};

// The table. When it is full, every other sample is dropped (the first one
// stays) and the interval doubles, so a run of any length fits.
struct StatsTable {
    int32_t count;     // samples held, 0..STATS_SAMPLES_MAX, oldest first
    int32_t every;     // interval asked for (stats every N); 0: sampling off
    int32_t interval;  // interval in force: every, doubled once per thinning
    int32_t resumed;   // 1 while the table is one loaded from a world file; 0 once cleared
    int64_t next_step; // step of the next sample
    // Events of samples dropped from the end by a thinning, added to the next sample.
    int64_t carry_births, carry_deaths, carry_fights, carry_moves_in;
    uint32_t serial;    // changes whenever a sample is added or the table cleared
    uint32_t reserved2; // 0
    StatsSample samples[STATS_SAMPLES_MAX];
};

// The one table of the program. Main thread.
extern StatsTable stats_table;

// Empties the table, keeping the interval asked for, takes the event counts
// away from the worker slots and, when sampling is on, samples the world as
// it is now. Called by the world build for a new table. Main thread, while
// no pass runs.
void stats_restart();

// Empties the table and drops the pending events, keeping the interval
// asked for; the next sample falls due one interval on. Main thread.
void stats_clear();

// Sets the interval asked for (0 stops sampling, negative counts as 0,
// clipped to STATS_INTERVAL_MAX) and puts it in force from now on, except
// that a loaded table holding samples keeps a larger interval in force, so
// that its rows keep one spacing; returns false when it kept it. Main thread.
bool stats_set_every(int32_t every);

// Takes a sample of the world now, adding the events the worker slots
// counted since the last one, thinning the table when it is full. Main
// thread, while no pass runs.
void stats_sample();

// Fills s as the sample of the world now would be, with the events counted
// since the table's last sample, touching neither the table nor the event
// counts: the last, partial row of a file written at the end of a run.
// False, leaving s alone, when the table is empty or its last sample is of
// the current step. Main thread, while no pass runs.
bool stats_partial_sample(StatsSample& s);

// Fills the counts, species and means of s from the world as it is now,
// touching neither the table nor the event counts. Main thread, while no
// pass runs.
void stats_scan(StatsSample& s);

// Samples when one is due at the current step. Main thread, after a step.
inline void stats_step_done(int32_t step)
{
    if (stats_table.every > 0 && step >= stats_table.next_step) stats_sample();
}

// Steps the events of sample i cover: since the sample before, 0 for the first.
inline int64_t sample_interval(const StatsTable& t, int32_t i)
{
    return i > 0 ? int64_t(t.samples[i].step) - t.samples[i - 1].step : 0;
}

// Agents alive in a sample, both roles.
inline int64_t sample_population(const StatsSample& s) { return int64_t(s.settled) + s.mobile; }
