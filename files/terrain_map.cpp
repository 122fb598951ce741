/*
 * Converts terrain maps, a grid of flv, poi and stock values per cell, between memory and two file
 * forms: text lines that paint rectangles, and a 16-bit PNG in hundredths. Reading picks the form
 * by the PNG signature in the bytes, saving by the extension of the path. A refused read ends with
 * an empty map and a reason, so a caller does not see a half-filled one. The text form leaves out
 * cells equal to a base cell, and the reader starts from that same base, which is what makes the
 * two sides agree. A PNG save first checks that 16-bit samples hold every value exactly.
 */
#include "files/terrain_map.h"

#include <cerrno>
#include <cstdarg>
#include <charconv>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <png.h>

#include "base/file_names.h"
#include "base/file_read.h"
#include "base/file_write.h"
#include "files/png_write.h"
#include "sim/context.h"

namespace {

// The version check in parse_text spells these words again in its sscanf format, so the two must
// change together.
constexpr const char* TEXT_MAGIC = "morvane terrain";
constexpr int32_t TEXT_VERSION = 1;
constexpr size_t LINE_MAX_BYTES = 512;
constexpr int32_t WORDS_MAX = 12;
constexpr double PNG_SCALE = 100.0; // PNG samples are hundredths
constexpr uint32_t PNG_SAMPLE_MAX = 65535;
// The text writer omits cells equal to this and the reader fills the map with it, so another value
// here would change what existing text maps mean.
constexpr const TerrainCell BASE_CELL = {0.0, 0.0, 100.0}; // what the world build starts every cell from

bool refuse(TerrainMap* map, char* reason, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Empties the map as well as writing the reason, and returns false so that a parser can refuse in
// one return statement.
bool refuse(TerrainMap* map, char* reason, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(reason, REASON_MAX, fmt, ap);
    va_end(ap);
    map->width = map->height = 0;
    map->cells.clear();
    return false;
}

// Compares bytes, not numbers: 0.0 and -0.0 differ, and a NaN equals itself. This relies on
// TerrainCell having no padding.
bool same_bits(const TerrainCell& a, const TerrainCell& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A whole decimal integer within lo..hi.
bool read_int(const char* w, int32_t lo, int32_t hi, int32_t* out)
{
    const char* end = w + std::strlen(w);
    int32_t v = 0;
    const auto r = std::from_chars(w, end, v, 10);
    // from_chars stops at the first character it cannot use, so "12x" leaves r.ptr short of end
    // and is refused; a number too large for 32 bits sets r.ec.
    if (r.ec != std::errc() || r.ptr != end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// A whole decimal number, finite, within 0..TERRAIN_VALUE_MAX; read to the
// nearest 64-bit float, so the shortest decimal of a value reads back as it.
bool read_value(const char* w, double* out)
{
    const char* end = w + std::strlen(w);
    double v = 0;
    const auto r = std::from_chars(w, end, v, std::chars_format::general);
    // from_chars also accepts "inf" and "nan", hence the isfinite test. "-0" passes v < 0.0 and is
    // kept as negative zero, which exact_sample later tells apart.
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v) || v < 0.0 || v > TERRAIN_VALUE_MAX) return false;
    *out = v;
    return true;
}

// Splits a line at blanks into at most WORDS_MAX words, a "#" ending it;
// -1 when there are more.
int32_t split_words(char* line, char* words[WORDS_MAX])
{
    // The cut may fall inside a word: "size 4 4#x" reads as "size 4 4". The words point into the
    // line itself, so they last only as long as its buffer does.
    if (char* hash = std::strchr(line, '#')) *hash = 0;
    int32_t n = 0;
    for (char* p = line; *p;) {
        while (*p == ' ' || *p == '\t') *p++ = 0;
        if (!*p) break;
        // Tested only once a further word has begun, so exactly WORDS_MAX words still pass. The
        // longest valid line, a rect with three values, has 11.
        if (n == WORDS_MAX) return -1;
        words[n++] = p;
        while (*p && *p != ' ' && *p != '\t') p++;
    }
    return n;
}

// Works in one pass and paints rects in file order, so where they overlap the later one wins for
// the values it names.
bool parse_text(const uint8_t* bytes, size_t n, TerrainMap* map, char* reason)
{
    // A width of 0 doubles as "no size line yet" below, so whatever the caller's map held must go
    // first.
    map->width = map->height = 0;
    map->cells.clear();
    char buf[LINE_MAX_BYTES];
    char* words[WORDS_MAX];
    size_t at = 0;
    // Counts cells painted, overlaps included, so that a small file of many full-map rects cannot
    // demand unbounded work.
    int64_t painted = 0, paint_max = 0;
    for (int32_t number = 1; at < n; number++) {
        size_t len = 0;
        while (at + len < n && bytes[at + len] != '\n') len++;
        // Taken before a CR is dropped from len, or the next line would start too early. After a
        // last line without LF it is n + 1, which ends the loop.
        const size_t next = at + len + 1;
        if (len > 0 && bytes[at + len - 1] == '\r') len--;
        if (len >= LINE_MAX_BYTES)
            return refuse(map, reason, "line %d is longer than %zu bytes", number, LINE_MAX_BYTES - 1);
        // A NUL would end the copied string early and hide the rest of the line from the checks.
        if (std::memchr(bytes + at, 0, len)) return refuse(map, reason, "line %d holds a NUL byte", number);
        std::memcpy(buf, bytes + at, len);
        buf[len] = 0;
        at = next;
        if (number == 1) {
            char magic[32];
            std::snprintf(magic, sizeof magic, "%s %d", TEXT_MAGIC, TEXT_VERSION);
            if (std::strcmp(buf, magic) == 0) continue;
            int32_t version = 0;
            // Only a higher version gets its own message; "morvane terrain 1 x" also scans as
            // version 1 and falls through to the general refusal.
            if (std::sscanf(buf, "morvane terrain %d", &version) == 1 && version > TEXT_VERSION)
                return refuse(map, reason, "the map is of format version %d; this program reads version %d", version,
                              TEXT_VERSION);
            return refuse(map, reason, "line 1 is not \"%s\"", magic);
        }
        const int32_t wn = split_words(buf, words);
        if (wn < 0) return refuse(map, reason, "line %d has too many words", number);
        if (wn == 0) continue;
        if (!std::strcmp(words[0], "size")) {
            int32_t w = 0, h = 0;
            if (map->width) return refuse(map, reason, "line %d: the size is given twice", number);
            if (wn != 3 || !read_int(words[1], 1, TERRAIN_SIDE_MAX, &w) || !read_int(words[2], 1, TERRAIN_SIDE_MAX, &h))
                return refuse(map, reason, "line %d: the size is not two whole numbers from 1 to %d", number,
                              TERRAIN_SIDE_MAX);
            map->width = w;
            map->height = h;
            map->cells.assign(size_t(w) * size_t(h), BASE_CELL);
            paint_max = TERRAIN_PAINT_FACTOR * int64_t(w) * h;
            continue;
        }
        if (std::strcmp(words[0], "rect") != 0)
            return refuse(map, reason, "line %d is neither a size nor a rect line", number);
        if (!map->width) return refuse(map, reason, "line %d: a rect comes before the size line", number);
        int32_t c0, r0, c1, r1;
        // Five words and one to three name and value pairs make 7, 9 or 11, so an even count means
        // a name without its value. c0 and r0 are read first because they are the lower bounds of
        // c1 and r1, which keeps a rect from being empty or reversed.
        if (wn < 7 || wn % 2 == 0 || !read_int(words[1], 0, map->width - 1, &c0) ||
            !read_int(words[2], 0, map->height - 1, &r0) || !read_int(words[3], c0, map->width - 1, &c1) ||
            !read_int(words[4], r0, map->height - 1, &r1))
            return refuse(map, reason,
                          "line %d: a rect is its first column, first row, last column and last row inside the %d x "
                          "%d map, then values",
                          number, map->width, map->height);
        // An entry is filled only when its set flag is true, and must not be read otherwise.
        double value[3];
        bool set[3] = {false, false, false};
        for (int32_t k = 5; k < wn; k += 2) {
            const int32_t f = !std::strcmp(words[k], "flv")     ? 0
                              : !std::strcmp(words[k], "poi")   ? 1
                              : !std::strcmp(words[k], "stock") ? 2
                                                                : -1;
            if (f < 0 || set[f])
                return refuse(map, reason, "line %d: each of flv, poi and stock may be set once", number);
            if (!read_value(words[k + 1], &value[f]))
                return refuse(map, reason, "line %d: %s is not a number from 0 to %g", number, words[k],
                              TERRAIN_VALUE_MAX);
            set[f] = true;
        }
        // Both ends are inclusive: columns 0 to 9 and rows 0 to 4 add 10 * 5 = 50. The limit is
        // tested before the cells are touched.
        painted += int64_t(c1 - c0 + 1) * (r1 - r0 + 1);
        if (painted > paint_max)
            return refuse(map, reason, "line %d: the rects paint more than %lld times the map's cells", number,
                          static_cast<long long>(TERRAIN_PAINT_FACTOR));
        for (int32_t r = r0; r <= r1; r++) {
            for (int32_t c = c0; c <= c1; c++) {
                TerrainCell& t = map->cells[size_t(r) * size_t(map->width) + size_t(c)];
                // Values the rect does not name keep what the base or an earlier rect gave: "rect
                // 0 0 0 0 flv 5" on a fresh map leaves {5, 0, 100}.
                if (set[0]) t.flv = value[0];
                if (set[1]) t.poi = value[1];
                if (set[2]) t.stock = value[2];
            }
        }
    }
    if (!map->width) return refuse(map, reason, "the map has no size line");
    return true;
}

// libpng reports through these instead of printing, while a map is read.
[[noreturn]] void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_png_warning(png_structp, png_const_charp) {}

// at never passes n, so n - at is always the count of bytes left and cannot wrap.
struct PngSource {
    const uint8_t* bytes;
    size_t n, at;
};

void png_source_read(png_structp png, png_bytep out, size_t want)
{
    PngSource* s = static_cast<PngSource*>(png_get_io_ptr(png));
    // png_error does not return here: on_png_error jumps back to the setjmp in decode_png, so the
    // copy below runs only when enough bytes remain.
    if (want > s->n - s->at) png_error(png, "the file is cut short");
    std::memcpy(out, s->bytes + s->at, want);
    s->at += want;
}

// What the PNG decoder hands back; the buffers are malloc'd so that a
// longjmp out of libpng skips no destructor. Freed by the caller.
struct PngPixels {
    uint32_t width, height, channels;
    uint8_t* data;
    png_bytep* rows;
    const char* why; // a refusal found before decoding, else null
};

// Decodes a 16-bit RGB or RGBA PNG of at most TERRAIN_SIDE_MAX on either
// side into px. False when libpng fails or the image is of another kind.
bool decode_png(const uint8_t* bytes, size_t n, PngPixels* px)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    PngSource src = {bytes, n, 0};
    // A libpng failure after this point lands here. png and info were set before it and do not
    // change until they are destroyed, so they still hold good values; the buffers hang on px,
    // owned by the caller, which frees them even after a failure halfway.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &src, png_source_read);
    // Makes libpng reject a larger header in png_read_info, before the pixel buffers below are
    // sized from it.
    png_set_user_limits(png, TERRAIN_SIDE_MAX, TERRAIN_SIDE_MAX);
    png_set_chunk_malloc_max(png, 16u << 20);
    png_read_info(png, info);
    const int depth = png_get_bit_depth(png, info), type = png_get_color_type(png, info);
    if (depth != 16 || (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGB_ALPHA)) {
        px->why = "the map is not a 16-bit RGB PNG (red flv, green poi, blue stock, in hundredths)";
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    px->width = png_get_image_width(png, info);
    px->height = png_get_image_height(png, info);
    px->channels = type == PNG_COLOR_TYPE_RGB ? 3 : 4;
    // Has to precede png_read_update_info; png_read_image then runs all passes of an interlaced
    // image.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t stride = size_t(px->width) * px->channels * 2;
    // libpng fills this many bytes per row, so a size other than stride would write past the row
    // pointers' spacing.
    if (png_get_rowbytes(png, info) != stride) png_error(png, "unexpected row size");
    px->data = static_cast<uint8_t*>(std::malloc(stride * px->height));
    px->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * px->height));
    if (!px->data || !px->rows) png_error(png, "out of memory");
    for (uint32_t y = 0; y < px->height; y++) px->rows[y] = px->data + stride * y;
    png_read_image(png, px->rows);
    // Reads on to the end chunk, so a file cut off after its pixels is refused too.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool parse_png(const uint8_t* bytes, size_t n, TerrainMap* map, char* reason)
{
    // Starts with null buffers, so the frees at the end are harmless if decoding stopped before
    // allocating.
    PngPixels px = {0, 0, 0, nullptr, nullptr, nullptr};
    const bool ok = decode_png(bytes, n, &px);
    bool result = false;
    if (!ok) {
        refuse(map, reason, "%s", px.why ? px.why : "the PNG cannot be read");
    } else {
        map->width = int32_t(px.width);
        map->height = int32_t(px.height);
        map->cells.resize(size_t(px.width) * px.height);
        result = true;
        for (uint32_t y = 0; y < px.height && result; y++) {
            for (uint32_t x = 0; x < px.width; x++) {
                const uint8_t* p = px.rows[y] + size_t(x) * px.channels * 2;
                // PNG stores the high byte first: bytes 1 and 44 give 1 * 256 + 44 = 300, which is
                // 3.0 in the map.
                auto sample = [&](int k) { return uint32_t(p[2 * k]) << 8 | p[2 * k + 1]; };
                if (px.channels == 4 && sample(3) != PNG_SAMPLE_MAX) {
                    // refuse has just emptied map->cells, so both loops must stop before another
                    // cell is written.
                    result = refuse(map, reason,
                                    "pixel (%u, %u) is not opaque: a map takes no transparency, which can lose a "
                                    "pixel's values",
                                    x, y);
                    break;
                }
                map->cells[size_t(y) * px.width + x] = {sample(0) / PNG_SCALE, sample(1) / PNG_SCALE,
                                                        sample(2) / PNG_SCALE};
            }
        }
    }
    std::free(px.data);
    std::free(px.rows);
    return result;
}

// The 16-bit sample that holds v exactly, or -1 when none does.
int32_t exact_sample(double v)
{
    // Written as !(v >= 0.0) so that a NaN is refused as well. Negative zero is refused because it
    // would read back as plain zero.
    if (!(v >= 0.0) || std::signbit(v) || v > PNG_SAMPLE_MAX / PNG_SCALE) return -1;
    // Rounds because the product can fall just short: 0.29 * 100.0 is slightly below 29, and
    // truncation would give 28.
    const int32_t s = int32_t(std::lround(v * PNG_SCALE));
    // Uses the same division as parse_png, so a match here means the value reads back bit for bit.
    // 0.005 rounds to sample 1, which gives 0.01, so the result is -1.
    return s / PNG_SCALE == v ? s : -1;
}

// A map being written as a PNG: each row's samples made as libpng asks.
struct PngRows {
    const TerrainMap* map;
    // One buffer of 6 bytes per column, reused: a returned row is overwritten by the next call.
    std::vector<uint8_t> row;
};

// Row y of the map as 16-bit RGB samples, each value in hundredths (every
// value was checked to be one a sample holds).
const uint8_t* png_map_row(void* user, int32_t y)
{
    PngRows* p = static_cast<PngRows*>(user);
    const TerrainMap& map = *p->map;
    uint8_t* row = p->row.data();
    for (int32_t x = 0; x < map.width; x++) {
        const TerrainCell& t = map.cells[size_t(y) * size_t(map.width) + size_t(x)];
        // A -1 would be stored as sample 65535, so terrain_map_save must check the whole map
        // before rows are asked for.
        const int32_t s[3] = {exact_sample(t.flv), exact_sample(t.poi), exact_sample(t.stock)};
        for (int k = 0; k < 3; k++) {
            row[6 * x + 2 * k] = uint8_t(s[k] >> 8);
            row[6 * x + 2 * k + 1] = uint8_t(s[k]);
        }
    }
    return row;
}

// All four bounds are inclusive, as in a rect line of the text form.
struct Rect {
    int32_t c0, r0, c1, r1;
    TerrainCell value;
};

// The map's cells other than the base as disjoint rectangles: runs of equal
// cells along each row, joined with the same run of the rows below.
std::vector<Rect> map_rects(const TerrainMap& map)
{
    // open holds the rects that reach the previous row, now the runs of this row, and done those
    // that can grow no further.
    std::vector<Rect> done, open, now;
    for (int32_t r = 0; r < map.height; r++) {
        now.clear();
        const TerrainCell* row = map.cells.data() + size_t(r) * size_t(map.width);
        for (int32_t c = 0; c < map.width;) {
            int32_t e = c;
            while (e + 1 < map.width && same_bits(row[e + 1], row[c])) e++;
            if (!same_bits(row[c], BASE_CELL)) now.push_back({c, r, e, r, row[c]});
            c = e + 1;
        }
        // Both lists run left to right: a run joins the open rect with its
        // columns and value; the open rects no run joins are finished.
        size_t i = 0;
        // If columns 2..4 hold the same value in rows 0 and 1, the run of row 1 takes r0 = 0 and
        // covers both. If row 2 then has a run 2..5, c1 differs, so the old rect goes to done and
        // a new one starts.
        for (Rect& run : now) {
            while (i < open.size() && open[i].c0 < run.c0) done.push_back(open[i++]);
            if (i < open.size() && open[i].c0 == run.c0 && open[i].c1 == run.c1 &&
                same_bits(open[i].value, run.value)) {
                run.r0 = open[i].r0;
                i++;
            }
        }
        while (i < open.size()) done.push_back(open[i++]);
        open.swap(now);
    }
    done.insert(done.end(), open.begin(), open.end());
    // Rects finish in order of their last row, so they are sorted by top row, then column.
    // Disjoint rects never share a top left cell, so the order is the same for equal maps.
    std::sort(done.begin(), done.end(),
              [](const Rect& a, const Rect& b) { return a.r0 != b.r0 ? a.r0 < b.r0 : a.c0 < b.c0; });
    return done;
}

void write_value(FILE* f, const char* name, double v)
{
    char buf[64];
    // Gives the shortest decimal that reads back as the same double, whatever the locale. It
    // writes no NUL, so one byte is held back for it.
    const auto r = std::to_chars(buf, buf + sizeof buf - 1, v);
    *r.ptr = 0;
    std::fprintf(f, " %s %s", name, buf);
}

// Writes all three values, even those equal to the base. The rects are disjoint, so no cell is
// painted twice.
void write_text(FILE* f, const TerrainMap& map)
{
    std::fprintf(f, "%s %d\nsize %d %d\n", TEXT_MAGIC, TEXT_VERSION, map.width, map.height);
    for (const Rect& q : map_rects(map)) {
        std::fprintf(f, "rect %d %d %d %d", q.c0, q.r0, q.c1, q.r1);
        write_value(f, "flv", q.value.flv);
        write_value(f, "poi", q.value.poi);
        write_value(f, "stock", q.value.stock);
        std::fputc('\n', f);
    }
}

} // namespace

bool terrain_map_parse(const uint8_t* bytes, size_t n, TerrainMap* map, char* reason)
{
    reason[0] = 0;
    // Fewer than 8 bytes cannot hold the signature and go to the text parser.
    if (n >= 8 && png_sig_cmp(bytes, 0, 8) == 0) return parse_png(bytes, n, map, reason);
    return parse_text(bytes, n, map, reason);
}

bool terrain_map_read(const char* path, TerrainMap* map, char* reason)
{
    std::vector<uint8_t> bytes;
    // No parser has run when the read fails, so the map is emptied here, as refuse would do.
    if (!file_read_whole(path, TERRAIN_FILE_MAX, &bytes, reason)) {
        map->width = map->height = 0;
        map->cells.clear();
        return false;
    }
    return terrain_map_parse(bytes.data(), bytes.size(), map, reason);
}

// Copies cells in index order, row by row. terrain_map_save walks width * height cells, so
// ctx.cell_count has to equal that product.
void terrain_map_of_world(TerrainMap* map)
{
    map->width = ctx.width;
    map->height = ctx.height;
    map->cells.resize(size_t(ctx.cell_count));
    for (int32_t i = 0; i < ctx.cell_count; i++)
        map->cells[size_t(i)] = {ctx.cells[i].flv, ctx.cells[i].poi, ctx.cells[i].stock};
}

int32_t terrain_map_save(const char* path, const TerrainMap& map, char* reason)
{
    reason[0] = 0;
    const bool png = has_extension(path, ".png");
    if (png) {
        // Runs before any writer is called, so a value that does not fit leaves the file at path
        // untouched.
        for (int32_t i = 0; i < map.width * map.height; i++) {
            const TerrainCell& t = map.cells[size_t(i)];
            const char* name = exact_sample(t.flv) < 0     ? "flv"
                               : exact_sample(t.poi) < 0   ? "poi"
                               : exact_sample(t.stock) < 0 ? "stock"
                                                           : nullptr;
            if (!name) continue;
            char value[32];
            const double v = name[0] == 'f' ? t.flv : name[0] == 'p' ? t.poi : t.stock;
            *std::to_chars(value, value + sizeof value - 1, v).ptr = 0;
            std::snprintf(reason, REASON_MAX,
                          "cell %d %d has %s %s: a PNG map holds hundredths from 0 to 655.35; the text form holds "
                          "any value",
                          i % map.width, i / map.width, name, value);
            // The one failure that fills reason; the writers' errors come back as a code alone,
            // with reason empty.
            return EINVAL;
        }
    }
    if (png) {
        PngRows rows = {&map, std::vector<uint8_t>(size_t(map.width) * 6)};
        return png_save_rows(path, map.width, map.height, 16, png_map_row, &rows);
    }
    FileWrite w;
    if (int32_t err = file_write_begin(&w, path)) return err;
    write_text(w.f, map);
    return file_write_commit(&w);
}
