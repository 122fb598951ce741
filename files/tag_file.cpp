// The tag save file. The writer puts the type line, then each entry's block
// or lost line. The loader cuts each line into space-separated words and
// reads it field by field; each block is then written again with dump_agent
// and must match its lines exactly, which is what makes a loaded archive
// save to the same bytes.
#include "files/tag_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/ancestry.h"
#include "archive/archive.h"
#include "base/file_write.h"
#include "files/dump.h"
#include "files/world_records.h"
#include "sim/context.h"

namespace {

constexpr int32_t BLOCK_LINES = 34;    // "agent N <<<" to the empty line after ">>>"
constexpr int32_t WORDS_MAX = 20;      // words on the longest block line
constexpr size_t LINE_MAX_BYTES = 200; // longer lines are never written by tag save

// The lines of the text, cut at LF with a CR before it dropped.
struct Lines {
    const char* text;
    size_t n, at;   // size and the start of the next line
    int32_t number; // 1-based number of the line last taken
};

// Takes the next line into buf (NUL-terminated); false at the end of the
// text or for a line that cannot be one of ours, too long or holding a NUL
// byte (which would cut the copy short of the line): *bad then says why.
bool next_line(Lines& l, char* buf, const char** bad)
{
    *bad = nullptr;
    if (l.at >= l.n) return false;
    size_t e = l.at;
    while (e < l.n && l.text[e] != '\n') e++;
    size_t len = e - l.at;
    if (len > 0 && l.text[l.at + len - 1] == '\r') len--;
    l.number++;
    if (len >= LINE_MAX_BYTES) {
        *bad = "the line is too long";
        return false;
    }
    if (std::memchr(l.text + l.at, 0, len)) {
        *bad = "the line holds a NUL byte";
        return false;
    }
    std::memcpy(buf, l.text + l.at, len);
    buf[len] = 0;
    l.at = e < l.n ? e + 1 : e;
    return true;
}

// Cuts buf into words at spaces (runs of spaces count as one); returns the
// count, or -1 when there are more than WORDS_MAX.
int32_t split_words(char* buf, char** words)
{
    int32_t n = 0;
    for (char* p = buf; *p;) {
        while (*p == ' ') *p++ = 0;
        if (!*p) break;
        if (n == WORDS_MAX) return -1;
        words[n++] = p;
        while (*p && *p != ' ') p++;
    }
    return n;
}

// A signed 32-bit decimal, the whole word.
bool dec(const char* w, int32_t* out)
{
    if (!*w || (*w != '-' && (*w < '0' || *w > '9'))) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(w, &end, 10);
    if (errno || *end || v < INT32_MIN || v > INT32_MAX) return false;
    *out = int32_t(v);
    return true;
}

// Exactly `digits` hexadecimal digits, the whole word.
bool hex(const char* w, int digits, uint32_t* out)
{
    uint32_t v = 0;
    int i = 0;
    for (; w[i]; i++) {
        const char c = w[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0 || i >= digits) return false;
        v = v << 4 | uint32_t(d);
    }
    if (i != digits) return false;
    *out = v;
    return true;
}

double bits_double(uint32_t lo, uint32_t hi)
{
    const uint64_t b = uint64_t(hi) << 32 | lo;
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// Reads the words of block line k (0-based, after the "agent N <<<" line)
// into a. False when the line is not of its form; *out_of_range is set for
// a value that no agent record holds (a cell index below 0, a sub-position
// outside 0..3, set bits 29..31, a fate pointer outside 0..15, a harvest,
// poison tolerance or child cost that is not a whole number of 32 bits).
bool read_block_line(int32_t k, char** w, int32_t n, Agent& a, Genome& g, bool* out_of_range)
{
    int32_t v[4];
    uint32_t x[3];
    auto is = [&](int32_t i, const char* s) { return i < n && std::strcmp(w[i], s) == 0; };
    switch (k) {
    case 0:
        if (n != 4 || !is(0, "id") || !is(2, "epoch") || !dec(w[1], &v[0]) || !dec(w[3], &v[1])) return false;
        a.id = uint32_t(v[0]);
        a.epoch = uint32_t(v[1]);
        return true;
    case 1:
        if (n != 4 || !is(0, "cid") || !is(2, "pos") || !dec(w[1], &a.cid) || !dec(w[3], &v[0])) return false;
        *out_of_range = a.cid < 0 || v[0] < 0 || v[0] > 3;
        a.pos = uint8_t(v[0]);
        return true;
    case 2:
        if (n != 4 || !is(0, "gn") || !is(2, "set") || !dec(w[1], &a.gn) || !hex(w[3], 8, &a.set)) return false;
        *out_of_range = (a.set >> 29) != 0;
        return true;
    case 3:
        if (n != 4 || !is(0, "battle") || !hex(w[1], 8, &x[0]) || !hex(w[2], 8, &a.foe_id) ||
            !hex(w[3], 8, &a.foe_epoch))
            return false;
        a.battle = int32_t(x[0]);
        return true;
    case 4:
        if (n != 4 || !is(0, "mem") || !is(2, "bp") || !hex(w[1], 8, &x[0]) || !dec(w[3], &v[0])) return false;
        *out_of_range = v[0] < 0 || v[0] > 255;
        a.mem = int32_t(x[0]);
        a.bp = uint8_t(v[0]);
        return true;
    case 5:
    case 6:
    case 7:
    case 8:
    case 9: {
        static const char* const labels[5] = {"msp", "life", "sp", "col", "poit"};
        if (n != 5 || !is(0, labels[k - 5]) || !hex(w[1], 8, &x[0]) || !hex(w[2], 8, &x[1]) || !is(3, "#"))
            return false;
        const double d = bits_double(x[0], x[1]);
        if (k == 6 || k == 7) {
            (k == 6 ? a.life : a.sp) = d;
            return true; // the decimal after "#" is checked when the block is written again
        }
        // Harvest, poison tolerance and child cost are whole numbers.
        int32_t* whole = k == 5 ? &a.msp : k == 8 ? &a.col : &a.poit;
        *out_of_range = !record_detail::holds_exactly<int32_t>(d);
        *whole = *out_of_range ? 0 : int32_t(d);
        return true;
    }
    case 10:
        return n == 6 && is(0, "level") && is(2, "learn") && is(4, "mlife") && dec(w[1], &a.level) &&
               dec(w[3], &a.learn) && dec(w[5], &a.mlife);
    case 11:
    case 12: {
        int32_t* st = k == 11 ? a.nst : a.bst;
        if (n != 5 || !is(0, k == 11 ? "nst" : "bst")) return false;
        for (int i = 0; i < 4; i++)
            if (!dec(w[1 + i], &st[i])) return false;
        return true;
    }
    case 30:
        if (n != 4 || !is(0, "fatep") || !is(2, "lag") || !dec(w[1], &v[0]) || !hex(w[3], 8, &a.lag)) return false;
        *out_of_range = v[0] < 0 || v[0] > 15;
        a.fatep = uint8_t(v[0]);
        return true;
    case 31: return n == 1 && is(0, ">>>");
    case 32: return n == 0;
    default: { // 13: fate, 14..29: gene rows
        const bool fate = k == 13;
        const int32_t at = fate ? 0 : (k - 14) * 16;
        if (n != 18 || !is(0, fate ? "fate" : "gene") || !dec(w[1], &v[0]) || v[0] != at) return false;
        uint8_t* b = fate ? g.fate : g.gene + at;
        for (int i = 0; i < 16; i++) {
            if (!hex(w[2 + i], 2, &x[0])) return false;
            b[i] = uint8_t(x[0]);
        }
        return true;
    }
    }
}

// Sets the reason; false, for the early returns of the loader.
bool refuse(char* reason, const char* text)
{
    std::snprintf(reason, TAG_REASON_MAX, "%s", text);
    return false;
}

// Writes the block of a as dump_agent does and compares it with the file's
// lines first..first+BLOCK_LINES-1; returns the 0-based index of the first
// line that differs, or -1 when all match.
int32_t block_differs(const Agent& a, const Genome& g, int32_t number, const Lines& file, size_t block_start)
{
    static char buf[8192];
    FILE* m = fmemopen(buf, sizeof buf, "w");
    if (!m) return 0;
    dump_agent(m, a, g, number);
    const long written = std::ftell(m);
    std::fclose(m);
    const char* gen = buf;
    const char* gen_end = buf + (written > 0 ? written : 0);
    size_t at = block_start;
    for (int32_t i = 0; i < BLOCK_LINES; i++) {
        const char* ge = gen;
        while (ge < gen_end && *ge != '\n') ge++;
        size_t fe = at;
        while (fe < file.n && file.text[fe] != '\n') fe++;
        size_t flen = fe - at;
        if (flen > 0 && file.text[at + flen - 1] == '\r') flen--;
        if (size_t(ge - gen) != flen || std::memcmp(gen, file.text + at, flen) != 0) return i;
        gen = ge + 1;
        at = fe + 1;
    }
    return -1;
}

// Reads the rest of the agent block whose first line ("agent N <<<")
// started at block_start into e, captured. False at the first line that
// does not read back as tag save writes it, with l.number at that line.
bool read_block(Lines& l, int32_t number, size_t block_start, ArchiveEntry& e, char* reason)
{
    char buf[LINE_MAX_BYTES];
    char* words[WORDS_MAX];
    const char* bad = nullptr;
    const int32_t first_line = l.number;
    for (int32_t k = 0; k < BLOCK_LINES - 1; k++) {
        if (!next_line(l, buf, &bad)) {
            if (bad) return refuse(reason, bad);
            l.number++; // the line that is missing
            return refuse(reason, "the agent block is cut short");
        }
        const int32_t kn = split_words(buf, words);
        bool out_of_range = false;
        if (kn < 0 || !read_block_line(k, words, kn, e.agent, e.genome, &out_of_range))
            return refuse(reason, "the line does not read as its field of the agent block");
        if (out_of_range) return refuse(reason, "a number on the line is out of range");
    }
    const int32_t diff = block_differs(e.agent, e.genome, number, l, block_start);
    if (diff >= 0) {
        l.number = first_line + diff;
        return refuse(reason, "the line does not match the values it stands for");
    }
    e.agent.state = STATE_CAPTURED;
    return true;
}

// Reads the entries after the type line into ar, counting them in got.
// False at the first line that does not read back as tag save writes it,
// with l.number at that line.
bool read_entries(Lines& l, Archive& ar, TagLoadCounts& got, char* reason)
{
    char buf[LINE_MAX_BYTES], text[LINE_MAX_BYTES];
    char* words[WORDS_MAX];
    const char* bad = nullptr;
    for (;;) {
        const size_t line_start = l.at;
        if (!next_line(l, buf, &bad)) return bad ? refuse(reason, bad) : true;
        std::memcpy(text, buf, sizeof text);
        const int32_t wn = split_words(buf, words);
        const bool lost = wn == 3 && !std::strcmp(words[0], "#") && !std::strcmp(words[1], "lost");
        const bool block = wn == 3 && !std::strcmp(words[0], "agent") && !std::strcmp(words[2], "<<<");
        int32_t number = 0;
        if (!lost && !block) return refuse(reason, "the line is neither an agent block nor a lost entry");
        if (!dec(words[lost ? 2 : 1], &number) || number != ar.count)
            return refuse(reason, "the entry number is not the entry's place in the archive");
        if (ar.count >= ARCHIVE_CAPACITY) {
            std::snprintf(reason, TAG_REASON_MAX, "the archive holds at most %d entries", ARCHIVE_CAPACITY);
            return false;
        }
        ArchiveEntry& e = ar.entries[ar.count];
        std::memset(static_cast<void*>(&e), 0, sizeof e);
        if (lost) {
            char exact[32];
            std::snprintf(exact, sizeof exact, "# lost %d", number);
            if (std::strcmp(text, exact) != 0)
                return refuse(reason, "the line does not match the values it stands for");
            // Only the place of a lost entry is kept: it waits for an agent
            // that no replay will build.
            e.agent.state = STATE_PENDING;
            got.lost++;
        } else {
            if (!read_block(l, number, line_start, e, reason)) return false;
            got.captured++;
        }
        ar.count++;
    }
}

// Writes the archive's text: the type line, then per entry the agent block
// of a captured entry or a "# lost %d" line.
void write_tag_text(FILE* f, const Archive& ar)
{
    std::fputs("loadtype tag\n", f);
    for (int32_t i = 0; i < ar.count; i++) {
        if (ar.entries[i].agent.state == STATE_CAPTURED) dump_agent(f, ar.entries[i].agent, ar.entries[i].genome, i);
        else std::fprintf(f, "# lost %d\n", i);
    }
}

} // namespace

int32_t tag_file_save(const Archive& ar, const char* path)
{
    FileWrite w;
    if (int32_t err = file_write_begin(&w, path)) return err;
    write_tag_text(w.f, ar);
    return file_write_commit(&w);
}

bool is_tag_text(const uint8_t* bytes, size_t n)
{
    static const char type[] = "loadtype tag";
    const size_t t = sizeof type - 1;
    if (n < t || std::memcmp(bytes, type, t) != 0) return false;
    return n == t || bytes[t] == '\n' || (bytes[t] == '\r' && (n == t + 1 || bytes[t + 1] == '\n'));
}

Archive* tag_parse_bytes(const uint8_t* bytes, size_t n, TagLoadCounts* counts, int32_t* line, char* reason)
{
    *line = 1;
    reason[0] = 0;
    Lines l{reinterpret_cast<const char*>(bytes), n, 0, 0};
    char buf[LINE_MAX_BYTES];
    const char* bad = nullptr;
    if (!is_tag_text(bytes, n) || !next_line(l, buf, &bad)) {
        refuse(reason, "the first line is not \"loadtype tag\"");
        return nullptr;
    }
    Archive* ar = archive_create();
    if (!ar) {
        refuse(reason, "there is not enough memory for the archive");
        return nullptr;
    }
    TagLoadCounts got = {0, 0};
    if (!read_entries(l, *ar, got, reason)) {
        *line = l.number;
        archive_free(ar);
        return nullptr;
    }
    *line = 0;
    *counts = got;
    return ar;
}

bool tag_load_bytes(const uint8_t* bytes, size_t n, TagLoadCounts* counts, int32_t* line, char* reason)
{
    TagLoadCounts got = {0, 0};
    Archive* ar = tag_parse_bytes(bytes, n, &got, line, reason);
    if (!ar) return false;
    archive_free(ctx.archive);
    ctx.archive = ar;
    ctx.selected_entry = -1;
    archive_advance_cursor();
    ctx.redraw_flags |= REDRAW_NEEDED;
    *line = 0;
    *counts = got;
    return true;
}

TagFileLoad tag_file_load(const char* path, TagLoadCounts* counts, int32_t* line, char* reason)
{
    *line = 0;
    reason[0] = 0;
    FILE* f = std::fopen(path, "rb");
    if (!f) return TAG_FILE_OTHER;
    uint8_t head[16];
    const size_t hn = std::fread(head, 1, sizeof head, f);
    if (!is_tag_text(head, hn) || std::fseek(f, 0, SEEK_END) != 0) {
        std::fclose(f);
        return TAG_FILE_OTHER;
    }
    const long size = std::ftell(f);
    TagFileLoad result = TAG_FILE_REFUSED;
    uint8_t* bytes = nullptr;
    if (size < 0 || size > TAG_FILE_MAX)
        std::snprintf(reason, TAG_REASON_MAX, "the file is larger than %d MB", int32_t(TAG_FILE_MAX >> 20));
    else if (!(bytes = static_cast<uint8_t*>(std::malloc(size_t(size) + 1))) || std::fseek(f, 0, SEEK_SET) != 0 ||
             std::fread(bytes, 1, size_t(size), f) != size_t(size))
        refuse(reason, "the file cannot be read");
    else if (tag_load_bytes(bytes, size_t(size), counts, line, reason)) result = TAG_FILE_LOADED;
    std::free(bytes);
    std::fclose(f);
    return result;
}
