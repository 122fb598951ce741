// The command registry, the dispatcher that cuts a line into statements,
// words and arguments, and the console's start-up defaults.
#include "console/console.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console/cmd_world.h"

// Keeps each console's commands as a linked list and runs the text in a console's line buffer
// against it. execute_line cuts the buffer in place, first at "#", then at ";", then at the first
// space, and hands the pieces to the handler that find_command returns. A handler may run a
// script, whose lines re-enter execute_line on a child console; line_depth tells these from the
// outermost line, so all of them share one console_line_serial. console_startup has to run first,
// since it creates the main console and fills its list.
uint32_t console_line_serial;
static uint32_t lines_begun; // outermost lines begun so far
static int32_t line_depth;   // execute_line calls under way, scripts' lines included

// Commands that change or replace the world in every form, which a running
// world save holds back (world and stats hold back their own such words).
static const char16_t* const WORLD_CHANGING[] = {u"seed", u"reset", u"history", u"tag"};

// Copies the name, so the caller's string need not last. The entry goes to the head of the list,
// so a later registration of the same name hides the earlier one. Bad arguments and failed
// allocations leave the list unchanged.
void register_command(Console* console, const char* name, CommandHandler handler)
{
    if (!console || !name || !*name) return;
    size_t n = std::strlen(name);
    ConsoleEntry* e = static_cast<ConsoleEntry*>(std::calloc(1, sizeof(ConsoleEntry)));
    if (!e) return;
    e->text = static_cast<char16_t*>(std::malloc((n + 1) * sizeof(char16_t)));
    if (!e->text) {
        std::free(e);
        return;
    }
    // Runs to n inclusive to copy the terminator too.
    for (size_t i = 0; i <= n; i++) e->text[i] = static_cast<unsigned char>(name[i]);
    e->kind = ENTRY_COMMAND;
    e->payload = handler;
    e->next = console->commands;
    if (console->commands) console->commands->prev = e;
    console->commands = e;
}

// True when two wide strings are the same code units.
static bool same_text(const char16_t* a, const char16_t* b)
{
    // Stops at the first difference or at the end of a; the last comparison is then true only when
    // both strings ended together.
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

// The first command named word on the console or its parents, or null.
static ConsoleEntry* find_command(const Console* console, const char16_t* word)
{
    // The nearest console wins. A script's console finds the main console's commands through its
    // parent.
    for (const Console* c = console; c; c = c->parent)
        for (ConsoleEntry* e = c->commands; e; e = e->next)
            if (e->kind == ENTRY_COMMAND && e->payload && same_text(e->text, word)) return e;
    return nullptr;
}

void execute_line(Console* console)
{
    if (!console) return;
    if (line_depth == 0) {
        lines_begun += 1;
        if (lines_begun == 0) lines_begun = 1; // 0 means no line
        console_line_serial = lines_begun;
    }
    line_depth += 1;
    char16_t* line = console->line;
    // Forces an end inside the buffer, since the scans below stop only at a terminator or their
    // own character.
    line[CONSOLE_LINE_UNITS - 1] = 0;
    char16_t* hash = line;
    while (*hash && *hash != u'#') hash++;
    bool ignored = false;
    if (*hash == u'#') {
        *hash = 0;
        // Only a "#" in the very first place makes the line silent. With a blank before it, the
        // rest is cut off and the line counts as blank, which prints an empty output line.
        ignored = hash == line;
    }
    if (!ignored) {
        if (!*skip_blanks(line)) {
            new_output_line();
        } else {
            char16_t* next = line;
            while (next) {
                // With "seed 5; reset" the first pass runs "seed 5" and next points at " reset",
                // whose blank is skipped here.
                char16_t* statement = skip_blanks(next);
                char16_t* end = statement;
                while (*end && *end != u';') end++;
                if (*end == u';') {
                    *end = 0;
                    next = end + 1;
                } else {
                    next = nullptr;
                }
                char16_t* word = statement;
                char16_t* args = nullptr;
                char16_t* space = word;
                while (*space && *space != u' ') space++;
                if (*space == u' ') {
                    *space = 0;
                    args = skip_blanks(space + 1);
                    // Handlers get null, not an empty string, when only blanks follow the word.
                    if (!*args) args = nullptr;
                }
                // An unknown word prints nothing and leaves last_result as it was. The empty
                // statement in "a;;b" ends the same way, because register_command refuses empty
                // names.
                ConsoleEntry* e = find_command(console, word);
                bool held = false;
                // The question is asked only for a listed command that was found. When it is held
                // back, its handler is not called and last_result becomes EBUSY, but later
                // statements of the line still run.
                for (const char16_t* name : WORLD_CHANGING)
                    if (e && same_text(word, name)) held = !world_change_allowed(name);
                if (held) console->last_result = EBUSY;
                else if (e) console->last_result = e->payload(console, word, args);
            }
        }
    }
    // Cleared only after the last statement, because word and args point into this buffer while
    // handlers run.
    console->length = 0;
    console->cursor = 0;
    console->line[0] = 0;
    line_depth -= 1;
    if (line_depth == 0) console_line_serial = 0;
}

// May be called again: an existing main console is kept, and its commands are freed and registered
// anew.
void console_startup()
{
    prompt_line[0] = u'>';
    prompt_line[1] = u' ';
    prompt_line[2] = 0;
    prompt_length = 2;
    prompt_cursor = 0;
    if (!main_console) main_console = console_create(nullptr);
    if (!main_console) std::exit(1);
    ConsoleEntry* e = main_console->commands;
    while (e) {
        // Read before the entry is freed.
        ConsoleEntry* next = e->next;
        free_entry(e);
        e = next;
    }
    // Must precede the first registration, which would otherwise link its entry to a freed one.
    main_console->commands = nullptr;
    register_command(main_console, "load", cmd_load);
    register_command(main_console, "config", cmd_config);
    register_command(main_console, "version", cmd_version);
    register_command(main_console, "echo", cmd_echo);
    register_command(main_console, "cls", cmd_cls);
    register_command(main_console, "hide", cmd_hide);
    register_command(main_console, "seed", cmd_seed);
    register_command(main_console, "history", cmd_history);
    register_command(main_console, "tag", cmd_tag);
    register_command(main_console, "calc", cmd_calc);
    register_command(main_console, "reset", cmd_reset);
    register_command(main_console, "step", cmd_step);
    register_command(main_console, "stop", cmd_stop);
    register_command(main_console, "thread", cmd_thread);
    register_command(main_console, "color", cmd_color);
    register_command(main_console, "hoge", cmd_hoge);
    register_command(main_console, "feel", cmd_feel);
    register_command(main_console, "camera", cmd_camera);
    register_command(main_console, "window", cmd_window);
    register_command(main_console, "lineage", cmd_lineage);
    register_command(main_console, "picture", cmd_picture);
    register_command(main_console, "pick", cmd_pick);
    register_command(main_console, "stats", cmd_stats);
    register_command(main_console, "world", cmd_world);
    register_command(main_console, "genotypes", cmd_genotypes);
}

// Needs console_startup first, for the console and for the config command. That command looks for
// config/init.txt, then for init.txt in the user's configuration directory.
void feed_startup_line() { feed_line(main_console, u"config init"); }
