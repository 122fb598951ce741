// The tag save file loader. Each line is cut into space-separated words and
// read field by field; each block is then written again with dump_agent and
// must match its lines exactly, which is what makes a loaded archive save to
// the same bytes.
#include "files/tag_load.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/ancestry.h"
#include "archive/archive.h"
#include "files/dump.h"
#include "console/console.h"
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
// outside 0..3, set bits 29..31, a fate pointer outside 0..15).
bool read_block_line(int32_t k, char** w, int32_t n, Agent& a, bool* out_of_range)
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
        if (n != 4 || !is(0, "cid") || !is(2, "pos") || !dec(w[1], &a.cid) || !dec(w[3], &a.pos)) return false;
        *out_of_range = a.cid < 0 || a.pos < 0 || a.pos > 3;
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
        if (n != 4 || !is(0, "mem") || !is(2, "bp") || !hex(w[1], 8, &x[0]) || !dec(w[3], &a.bp)) return false;
        a.mem = int32_t(x[0]);
        return true;
    case 5:
    case 6:
    case 7:
    case 8:
    case 9: {
        static const char* const labels[5] = {"msp", "life", "sp", "col", "poit"};
        double* fields[5] = {&a.msp, &a.life, &a.sp, &a.col, &a.poit};
        if (n != 5 || !is(0, labels[k - 5]) || !hex(w[1], 8, &x[0]) || !hex(w[2], 8, &x[1]) || !is(3, "#"))
            return false;
        *fields[k - 5] = bits_double(x[0], x[1]);
        return true; // the decimal after "#" is checked when the block is written again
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
        if (n != 4 || !is(0, "fatep") || !is(2, "lag") || !dec(w[1], &a.fatep) || !hex(w[3], 8, &a.lag)) return false;
        *out_of_range = a.fatep < 0 || a.fatep > 15;
        return true;
    case 31: return n == 1 && is(0, ">>>");
    case 32: return n == 0;
    default: { // 13: fate, 14..29: gene rows
        const bool fate = k == 13;
        const int32_t at = fate ? 0 : (k - 14) * 16;
        if (n != 18 || !is(0, fate ? "fate" : "gene") || !dec(w[1], &v[0]) || v[0] != at) return false;
        uint8_t* b = fate ? a.fate : a.gene + at;
        for (int i = 0; i < 16; i++) {
            if (!hex(w[2 + i], 2, &x[0])) return false;
            b[i] = uint8_t(x[0]);
        }
        return true;
    }
    }
}

void set_reason(char* reason, const char* text) { std::snprintf(reason, TAG_REASON_MAX, "%s", text); }

// Writes the block of a as dump_agent does and compares it with the file's
// lines first..first+BLOCK_LINES-1; returns the 0-based index of the first
// line that differs, or -1 when all match.
int32_t block_differs(const Agent& a, int32_t number, const Lines& file, size_t block_start)
{
    static char buf[8192];
    FILE* m = fmemopen(buf, sizeof buf, "w");
    if (!m) return 0;
    dump_agent(m, a, number);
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

} // namespace

bool is_tag_text(const uint8_t* bytes, size_t n)
{
    static const char type[] = "loadtype tag";
    const size_t t = sizeof type - 1;
    if (n < t || std::memcmp(bytes, type, t) != 0) return false;
    return n == t || bytes[t] == '\n' || (bytes[t] == '\r' && (n == t + 1 || bytes[t + 1] == '\n'));
}

bool tag_load_bytes(const uint8_t* bytes, size_t n, TagLoadCounts* counts, int32_t* line, char* reason)
{
    *line = 0;
    reason[0] = 0;
    Lines l{reinterpret_cast<const char*>(bytes), n, 0, 0};
    char buf[LINE_MAX_BYTES];
    const char* bad = nullptr;
    if (!is_tag_text(bytes, n) || !next_line(l, buf, &bad)) {
        *line = 1;
        set_reason(reason, "the first line is not \"loadtype tag\"");
        return false;
    }
    Archive* ar = archive_create();
    if (!ar) {
        *line = 1;
        set_reason(reason, "there is not enough memory for the archive");
        return false;
    }
    TagLoadCounts got = {0, 0};
    char* words[WORDS_MAX];
    bool ok = true;
    while (ok) {
        const size_t line_start = l.at;
        if (!next_line(l, buf, &bad)) {
            if (bad) {
                set_reason(reason, bad);
                ok = false;
            }
            break;
        }
        char text[LINE_MAX_BYTES];
        std::memcpy(text, buf, sizeof text);
        const int32_t wn = split_words(buf, words);
        int32_t number = 0;
        const bool lost = wn == 3 && !std::strcmp(words[0], "#") && !std::strcmp(words[1], "lost");
        const bool block = wn == 3 && !std::strcmp(words[0], "agent") && !std::strcmp(words[2], "<<<");
        if (!lost && !block) {
            set_reason(reason, "the line is neither an agent block nor a lost entry");
            ok = false;
            break;
        }
        if (!dec(words[lost ? 2 : 1], &number) || number != ar->count) {
            set_reason(reason, "the entry number is not the entry's place in the archive");
            ok = false;
            break;
        }
        if (ar->count >= ARCHIVE_CAPACITY) {
            set_reason(reason, "the archive holds at most 32768 entries");
            ok = false;
            break;
        }
        ArchiveEntry& e = ar->entries[ar->count];
        std::memset(static_cast<void*>(&e), 0, sizeof e);
        if (lost) {
            char exact[32];
            std::snprintf(exact, sizeof exact, "# lost %d", number);
            if (std::strcmp(text, exact) != 0) {
                set_reason(reason, "the line does not match the values it stands for");
                ok = false;
                break;
            }
            // Only the place of a lost entry is kept: it waits for an agent
            // that no replay will build.
            e.agent.state = STATE_PENDING;
            ar->count++;
            got.lost++;
            continue;
        }
        const int32_t first_line = l.number;
        for (int32_t k = 0; k < BLOCK_LINES - 1 && ok; k++) {
            if (!next_line(l, buf, &bad)) {
                set_reason(reason, bad ? bad : "the agent block is cut short");
                ok = false;
                if (!bad) l.number++;
                break;
            }
            const int32_t kn = split_words(buf, words);
            bool out_of_range = false;
            if (kn < 0 || !read_block_line(k, words, kn, e.agent, &out_of_range)) {
                set_reason(reason, "the line does not read as its field of the agent block");
                ok = false;
            } else if (out_of_range) {
                set_reason(reason, "a number on the line is out of range");
                ok = false;
            }
        }
        if (!ok) break;
        const Agent& a = e.agent;
        const int32_t diff = block_differs(a, number, l, line_start);
        if (diff >= 0) {
            l.number = first_line + diff;
            set_reason(reason, "the line does not match the values it stands for");
            ok = false;
            break;
        }
        e.agent.state = STATE_CAPTURED;
        ar->count++;
        got.captured++;
    }
    if (!ok) {
        *line = l.number;
        archive_free(ar);
        return false;
    }
    archive_free(ctx.archive);
    ctx.archive = ar;
    ctx.selected_entry = -1;
    archive_advance_cursor();
    ctx.redraw_flags |= REDRAW_NEEDED;
    *counts = got;
    return true;
}

bool load_tag_file(const char* path, int32_t* status)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    uint8_t head[16];
    const size_t hn = std::fread(head, 1, sizeof head, f);
    if (!is_tag_text(head, hn) || std::fseek(f, 0, SEEK_END) != 0) {
        std::fclose(f);
        return false;
    }
    const long size = std::ftell(f);
    char16_t* out = new_output_line();
    int32_t pos = format_bounded(out, REPLY_BOUND, u"load tag");
    uint8_t* bytes = nullptr;
    if (size < 0 || size > TAG_FILE_MAX) {
        format_bounded(out + pos, REPLY_BOUND, u" refused: the file is larger than %d MB", int32_t(TAG_FILE_MAX >> 20));
    } else if (!(bytes = static_cast<uint8_t*>(std::malloc(size_t(size) + 1))) || std::fseek(f, 0, SEEK_SET) != 0 ||
               std::fread(bytes, 1, size_t(size), f) != size_t(size)) {
        format_bounded(out + pos, REPLY_BOUND, u" refused: the file cannot be read");
    } else {
        TagLoadCounts counts;
        int32_t line = 0;
        char reason[TAG_REASON_MAX];
        if (tag_load_bytes(bytes, size_t(size), &counts, &line, reason)) {
            const int32_t all = counts.captured + counts.lost;
            format_bounded(out + pos, REPLY_BOUND, u" %d entr%s (%d captured, %d lost)", all, all == 1 ? u"y" : u"ies",
                           counts.captured, counts.lost);
            *status = 0;
            std::free(bytes);
            std::fclose(f);
            return true;
        }
        char16_t text[TAG_REASON_MAX];
        int32_t i = 0;
        for (; reason[i] && i + 1 < TAG_REASON_MAX; i++) text[i] = static_cast<unsigned char>(reason[i]);
        text[i] = 0;
        format_bounded(out + pos, REPLY_BOUND, u" refused at line %d: %s", line, text);
    }
    std::free(bytes);
    std::fclose(f);
    *status = SCRIPT_TAG_REFUSED;
    return true;
}
