// Replies of the commands that build them piece by piece: built whole, then printed as
// output lines cut to the console's width, so a long reply (the stats
// sample, a long file name) is read in full in the default window.
#include "console/console.h"

#include "base/errors.h"

int32_t unit_columns(char16_t u)
{
    if (u >= 0xDC00 && u <= 0xDFFF) return 0; // the low half of a pair
    if (u < 0x0370) return 1;                 // ASCII, Latin-1 and Latin Extended
    if (u >= 0xFF61 && u <= 0xFF9F) return 1; // half-width katakana
    return 2;
}

void print_reply(const Reply& reply)
{
    const char16_t* t = reply.text;
    const int32_t n = reply.length;
    if (n == 0) {
        new_output_line();
        return;
    }
    int32_t start = 0;
    bool first = true;
    while (start < n) {
        const int32_t width = first ? REPLY_COLUMNS : REPLY_COLUMNS - 2;
        int32_t cols = 0, i = start, space = -1;
        for (; i < n; i++) {
            const int32_t c = unit_columns(t[i]);
            if (cols + c > width) break;
            if (t[i] == u' ') space = i;
            cols += c;
        }
        if (i == start) i++;       // never stall: a unit wider than a line goes alone
        int32_t end = i, next = i; // the line is t[start, end); the next starts at next
        if (i < n && t[i] == u' ') {
            next = i + 1;
        } else if (i < n && space > start) {
            end = space;
            next = space + 1;
        }
        char16_t* line = new_output_line();
        int32_t k = 0;
        if (!first) {
            line[k++] = u' ';
            line[k++] = u' ';
        }
        for (int32_t j = start; j < end && k < OUTPUT_LINE_UNITS - 1; j++) line[k++] = t[j];
        line[k] = 0;
        start = next;
        first = false;
    }
}

void reply_cannot(Reply* reply, const char16_t* verb, const char16_t* name, const char16_t* why)
{
    reply_add(reply, u" cannot %s", verb);
    if (name && *name) reply_add(reply, u" %s", name);
    reply_add(reply, u": %s", why);
}

void reply_stray_word(Reply* reply, const char16_t* verb, const char16_t* name, const char16_t* word)
{
    reply_add(reply, u" cannot %s", verb);
    reply_add(reply, u" %s:", name);
    reply_add(reply, u" \"%s\"", word);
    reply_add(reply, u" follows the file name (quote a name that holds spaces)");
}

bool last_path_word(char16_t** pos, Reply* r, const char16_t* verb, PathWord* p)
{
    if (!next_path_word(pos, p)) {
        reply_cannot(r, verb, p->shown.c_str(), p->why);
        return false;
    }
    if (*pos) {
        reply_stray_word(r, verb, p->shown.c_str(), next_word(pos));
        return false;
    }
    return true;
}

void reply_failed(Reply* reply, const char16_t* verb, const char16_t* name, int32_t err)
{
    reply_cannot(reply, verb, name, utf16_from_utf8(error_text(err)).c_str());
}
