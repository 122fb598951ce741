// The font service over fontconfig and FreeType: the 16-pixel fixed-pitch
// Japanese Gothic face, 1-bit glyphs with rows repacked to 32-bit padding,
// glyph metrics, text extents and the font height.
#include "platform/platform.h"
#include "platform/sdl_font.h"
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H
#include <cstdio>
#include <cstring>

constexpr int32_t FONT_CELL_PX = 16; // requested cell height (ascent + descent)

static FT_Library ft_library;
static FT_Face ft_face;
static int32_t font_height = FONT_CELL_PX;

// Asks fontconfig for the best file for a pattern; true and the file path
// when the match is a scalable or bitmap face FreeType can open.
static bool match_font(const char* pattern, bool want_mono, const char* want_family, char* path, size_t path_size)
{
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
    if (!pat) return false;
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res = FcResultNoMatch;
    FcPattern* m = FcFontMatch(nullptr, pat, &res);
    FcPatternDestroy(pat);
    if (!m) return false;
    bool ok = false;
    FcChar8* file = nullptr;
    int spacing = FC_PROPORTIONAL;
    if (FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch && file) {
        if (FcPatternGetInteger(m, FC_SPACING, 0, &spacing) != FcResultMatch) spacing = FC_PROPORTIONAL;
        bool family_ok = !want_family;
        FcChar8* fam = nullptr;
        for (int i = 0; !family_ok && FcPatternGetString(m, FC_FAMILY, i, &fam) == FcResultMatch; ++i)
            family_ok = fam && std::strcmp(reinterpret_cast<const char*>(fam), want_family) == 0;
        const bool mono_ok = !want_mono || spacing == FC_MONO || spacing == FC_DUAL || spacing == FC_CHARCELL;
        if (family_ok && mono_ok) {
            std::snprintf(path, path_size, "%s", reinterpret_cast<const char*>(file));
            ok = true;
        }
    }
    FcPatternDestroy(m);
    return ok;
}

// Opens a face at the 16-pixel cell height. False when FreeType cannot.
static bool open_face(const char* path)
{
    FT_Face face = nullptr;
    if (FT_New_Face(ft_library, path, 0, &face) != 0) return false;
    FT_Size_RequestRec req = {};
    req.type = FT_SIZE_REQUEST_TYPE_CELL;
    req.height = FONT_CELL_PX << 6;
    if (!FT_IS_SCALABLE(face) || FT_Request_Size(face, &req) != 0) {
        if (FT_Set_Pixel_Sizes(face, 0, FONT_CELL_PX) != 0 &&
            (face->num_fixed_sizes < 1 || FT_Select_Size(face, 0) != 0)) {
            FT_Done_Face(face);
            return false;
        }
    }
    ft_face = face;
    // The height is the requested 16-pixel cell (ascent plus descent), as a
    // cell-height font request gives; a bitmap-only face reports its own.
    const FT_Size_Metrics& sm = face->size->metrics;
    if (FT_IS_SCALABLE(face)) {
        font_height = FONT_CELL_PX;
    } else {
        font_height = int32_t((sm.ascender + 32) >> 6) + int32_t((-sm.descender + 32) >> 6);
        if (font_height < 1) font_height = FONT_CELL_PX;
    }
    return true;
}

bool font_open()
{
    if (FT_Init_FreeType(&ft_library) != 0) return false;
    if (!FcInit()) return false;
    // The Japanese Gothic face first, then any fixed-pitch face, then any face.
    // fontconfig always answers with its best match, so each choice checks
    // that the match really is what it asked for.
    static const struct {
        const char* pattern;
        bool mono;
        const char* family;
    } choices[] = {
        {"IPAGothic", false, "IPAGothic"},
        {"monospace:lang=ja:spacing=mono", true, nullptr},
        {"monospace:spacing=mono", true, nullptr},
        {"sans-serif", false, nullptr},
    };
    char path[4096];
    for (const auto& c : choices) {
        if (!match_font(c.pattern, c.mono, c.family, path, sizeof path)) continue;
        if (open_face(path)) return true;
    }
    std::fprintf(stderr, "morvane: no usable font face found through fontconfig\n");
    return false;
}

void font_close()
{
    if (ft_face) FT_Done_Face(ft_face);
    ft_face = nullptr;
    if (ft_library) FT_Done_FreeType(ft_library);
    ft_library = nullptr;
}

// Loads one code unit as a hinted 1-bit glyph into the face's slot.
static bool load_mono(uint16_t code_unit)
{
    if (!ft_face) return false;
    const FT_UInt index = FT_Get_Char_Index(ft_face, code_unit);
    return FT_Load_Glyph(ft_face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) == 0 &&
           ft_face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
}

uint32_t platform_glyph(uint16_t code_unit, PlatformGlyph* m, uint8_t* buf, uint32_t buf_size)
{
    std::memset(m, 0, sizeof *m);
    if (!load_mono(code_unit)) {
        m->cell_inc_x = int16_t(font_height / 2);
        return 0;
    }
    const FT_GlyphSlot slot = ft_face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    m->cell_inc_x = int16_t((slot->advance.x + 32) >> 6);
    m->cell_inc_y = 0;
    bool ink = false;
    for (uint32_t y = 0; y < bm.rows && !ink; ++y) {
        const uint8_t* row = bm.buffer + (bm.pitch >= 0 ? int64_t(y) * bm.pitch : int64_t(bm.rows - 1 - y) * -bm.pitch);
        for (uint32_t i = 0; i < (bm.width + 7) / 8 && !ink; ++i) ink = row[i] != 0;
    }
    if (!ink) {
        // A blank: no ink, only its advance.
        m->black_box_x = 1;
        m->black_box_y = 1;
        return 0;
    }
    m->black_box_x = bm.width;
    m->black_box_y = bm.rows;
    m->origin_x = slot->bitmap_left;
    m->origin_y = slot->bitmap_top;
    const uint32_t stride = (bm.width + 31) / 32 * 4;
    const uint32_t bytes = stride * bm.rows;
    if (!buf || buf_size < bytes) return bytes;
    // FreeType pads mono rows to 16 bits (and a negative pitch runs bottom
    // up); the glyph renderer reads rows padded to 32 bits, top row first.
    std::memset(buf, 0, bytes);
    const uint32_t row_bytes = (bm.width + 7) / 8;
    for (uint32_t y = 0; y < bm.rows; ++y) {
        const int32_t pitch = bm.pitch;
        const uint8_t* src = pitch >= 0 ? bm.buffer + size_t(y) * uint32_t(pitch)
                                        : bm.buffer + size_t(bm.rows - 1 - y) * uint32_t(-pitch);
        std::memcpy(buf + size_t(y) * stride, src, row_bytes);
    }
    return bytes;
}

// Advances per code unit, looked up once each: extents are measured for
// every text row of every frame.
static int16_t advance_cache[65536];
static uint8_t advance_known[65536];

// The advance of a code unit in pixels, from the cache or the font.
static int32_t advance_of(uint16_t code_unit)
{
    if (!advance_known[code_unit]) {
        PlatformGlyph m;
        platform_glyph(code_unit, &m, nullptr, 0);
        advance_cache[code_unit] = m.cell_inc_x;
        advance_known[code_unit] = 1;
    }
    return advance_cache[code_unit];
}

void platform_text_extent(const char16_t* text, int32_t n, int32_t* w, int32_t* h)
{
    int32_t width = 0;
    for (int32_t i = 0; i < n; ++i) width += advance_of(uint16_t(text[i]));
    *w = width;
    *h = font_height;
}

int32_t platform_font_height() { return font_height; }
