// The worker pool's slots (the pool itself is still to come).
#include "workers/workers.h"

WorkerSlot worker_slots[SLOT_COUNT];
