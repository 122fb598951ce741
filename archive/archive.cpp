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
            static_assert(offsetof(Agent, epoch) == offsetof(Agent, id) + sizeof(uint32_t),
                          "id and epoch side by side");
            constexpr size_t id_at = offsetof(Agent, id), after = offsetof(Agent, epoch) + sizeof(uint32_t);
            std::memcpy(static_cast<void*>(&e), &a, id_at);
            std::memcpy(reinterpret_cast<char*>(&e) + after, reinterpret_cast<const char*>(&a) + after,
                        sizeof(Agent) - after);
            ar->entries[i].genome = ctx.genomes[a.id];
            e.state = STATE_CAPTURED;
            return;
        }
    }
}
