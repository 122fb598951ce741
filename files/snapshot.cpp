// The world snapshot: header, cells in index order, then every agent record
// in id order with the fields its dump block leaves out. The text is made in
// pieces of consecutive cells or records, each in a buffer of its own, a
// round of pieces at a time formatted in bands on the worker pool and then
// handed to the stream in order, so that the text is the same on any number
// of threads.
#include "files/snapshot.h"

#include <algorithm>
#include <memory>

#include "files/dump.h"
#include "files/text_format.h"
#include "sim/context.h"
#include "sim/sim.h"
#include "workers/workers.h"

// Cells and records per piece, the longest a cell line can be, the longest a
// record's state line can be, and the pieces of a round.
constexpr int32_t PIECE_CELLS = 4096;
constexpr int32_t PIECE_RECORDS = 256;
constexpr size_t CELL_TEXT_MAX = 320;
constexpr size_t STATE_TEXT_MAX = 128;
constexpr int32_t ROUND_PIECES = 32;
constexpr size_t PIECE_BYTES =
    std::max(size_t(PIECE_CELLS) * CELL_TEXT_MAX, size_t(PIECE_RECORDS) * (STATE_TEXT_MAX + AGENT_TEXT_MAX));

// The round being formatted: its first piece and each piece's text. Written
// by the main thread between rounds; each band writes only its own pieces.
static struct {
    int32_t first;
    char* buffer[ROUND_PIECES];
    char* end[ROUND_PIECES];
} round_of;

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

// Appends the lines of cells from..to - 1. Pure.
static char* put_cells(char* p, int32_t from, int32_t to)
{
    const Cell* cells = ctx.cells;
    for (int32_t c = from; c < to; c++) {
        const Cell& e = cells[c];
        p = put_lit(p, "cell ");
        p = put_int(p, c);
        p = put_four(p, " sd", e.settled_due);
        p = put_four(p, " md", e.mobile_due);
        p = put_four(p, " bd", e.battle_due);
        p = put_four(p, " s", e.settled);
        p = put_four(p, " m", e.mobile);
        *p++ = '\n';
    }
    return p;
}

// Appends the state lines and dump blocks of records from..to - 1. Pure.
static char* put_records(char* p, int32_t from, int32_t to)
{
    Agent spare;
    for (int32_t i = from; i < to; i++) {
        const Agent& a = agent_record(i, spare);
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
        p = format_agent(p, a, ctx.genomes[i], i);
    }
    return p;
}

// The pieces of the world: the cells' first, then the records'.
static int32_t cell_pieces() { return (ctx.cell_count + PIECE_CELLS - 1) / PIECE_CELLS; }
static int32_t piece_count() { return cell_pieces() + (ctx.slot_count + PIECE_RECORDS - 1) / PIECE_RECORDS; }

// Formats the round's pieces band_start..band_end - 1 into their buffers.
// Band routine; reads the world, writes only those pieces.
static void format_pieces(WorkerSlot* slot)
{
    assert(band_within(slot, ROUND_PIECES));
    const int32_t cp = cell_pieces();
    for (int32_t k = slot->band_start; k < slot->band_end; k++) {
        const int32_t piece = round_of.first + k;
        char* p = round_of.buffer[k];
        if (piece < cp) p = put_cells(p, piece * PIECE_CELLS, std::min(ctx.cell_count, (piece + 1) * PIECE_CELLS));
        else {
            const int32_t r = piece - cp;
            p = put_records(p, r * PIECE_RECORDS, std::min(ctx.slot_count, (r + 1) * PIECE_RECORDS));
        }
        round_of.end[k] = p;
    }
}

void write_snapshot(FILE* f)
{
    char head[128];
    char* p = put_lit(head, "snapshot ");
    p = put_int(p, ctx.width);
    *p++ = ' ';
    p = put_int(p, ctx.height);
    p = put_lit(p, " step ");
    p = put_int(p, ctx.step);
    p = put_lit(p, " word ");
    p = put_hex8(p, ctx.step_word);
    *p++ = '\n';
    std::fwrite(head, 1, size_t(p - head), f);

    // The buffers' pages are the system's until a piece first writes them.
    const int32_t pieces = piece_count();
    const int32_t per_round = std::min(ROUND_PIECES, pieces);
    std::unique_ptr<char[]> text(new char[size_t(per_round) * PIECE_BYTES]);
    for (int32_t k = 0; k < per_round; k++) round_of.buffer[k] = text.get() + size_t(k) * PIECE_BYTES;
    start_workers();
    for (int32_t first = 0; first < pieces; first += ROUND_PIECES) {
        const int32_t n = std::min(ROUND_PIECES, pieces - first);
        round_of.first = first;
        dispatch_bands(format_pieces, n, n);
        for (int32_t k = 0; k < n; k++)
            std::fwrite(round_of.buffer[k], 1, size_t(round_of.end[k] - round_of.buffer[k]), f);
    }
    park_workers();
}
