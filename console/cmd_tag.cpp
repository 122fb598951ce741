// The tag command: lists the archive and selects entries, adds the picked
// agent or its recorded ancestry, erases the archive, saves it as text and
// switches the map pins and the camera aim. Main thread only, inside command
// dispatch (the workers are idle, so the archive may be replaced or freed).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "archive/ancestry.h"
#include "files/tag_file.h"
#include "console/commands.h"
#include "console/console.h"
#include "console/shell_ops.h"
#include "sim/sim.h"

// The marker mode held in bits 8 and 9 of view_flags (0 none, 1 new, 2 all).
static uint32_t marker_mode() { return (ctx.view_flags >> 8) & 3u; }

// True when the last pick hit an agent record of the world.
static bool pick_valid()
{
    return (ctx.view_flags & VIEW_PICK_VALID) && ctx.agents && ctx.hover_agent >= 0 && ctx.hover_agent < ctx.slot_count;
}

// The tag command; see the file comment. Replies with one line starting
// "tag"; returns 0, or an error code when a save fails. Requests a redraw.
// Main thread.
int32_t cmd_tag(Console*, char16_t*, char16_t* args)
{
    enum { SELECT, HISTORY, SET, ERASE, SAVE, SHOW, AIM } mode = SELECT;
    int32_t value = -1;
    const char16_t* name = nullptr;
    char16_t* rest = args;
    while (rest) {
        char16_t* w = next_word(&rest);
        if (keyword_equals(w, "history")) {
            mode = HISTORY;
        } else if (keyword_equals(w, "set")) {
            mode = SET;
        } else if (keyword_equals(w, "color")) {
            if (!rest) break;
            tag_colour = parse_int(next_word(&rest)) & 15;
        } else if (keyword_equals(w, "erase")) {
            mode = ERASE;
        } else if (keyword_equals(w, "save")) {
            mode = SAVE;
            if (!rest) break;
            name = next_word(&rest);
        } else if (keyword_equals(w, "show")) {
            mode = SHOW;
            value = 1;
        } else if (keyword_equals(w, "aim")) {
            mode = AIM;
            value = 1;
        } else if (mode == SHOW) {
            if (keyword_equals(w, "off")) value = 0;
            else if (keyword_equals(w, "new")) value = 1;
            else if (keyword_equals(w, "all")) value = 2;
        } else if (mode == AIM) {
            if (keyword_equals(w, "off")) value = 0;
        } else {
            value = parse_int(w);
            mode = SELECT;
        }
    }

    char16_t* line = new_output_line();
    int32_t pos = format_bounded(line, REPLY_BOUND, u"tag");
    char16_t* at = line + pos;
    int32_t result = 0;
    Archive* ar = ctx.archive;
    switch (mode) {
    case SELECT:
        if (value >= 0 && ar && ar->count > 0) {
            select_entry(value % ar->count);
            ctx.view_flags |= VIEW_INFO;
            format_bounded(at, REPLY_BOUND, u" select %d", ctx.selected_entry);
        } else {
            format_bounded(at, REPLY_BOUND, u" %lu entry", static_cast<unsigned long>(ar ? ar->count : 0));
        }
        break;
    case HISTORY:
        if (pick_valid()) {
            Agent spare;
            int32_t added = add_ancestry(agent_record(ctx.hover_agent, spare));
            if (added < 0) added = 0; // out of memory: the archive is left as it was
            tag_colour = (tag_colour + 1) & 15;
            if (marker_mode() == 0) ctx.view_flags |= VIEW_MARKER_HI;
            format_bounded(at, REPLY_BOUND, u" add %d entr%s. (sum %d)", added, added == 1 ? u"y" : u"ies",
                           ctx.archive ? ctx.archive->count : 0);
        } else {
            format_bounded(at, REPLY_BOUND, u" please select agent.");
        }
        break;
    case SET:
        if (pick_valid()) {
            if (!ar) ar = ctx.archive = archive_create();
            if (!ar) {
                format_bounded(at, REPLY_BOUND, u" %lu entry", 0ul);
                break;
            }
            if (ar->count < ARCHIVE_CAPACITY) {
                ArchiveEntry& e = ar->entries[ar->count];
                e.agent = agent_record(ctx.hover_agent, e.agent);
                e.genome = ctx.genomes[ctx.hover_agent];
                e.agent.state = STATE_CAPTURED;
                e.colour = e.selected = 0;
                e.parent_id = e.parent_epoch = 0;
                ar->count++;
            }
            ctx.view_flags |= VIEW_INFO;
            select_entry(ar->count - 1);
            format_bounded(at, REPLY_BOUND, u" set (%lu entr%s)", static_cast<unsigned long>(ar->count),
                           ar->count == 1 ? u"y" : u"ies");
        } else {
            format_bounded(at, REPLY_BOUND, u" please select agent.");
        }
        break;
    case ERASE:
        if (ar && ctx.selected_entry < 0 && ctx.steps_remaining == 0) {
            archive_free(ar);
            ctx.archive = nullptr;
            format_bounded(at, REPLY_BOUND, u" erase");
        } else if (ar) {
            if (ctx.selected_entry >= 0 && ctx.selected_entry < ar->count) ar->entries[ctx.selected_entry].selected = 0;
            ctx.selected_entry = -1;
            ctx.steps_remaining = 0;
            format_bounded(at, REPLY_BOUND, u" erase canceled. please retry.");
        } else {
            format_bounded(at, REPLY_BOUND, u" erase");
        }
        break;
    case SAVE:
        if (ar && name) {
            result = tag_file_save(*ar, utf8_from_utf16(name).c_str());
            if (result == 0) format_bounded(at, REPLY_BOUND, u" save");
        }
        break;
    case SHOW:
        ctx.view_flags =
            (ctx.view_flags & ~(VIEW_MARKER_LO | VIEW_MARKER_HI)) | (static_cast<uint32_t>(value & 3) << 8);
        format_bounded(at, REPLY_BOUND, u" show %s", value == 0 ? u"off" : (value == 1 ? u"new" : u"all"));
        break;
    case AIM:
        ctx.view_flags = (ctx.view_flags & ~VIEW_MARKER_HI) | ((value & 1) ? VIEW_MARKER_HI : 0);
        format_bounded(at, REPLY_BOUND, u" aim %s", (value & 1) ? u"on" : u"off");
        break;
    }
    ctx.redraw_flags |= REDRAW_NEEDED;
    return result;
}
