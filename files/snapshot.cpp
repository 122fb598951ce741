// The world snapshot: header, cells in index order, then every agent record
// in id order with the fields its dump block leaves out. The text is made in
// a large buffer with table-driven number formatting and handed to the
// stream in big pieces.
#include "files/snapshot.h"

#include <memory>

#include "files/dump.h"
#include "files/text_format.h"
#include "sim/context.h"

// Bytes gathered before they go to the stream.
constexpr size_t SNAPSHOT_CHUNK = size_t(1) << 22;

// Appends " label d0 d1 d2 d3" for four numbers.
template <size_t N>
static char* put_four(char* p, const char (&label)[N], const int32_t* v)
{
    p = put_lit(p, label);
    for (int i = 0; i < 4; i++) {
        *p++ = ' ';
        p = put_int(p, v[i]);
    }
    return p;
}

void write_snapshot(FILE* f)
{
    // Room for one more cell line or record block beyond the chunk.
    std::unique_ptr<char[]> buffer(new char[SNAPSHOT_CHUNK + AGENT_TEXT_MAX + 256]);
    char* const start = buffer.get();
    char* p = start;
    auto drain = [&](bool always) {
        if (always || size_t(p - start) >= SNAPSHOT_CHUNK) {
            std::fwrite(start, 1, size_t(p - start), f);
            p = start;
        }
    };
    p = put_lit(p, "snapshot ");
    p = put_int(p, ctx.width);
    *p++ = ' ';
    p = put_int(p, ctx.height);
    p = put_lit(p, " step ");
    p = put_int(p, ctx.step);
    p = put_lit(p, " word ");
    p = put_hex8(p, ctx.step_word);
    *p++ = '\n';
    const Cell* cells = ctx.cells;
    for (int32_t c = 0; c < ctx.cell_count; c++) {
        const Cell& e = cells[c];
        p = put_lit(p, "cell ");
        p = put_int(p, c);
        p = put_four(p, " sd", e.settled_due);
        p = put_four(p, " md", e.mobile_due);
        p = put_four(p, " bd", e.battle_due);
        p = put_four(p, " s", e.settled);
        p = put_four(p, " m", e.mobile);
        *p++ = '\n';
        drain(false);
    }
    const Agent* agents = ctx.agents;
    for (int32_t i = 0; i < ctx.slot_count; i++) {
        const Agent& a = agents[i];
        p = put_lit(p, "rec ");
        p = put_int(p, i);
        p = put_lit(p, " state ");
        p = put_int(p, a.state);
        p = put_lit(p, " dir ");
        p = put_int(p, a.search_dir);
        p = put_lit(p, " sub ");
        p = put_int(p, a.search_sub);
        p = put_lit(p, " pc ");
        p = put_int(p, a.pc);
        *p++ = '\n';
        p = format_agent(p, a, i);
        drain(false);
    }
    drain(true);
}
