// Commands that write what the world did and what it looks like to files
// other tools read: lineage (the lineage log as a phylogeny) and picture (a
// colour layer as PNG). Main thread only, inside command dispatch.
#include <string>

#include "archive/phylogeny.h"
#include "archive/picture.h"
#include "console/commands.h"
#include "console/console.h"
#include "render/cell_colours.h"
#include "sim/sim.h"

// Appends a formatted piece within the line's bound and advances pos.
#define APPEND(...) pos += format_bounded(line + pos, REPLY_BOUND - pos, __VA_ARGS__)

// lineage: the births the log holds of the running world; lineage save
// FILE: writes them as a phylogeny in the format FILE's extension names
// (.csv, .nwk, .newick).
// Replies "lineage" and the birth count, or " save" with what was written,
// or " not written" when the file could not be written; returns 0 or the
// errno value of the failed save. Requests a redraw.
int32_t cmd_lineage(Console*, char16_t*, char16_t* args)
{
    bool save = false;
    const char16_t* name = nullptr;
    char16_t* rest = args;
    while (rest) {
        char16_t* w = next_word(&rest);
        if (keyword_equals(w, "save")) {
            save = true;
            name = rest ? next_word(&rest) : nullptr;
        }
    }
    char16_t* line = new_output_line();
    int32_t pos = format_bounded(line, REPLY_BOUND, u"lineage");
    int32_t result = 0;
    if (save && name) {
        PhylogenyCounts n = {};
        result = lineage_save(utf8_from_utf16(name).c_str(), &n);
        if (result == 0)
            APPEND(u" save %lu individuals %lu roots", static_cast<unsigned long>(n.individuals),
                   static_cast<unsigned long>(n.roots));
        else APPEND(u" not written");
    } else {
        APPEND(u" %lu births", static_cast<unsigned long>(lineage_world_entries()));
    }
    ctx.redraw_flags |= REDRAW_NEEDED;
    return result;
}

namespace {

const char16_t* const layer_names[LAYER_COUNT] = {u"identity", u"terrain", u"ability", u"species"};

} // namespace

// picture [save FILE] [identity|species|ability|terrain] [land|noland] [N]:
// the layer the world view shows (or the one named), with the terrain
// overlay as the view has it (or as land and noland say), at N pixels per
// cell (1 unless given, lowered to fit the picture's bound). Replies
// "picture", " save" when written, the layer, " land" with the overlay and
// the size; " not written" when the save failed. Returns 0 or the errno
// value of the failed save. Requests a redraw.
int32_t cmd_picture(Console*, char16_t*, char16_t* args)
{
    int32_t layer = shown_layer(ctx.colour_mode);
    bool overlay = (ctx.overlay_flags & OVERLAY_LAND) != 0;
    int32_t scale = 1;
    bool save = false;
    const char16_t* name = nullptr;
    char16_t* rest = args;
    while (rest) {
        char16_t* w = next_word(&rest);
        if (keyword_equals(w, "save")) {
            save = true;
            name = rest ? next_word(&rest) : nullptr;
        } else if (keyword_equals(w, "land")) {
            overlay = true;
        } else if (keyword_equals(w, "noland")) {
            overlay = false;
        } else if (*w >= u'0' && *w <= u'9') {
            scale = parse_int(w);
        } else {
            if (keyword_equals(w, "identity")) layer = LAYER_IDENTITY;
            else if (keyword_equals(w, "species")) layer = LAYER_SPECIES;
            else if (keyword_equals(w, "ability")) layer = LAYER_ABILITY;
            else if (keyword_equals(w, "terrain")) layer = LAYER_TERRAIN;
        }
    }
    const int32_t top = picture_scale_max();
    scale = scale < 1 ? 1 : scale > top ? top : scale;

    char16_t* line = new_output_line();
    int32_t pos = format_bounded(line, REPLY_BOUND, u"picture");
    int32_t result = 0;
    if (save && name) {
        result = picture_save(utf8_from_utf16(name).c_str(), layer, overlay, scale);
        if (result == 0) APPEND(u" save");
    }
    APPEND(u" %s", layer_names[layer]);
    if (overlay) APPEND(u" land");
    APPEND(u" %dx%d", ctx.width * scale, ctx.height * scale);
    if (result != 0) APPEND(u" not written");
    ctx.redraw_flags |= REDRAW_NEEDED;
    return result;
}
