// The line editor: feed_char with its control codes, the main console's
// history of submitted lines, its kill buffer and its prompt line.
#include "console/console.h"
#include <cstdlib>
#include <cstring>

Console* main_console = nullptr;
ConsoleEntry* history_newest = nullptr;
ConsoleEntry* history_oldest = nullptr;
int32_t history_count = 0;
ConsoleEntry* history_position = nullptr;
ConsoleEntry* kill_buffer = nullptr;
char16_t prompt_line[PROMPT_UNITS] = u"> ";
int32_t prompt_length = 2;
int32_t prompt_cursor = 0;

Console* console_create(Console* parent)
{
    Console* c = static_cast<Console*>(std::calloc(1, sizeof(Console)));
    if (c) c->parent = parent;
    return c;
}

void free_entry(ConsoleEntry* entry)
{
    if (!entry) return;
    std::free(entry->text);
    std::free(entry);
}

void console_free(Console* console)
{
    if (!console) return;
    ConsoleEntry* e = console->commands;
    while (e) {
        ConsoleEntry* next = e->next;
        free_entry(e);
        e = next;
    }
    std::free(console);
}

// A text entry holding a copy of count code units of text; null when memory
// runs out. Main thread.
static ConsoleEntry* text_entry(const char16_t* text, int32_t count)
{
    ConsoleEntry* e = static_cast<ConsoleEntry*>(std::calloc(1, sizeof(ConsoleEntry)));
    if (!e) return nullptr;
    e->text = static_cast<char16_t*>(std::malloc((static_cast<size_t>(count) + 1) * sizeof(char16_t)));
    if (!e->text) {
        std::free(e);
        return nullptr;
    }
    if (count > 0) std::memcpy(e->text, text, static_cast<size_t>(count) * sizeof(char16_t));
    e->text[count] = 0;
    e->kind = ENTRY_TEXT;
    return e;
}

// Inserts one code unit at the cursor; a full line drops it.
static void insert_unit(Console* c, char16_t u)
{
    if (c->length >= CONSOLE_LINE_MAX) return;
    std::memmove(c->line + c->cursor + 1, c->line + c->cursor,
                 static_cast<size_t>(c->length - c->cursor + 1) * sizeof(char16_t));
    c->line[c->cursor] = u;
    c->length++;
    c->cursor++;
}

// Inserts a NUL-terminated text at the cursor as if typed.
static void insert_text(Console* c, const char16_t* text)
{
    for (const char16_t* p = text; *p && c->length < CONSOLE_LINE_MAX; p++) insert_unit(c, *p);
}

// Removes the code unit at the cursor, if there is one.
static void delete_at_cursor(Console* c)
{
    if (c->cursor >= c->length) return;
    std::memmove(c->line + c->cursor, c->line + c->cursor + 1,
                 static_cast<size_t>(c->length - c->cursor) * sizeof(char16_t));
    c->length--;
}

static void empty_line(Console* c)
{
    c->length = 0;
    c->cursor = 0;
    c->line[0] = 0;
}

// Records the main console's line as the newest history entry, dropping the
// oldest beyond HISTORY_MAX, and ends browsing.
static void record_history(const Console* c)
{
    ConsoleEntry* e = text_entry(c->line, c->length);
    if (!e) return;
    if (history_count >= HISTORY_MAX) {
        ConsoleEntry* dropped = history_oldest;
        history_oldest = dropped->prev;
        history_oldest->next = nullptr;
        if (history_position == dropped) history_position = nullptr;
        free_entry(dropped);
    } else {
        history_count++;
    }
    e->next = history_newest;
    if (history_newest) history_newest->prev = e;
    history_newest = e;
    if (!history_oldest) history_oldest = e;
    history_position = nullptr;
}

// Moves through the history (older or newer) and shows the entry reached,
// keeping the cursor column when it still lies inside the recalled text.
static void recall(Console* c, bool older)
{
    int32_t column = c->cursor;
    if (older) history_position = history_position ? history_position->next : history_newest;
    else history_position = history_position ? history_position->prev : history_oldest;
    empty_line(c);
    if (history_position) insert_text(c, history_position->text);
    if (column > 0 && column < c->length) c->cursor = column;
}

// Moves the text from the cursor to the end (the whole line when the cursor
// is at the end) into the kill buffer.
static void kill_to_end(Console* c)
{
    if (c->cursor == c->length) c->cursor = 0;
    ConsoleEntry* e = text_entry(c->line + c->cursor, c->length - c->cursor);
    if (!e) return;
    free_entry(kill_buffer);
    kill_buffer = e;
    c->length = c->cursor;
    c->line[c->cursor] = 0;
}

void feed_char(Console* c, char16_t code)
{
    if (!c) return;
    bool is_main = c == main_console;
    switch (code) {
    case 0: // a NUL would end the line early; nothing to insert
        return;
    case 1: c->cursor = 0; return;
    case 2:
        if (c->cursor > 0) c->cursor--;
        return;
    case 4: delete_at_cursor(c); return;
    case 5: c->cursor = c->length; return;
    case 6:
        if (c->cursor < c->length) c->cursor++;
        return;
    case 8:
        if (c->cursor > 0) {
            c->cursor--;
            delete_at_cursor(c);
        }
        return;
    case 9: insert_unit(c, u' '); return;
    case 10:
    case 13:
        if (is_main && c->length > 0) record_history(c);
        execute_line(c);
        return;
    case 11:
        if (is_main) kill_to_end(c);
        return;
    case 14:
        if (is_main) recall(c, false);
        return;
    case 16:
        if (is_main) recall(c, true);
        return;
    case 25:
        if (is_main && kill_buffer) insert_text(c, kill_buffer->text);
        return;
    default: insert_unit(c, code); return;
    }
}

void feed_line(Console* c, const char16_t* text)
{
    for (const char16_t* p = text; p && *p; p++) feed_char(c, *p);
    feed_char(c, 10);
}

void refresh_prompt_line()
{
    if (prompt_length < 0 || prompt_length > PROMPT_UNITS - 1) prompt_length = 0;
    int32_t room = PROMPT_UNITS - prompt_length - 1;
    int32_t n = 0;
    if (main_console) {
        while (n < room && n < main_console->length && main_console->line[n]) {
            prompt_line[prompt_length + n] = main_console->line[n];
            n++;
        }
        prompt_cursor = main_console->cursor;
    } else {
        prompt_cursor = 0;
    }
    prompt_line[prompt_length + n] = 0;
}
