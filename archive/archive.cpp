// The tag archive's cursor and the capture of newly built agents.
#include <cassert>
#include <cstddef>
#include <cstring>
#include "archive/archive.h"

int32_t tag_colour;

void archive_advance_cursor()
{
    Archive* ar = ctx.archive;
    if (!ar) return;
    assert(0 <= ar->cursor && ar->count <= ARCHIVE_CAPACITY);
    while (ar->cursor < ar->count && ar->entries[ar->cursor].agent.state != STATE_PENDING) ar->cursor++;
}

void archive_capture(const Agent& a)
{
    Archive* ar = ctx.archive;
    if (!ar) return;
    for (int32_t i = ar->cursor; i < ar->count; i++) {
        Agent& e = ar->entries[i].agent;
        if (static_cast<int32_t>(e.epoch) > static_cast<int32_t>(a.epoch)) return;
        if (e.id == a.id && e.epoch == a.epoch) {
            // id and epoch are equal already; other threads may be reading
            // them in their own scans, so only the rest of the record is written.
            static_assert(offsetof(Agent, id) == 0 && offsetof(Agent, epoch) == 4, "id and epoch lead the record");
            constexpr size_t from = offsetof(Agent, epoch) + sizeof(uint32_t);
            std::memcpy(reinterpret_cast<char*>(&e) + from, reinterpret_cast<const char*>(&a) + from,
                        sizeof(Agent) - from);
            ar->entries[i].genome = ctx.genomes[a.id];
            e.state = STATE_CAPTURED;
            return;
        }
    }
}
