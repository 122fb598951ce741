// The per-row locks of the grid: one per row, taken by pass A's claims.
#pragma once
#include <cstdint>
#include <mutex>

constexpr int32_t ROW_LOCK_SPIN = 4000; // tries before the lock blocks

struct RowLock {
    std::mutex m;
};

// height locks, owned by the world build; replaced only when the dimensions change.
extern RowLock* row_locks;

// Enters a row lock, spinning up to ROW_LOCK_SPIN tries before it blocks. Any thread.
inline void row_lock_enter(RowLock& l)
{
    for (int32_t i = 0; i < ROW_LOCK_SPIN; i++)
        if (l.m.try_lock()) return;
    l.m.lock();
}

// Leaves a row lock entered by row_lock_enter. The thread that entered it.
inline void row_lock_leave(RowLock& l) { l.m.unlock(); }
