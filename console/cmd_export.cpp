// Commands that write what the world did and what it looks like to files
// other tools read: lineage (the lineage log as a phylogeny) and picture (a
// colour layer as PNG). Main thread only, inside command dispatch.
#include <cerrno>
#include <string>

#include "files/genotypes.h"
#include "files/phylogeny.h"
#include "files/picture.h"
#include "console/commands.h"
#include "console/console.h"
#include "colours/cell_colours.h"
#include "sim/sim.h"

// Appends the births the log holds (each once) and what the tree of the
// living tells: the living it holds, the birth step and generation of their
// most recent common ancestor ("no common ancestor" when they descend from
// several roots) and the summed branch length; or why it cannot be measured.
static void reply_living_tree(Reply* r)
{
    LivingTreeCounts t = {};
    if (const int32_t e = lineage_living_measure(&t)) {
        reply_add(r, e == ENOMEM ? u" cannot measure the log: out of memory" : u" cannot measure the log: too large");
        return;
    }
    reply_add(r, u" %lu births %lu living", static_cast<unsigned long>(t.births), static_cast<unsigned long>(t.living));
    if (!t.ancestor) {
        reply_add(r, u" no common ancestor");
    } else {
        reply_add(r, u" common ancestor step %lu", static_cast<unsigned long>(t.ancestor_step));
        if (t.ancestor_generation >= 0) reply_add(r, u" generation %d", t.ancestor_generation);
    }
    reply_add(r, u" diversity %llu steps", static_cast<unsigned long long>(t.diversity));
}

// The words of a lineage command: "save FILE" writes the log, "save FILE
// living" the tree of the living, and nothing else may follow the file name;
// other words are ignored. With act false only checks them. Appends the
// refusal and returns false when refused.
static bool lineage_words(char16_t* rest, Reply* r, bool act, int32_t* result)
{
    bool saved = false;
    while (rest) {
        char16_t* w = next_word(&rest);
        if (!keyword_equals(w, "save")) continue;
        PathWord p;
        if (!next_path_word(&rest, &p)) {
            reply_cannot(r, u"save", p.shown.c_str(), p.why);
            return false;
        }
        bool living = false;
        if (rest) {
            char16_t* after = next_word(&rest);
            living = keyword_equals(after, "living");
            if (!living || rest) {
                reply_stray_word(r, u"save", p.shown.c_str(), living ? next_word(&rest) : after);
                return false;
            }
        }
        if (!act) continue;
        saved = true;
        PhylogenyCounts n = {};
        if (!phylogeny_format_known(p.path.c_str())) {
            *result = EINVAL;
            reply_cannot(r, u"save", p.shown.c_str(), u"the name must end in .csv, .nwk or .newick");
        } else if ((*result = lineage_save(p.path.c_str(), living, &n)) != 0) {
            reply_failed(r, u"save", p.shown.c_str(), *result);
        } else {
            reply_add(r, u" save%s %lu individuals %lu roots", living ? u" living" : u"",
                      static_cast<unsigned long>(n.individuals), static_cast<unsigned long>(n.roots));
        }
    }
    if (act && !saved) {
        // A birth a tag replay logged again is one birth: the tree counts it once.
        if (lineage_world_entries() == 0) reply_add(r, u" 0 births");
        else reply_living_tree(r);
    }
    return true;
}

// lineage: the births the log holds of the running world and, when it holds
// any, the tree of the living: how many, their most recent common ancestor
// and the tree's summed branch length; lineage save FILE [living]: writes
// the births (or the tree of the living) as a phylogeny in the format FILE's
// extension names (.csv, .nwk, .newick).
// Replies "lineage" and the counts, or " save" with what was written, or
// " cannot save FILE: " and why; returns 0 or the errno value of the failed
// or refused save. Requests a redraw.
int32_t cmd_lineage(Console*, char16_t*, char16_t* args)
{
    Reply r = {};
    reply_add(&r, u"lineage");
    int32_t result = 0;
    auto read = [&](char16_t* words, bool act) { return lineage_words(words, &r, act, &result); };
    if (!words_checked_then_done(args, read)) result = EINVAL;
    print_reply(r);
    ctx.redraw_flags |= REDRAW_NEEDED;
    return result;
}

// genotypes save FILE: writes the genotypes of the living as CSV to FILE.
// Replies "genotypes", the living and the distinct genomes, and " save"
// when written, or " cannot save FILE: " and why; returns 0 or the errno
// value of the failed or refused save. Other words before save are ignored;
// without save the command is refused.
int32_t cmd_genotypes(Console*, char16_t*, char16_t* args)
{
    Reply r = {};
    reply_add(&r, u"genotypes");
    int32_t result = 0;
    auto read = [&](char16_t* rest, bool act) {
        while (rest) {
            char16_t* w = next_word(&rest);
            if (!keyword_equals(w, "save")) continue;
            PathWord p;
            if (!last_path_word(&rest, &r, u"save", &p)) return false;
            if (!act) return true;
            GenotypeCounts n = {};
            if ((result = genotypes_save(p.path.c_str(), &n)) != 0) {
                reply_failed(&r, u"save", p.shown.c_str(), result);
            } else {
                reply_add(&r, u" save %lu living %lu genotypes", static_cast<unsigned long>(n.living),
                          static_cast<unsigned long>(n.kinds));
            }
            return true;
        }
        if (!act) reply_cannot(&r, u"save", nullptr, u"no file named (genotypes save FILE.csv)");
        return act;
    };
    if (!words_checked_then_done(args, read)) result = EINVAL;
    print_reply(r);
    return result;
}

namespace {

const char16_t* const layer_names[LAYER_COUNT] = {u"identity", u"terrain", u"ability", u"species"};

} // namespace

// What a picture command asks for.
struct PictureAsk {
    int32_t layer;
    bool overlay;
    int32_t scale;
    bool save;
    PathWord name;
};

// Reads the words of a picture command into *a: "save FILE", a layer name,
// land or noland, and a scale N; after the file name only these (save
// excepted) may follow, elsewhere other words are ignored. Appends the
// refusal and returns false when refused.
static bool picture_words(char16_t* rest, PictureAsk* a, Reply* r)
{
    bool named = false;
    while (rest) {
        char16_t* w = next_word(&rest);
        if (keyword_equals(w, "save") && !named) {
            if (!next_path_word(&rest, &a->name)) {
                reply_cannot(r, u"save", a->name.shown.c_str(), a->name.why);
                return false;
            }
            a->save = named = true;
        } else if (keyword_equals(w, "land")) {
            a->overlay = true;
        } else if (keyword_equals(w, "noland")) {
            a->overlay = false;
        } else if (*w >= u'0' && *w <= u'9') {
            a->scale = parse_int(w);
        } else if (keyword_equals(w, "identity")) {
            a->layer = LAYER_IDENTITY;
        } else if (keyword_equals(w, "species")) {
            a->layer = LAYER_SPECIES;
        } else if (keyword_equals(w, "ability")) {
            a->layer = LAYER_ABILITY;
        } else if (keyword_equals(w, "terrain")) {
            a->layer = LAYER_TERRAIN;
        } else if (named) {
            reply_stray_word(r, u"save", a->name.shown.c_str(), w);
            return false;
        }
    }
    return true;
}

// picture [save FILE] [identity|species|ability|terrain] [land|noland] [N]:
// the layer the world view shows (or the one named), with the terrain
// overlay as the view has it (or as land and noland say), at N pixels per
// cell (1 unless given, lowered to fit the picture's bound). Replies
// "picture", " save" when written, the layer, " land" with the overlay and
// the size; " cannot save FILE: " and why when the save failed or was
// refused. Returns 0 or the errno value of the failed or refused save.
// Requests a redraw.
int32_t cmd_picture(Console*, char16_t*, char16_t* args)
{
    PictureAsk a = {shown_layer(ctx.colour_mode), (ctx.overlay_flags & OVERLAY_LAND) != 0, 1, false, {}};
    Reply r = {};
    reply_add(&r, u"picture");
    int32_t result = 0;
    if (!picture_words(args, &a, &r)) {
        result = EINVAL;
    } else {
        const int32_t top = picture_scale_max();
        const int32_t scale = a.scale < 1 ? 1 : a.scale > top ? top : a.scale;
        if (a.save) result = picture_save(a.name.path.c_str(), a.layer, a.overlay, scale);
        if (result != 0) {
            reply_failed(&r, u"save", a.name.shown.c_str(), result);
        } else {
            if (a.save) reply_add(&r, u" save");
            reply_add(&r, u" %s", layer_names[a.layer]);
            if (a.overlay) reply_add(&r, u" land");
            reply_add(&r, u" %dx%d", ctx.width * scale, ctx.height * scale);
        }
    }
    print_reply(r);
    ctx.redraw_flags |= REDRAW_NEEDED;
    return result;
}
