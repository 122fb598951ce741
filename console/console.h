// The console: output lines and the bounded wide print, consoles and their
// line editor with history, the command registry and argument parsers, and
// configuration scripts. All text is UTF-16 (char16_t). Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include "base/utf8.h"
#include "console/commands.h"

// ---- Output lines -------------------------------------------------------

constexpr int32_t OUTPUT_LINE_UNITS = 256; // code units per line, NUL included
constexpr int32_t OUTPUT_LINES_MAX = 256;  // lines kept; the next drops the oldest
constexpr int32_t REPLY_BOUND = 200;       // bound every reply piece is printed with

// One console output line; the list owns it.
struct OutputLine {
    OutputLine* next; // the next older line; null for the oldest
    OutputLine* prev; // the next newer line; null for the newest
    char16_t text[OUTPUT_LINE_UNITS];
};

extern OutputLine* output_newest; // most recent line, drawn first
extern OutputLine* output_oldest; // the line dropped next
extern int32_t output_count;      // lines held, 0..OUTPUT_LINES_MAX
extern uint64_t output_made;      // lines opened since start-up, so a caller can tell which are new

// Opens a new, empty newest line (dropping the oldest when the list is full)
// and returns its text buffer of OUTPUT_LINE_UNITS code units. Returns a
// scratch buffer, never null, if memory runs out. Main thread.
char16_t* new_output_line();
// Removes and frees every output line; returns 0. Main thread.
int32_t clear_output_lines();

// ---- Replies built whole, then cut to the console's width ---------------

// Columns a reply line may take: the default 800-pixel window, less the
// 5-pixel margin before the text and the pixel its box takes after it, in
// the font's 8-pixel half-width glyphs.
constexpr int32_t REPLY_COLUMNS = (800 - 6) / 8;
constexpr int32_t REPLY_UNITS = 1024; // a reply before it is cut into lines, NUL included

// A reply built piece by piece, then printed as lines that fit the console.
struct Reply {
    char16_t text[REPLY_UNITS];
    int32_t length; // code units in text
};

// Columns a code unit takes on screen: 1 for half-width text, 2 for wide
// (a surrogate pair's high half counts 2, its low half 0). Pure.
int32_t unit_columns(char16_t u);
// Prints the reply as output lines of at most REPLY_COLUMNS columns, cut at
// spaces (the space dropped); each line after the first starts with two
// spaces, and a word longer than a line is cut where the line ends. Main
// thread.
void print_reply(const Reply& reply);
// Appends " cannot VERB NAME: WHY" (without NAME when it is empty or null).
void reply_cannot(Reply* reply, const char16_t* verb, const char16_t* name, const char16_t* why);
// Appends " cannot VERB NAME: " and the words for the error code (error_text).
void reply_failed(Reply* reply, const char16_t* verb, const char16_t* name, int32_t err);
// Appends the refusal of a word that follows a file name where the command
// takes none: " cannot VERB NAME: "WORD" follows the file name (...)".
void reply_stray_word(Reply* reply, const char16_t* verb, const char16_t* name, const char16_t* word);

// Bounded printf over UTF-16: writes at most bound code units, the NUL
// included, and returns the count written without the NUL. Conversions %d %i
// %u %x %X %o %c %s %f %e %g %p %% with flags -+ #0, widths and precisions
// (also *) and the length modifiers h hh l ll z j t; %s takes a char16_t
// string, %c a char16_t; %lu reads an unsigned long, so pass 32-bit counts
// cast to it. Text that does not fit is cut; returns 0 and writes nothing when
// bound < 1, so an appending caller never moves backwards. Any thread.
int32_t format_bounded(char16_t* dst, int32_t bound, const char16_t* fmt, ...);

// Appends one formatted piece at text + *length, bounded by `bound` and by
// the room left in the `units` code units of text, and moves *length past
// it; a full text takes nothing. The one place a reply grows. Any thread.
template <typename... Args>
void add_piece(char16_t* text, int32_t* length, int32_t units, int32_t bound, const char16_t* fmt, Args... args)
{
    const int32_t room = units - *length;
    *length += format_bounded(text + *length, room < bound ? room : bound, fmt, args...);
}

// Appends one piece to the reply, bounded by REPLY_BOUND and the room left.
template <typename... Args>
void reply_add(Reply* reply, const char16_t* fmt, Args... args)
{
    add_piece(reply->text, &reply->length, REPLY_UNITS, REPLY_BOUND, fmt, args...);
}

// Appends one piece to an output line at *pos, bounded by `bound` and by the
// line's room, for the replies that stay one output line. Main thread.
template <typename... Args>
void line_add(char16_t* line, int32_t* pos, int32_t bound, const char16_t* fmt, Args... args)
{
    add_piece(line, pos, OUTPUT_LINE_UNITS, bound, fmt, args...);
}

// ---- Consoles and the line editor ---------------------------------------

constexpr int32_t CONSOLE_LINE_UNITS = 65536; // the line buffer, NUL included
constexpr int32_t CONSOLE_LINE_MAX = 65534;   // code units a line may hold
constexpr int32_t HISTORY_MAX = 32;           // submitted lines kept
constexpr int32_t PROMPT_UNITS = 256;         // prompt_line, NUL included

// An element of the history, of the kill buffer and of command lists.
struct ConsoleEntry {
    ConsoleEntry* next;     // history: the next older; commands: registered before
    ConsoleEntry* prev;     // the neighbour on the other side
    char16_t* text;         // owned: the history line, killed text or command name
    int32_t kind;           // ENTRY_TEXT or ENTRY_COMMAND
    CommandHandler payload; // a command entry's handler; null for text
};

constexpr int32_t ENTRY_TEXT = 0, ENTRY_COMMAND = 1;

// A line editor fed one code unit at a time. The main console lives for the
// whole process; each script gets a console of its own.
struct Console {
    Console* parent;                   // searched for commands after this one
    char16_t line[CONSOLE_LINE_UNITS]; // the line being edited, NUL-terminated
    int32_t length;                    // code units in line, 0..CONSOLE_LINE_MAX
    int32_t cursor;                    // insertion point, 0..length
    ConsoleEntry* commands;            // newest registration first
    int32_t last_result;               // the last command's result
};

extern Console* main_console;
extern ConsoleEntry* history_newest;
extern ConsoleEntry* history_oldest;
extern int32_t history_count;              // 0..HISTORY_MAX
extern ConsoleEntry* history_position;     // the entry last recalled, null when not browsing
extern ConsoleEntry* kill_buffer;          // the text last killed, null until a kill
extern char16_t prompt_line[PROMPT_UNITS]; // the prompt and a copy of the main line
extern int32_t prompt_length;              // code units of the prompt
extern int32_t prompt_cursor;              // the main console's cursor

// Allocates a zeroed console whose commands are looked up after its own in
// parent's (null when memory runs out). Main thread.
Console* console_create(Console* parent);
// Frees a console made by console_create and its command entries. Main thread.
void console_free(Console* console);
// Frees an entry and its text. Main thread.
void free_entry(ConsoleEntry* entry);

// Applies one code unit to the console: cursor moves, deletes, insert,
// submit (history on the main console, then execute_line), and on the main
// console kill, yank and history recall. Main thread.
void feed_char(Console* console, char16_t code);
// Feeds every code unit of text and then LF, as if typed and submitted.
// Main thread.
void feed_line(Console* console, const char16_t* text);
// Copies the main console's line after the prompt into prompt_line, cut to
// what prompt_line holds, and its cursor into prompt_cursor. Main thread.
void refresh_prompt_line();

// ---- Command registry and parsing ---------------------------------------

// Links a command named by an ASCII name in front of the console's command
// list; an empty name registers nothing. Main thread.
void register_command(Console* console, const char* name, CommandHandler handler);
// Runs the console's line as ";"-separated statements ("#" starts a comment),
// each through the first matching command of the console or its parents,
// then empties the line. Cuts the line apart in place. Main thread.
void execute_line(Console* console);
// The number of the outermost line execute_line runs now (a typed line, the
// start-up line; the lines of the scripts it runs count as it), 0 while
// none runs, so that what a line started can be told from what an earlier
// one did. Main thread.
extern uint32_t console_line_serial;
// The first position at or after text holding neither a space nor a tab
// (the terminator at the latest); null for null.
char16_t* skip_blanks(char16_t* text);
// Returns the word at *pos and advances *pos past it: the word ends at the
// first space, overwritten with NUL; *pos becomes skip_blanks of the rest, or
// null when there was no space or only blanks follow. *pos must not be null.
char16_t* next_word(char16_t** pos);
// A file name as the commands that take one read it (next_path_word).
struct PathWord {
    std::u16string shown; // the name for replies: quotes dropped, ~/ expanded; as typed when refused
    std::string path;     // the name for the file calls (UTF-8; the home folder's bytes as they are)
    const char16_t* why;  // null when the name was read, otherwise why it was refused
};
// Reads the file name at *pos (null when there is none) and advances *pos
// as next_word does. A name that starts with '"' runs to the next '"' and may
// hold spaces; the quotes are dropped and the closing one must end the word.
// Otherwise the name ends at the first space. A leading "~/", quoted or not,
// is the home folder ($HOME, else the user's entry in the password file).
// True when a name was read; false with out->why for none, an empty name, a
// missing closing quote, text after it, or no home folder. Cuts the text in
// place. Main thread.
bool next_path_word(char16_t** pos, PathWord* out);
// Reads the file name that ends a command after verb ("save", "load") into
// *p: a missing or malformed name, or a word after it, appends the refusal
// to r and gives false. Main thread.
bool last_path_word(char16_t** pos, Reply* r, const char16_t* verb, PathWord* p);
// Runs a command's word reader read(words, act) over a copy of args with act
// false, which only checks the words and appends any refusal, and then, when
// nothing was refused, over args with act true: so a refused line does
// nothing. False when refused. Main thread.
template <class Read>
bool words_checked_then_done(char16_t* args, Read read)
{
    std::u16string copy = args ? args : u"";
    if (!read(args ? copy.data() : nullptr, false)) return false;
    read(args, true);
    return true;
}

// True when text is exactly the ASCII keyword (same case, same end).
bool keyword_equals(const char16_t* text, const char* keyword);
// Reads an optional "-", an optional radix prefix (0b..0z, 0x = 16, 0p = 24)
// and digits of that radix, wrapping in 32 bits; stops at the first other
// code unit. Null reads as 0.
int32_t parse_int(const char16_t* text);
// As parse_int, then a "." and fraction digits in the same radix; returns the
// value in double precision. Null reads as 0. The integer part is exact up to
// 2^53; fraction digits beyond what a double can resolve are read and ignored.
double parse_number(const char16_t* text);

// Console start-up defaults: the prompt "> ", the main console (created once)
// and the built-in commands on it (the core set, the commands beside it, then
// world). Main thread, after set_startup_defaults and before any console
// input.
void console_startup();
// Feeds the start-up line "config init" and LF to the main console, which
// runs config/init.txt when it exists. Main thread, after the world build.
void feed_startup_line();

// ---- Scripts -------------------------------------------------------------

constexpr int32_t SCRIPT_CHUNK = 65536;         // bytes read at a time
constexpr int32_t SCRIPT_DEPTH_MAX = 16;        // scripts running inside scripts
constexpr int32_t SCRIPT_RUNS_MAX = 4096;       // script runs under one outermost script
constexpr int32_t SCRIPT_CONFIG_NAME_MAX = 220; // code units of a config name

// run_script results.
enum : int32_t {
    SCRIPT_OK = 0,          // the file was read (or a read came up short)
    SCRIPT_NO_PATH = 1,     // no argument
    SCRIPT_MISSING = 2,     // no such path, or a directory
    SCRIPT_CANNOT_OPEN = 3, // the file exists but cannot be opened
    SCRIPT_NO_MEMORY = 4,   // no memory for the script console or its buffer
    SCRIPT_TOO_DEEP = 5,    // SCRIPT_DEPTH_MAX scripts are already running
    SCRIPT_TAG_REFUSED = 6, // a tag save file that does not load (see load)
    SCRIPT_TOO_MANY = 7,    // SCRIPT_RUNS_MAX scripts already ran under the outermost one
};

// Runs the script whose path is args up to its first space on a new console
// whose parent is the running console; returns a SCRIPT_* status and prints
// nothing of its own. Main thread.
int32_t run_script(Console* running, const char16_t* args);
// Runs a script from a byte buffer exactly as run_script runs a file's bytes
// (encoding, line ends, chunks); used by tests and fuzzing. Main thread.
int32_t run_script_bytes(Console* running, const uint8_t* bytes, int64_t size);
