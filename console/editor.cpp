// The line editor: feed_char with its control codes, the main console's
// history, kill buffer and prompt line.
#include "console/console.h"

Console* main_console = nullptr;
ConsoleEntry* history_newest = nullptr;
ConsoleEntry* history_oldest = nullptr;
int32_t history_count = 0;
ConsoleEntry* history_position = nullptr;
ConsoleEntry* kill_buffer = nullptr;
char16_t prompt_line[PROMPT_UNITS] = u"> ";
int32_t prompt_length = 2;
int32_t prompt_cursor = 0;

Console* console_create(Console*) { return nullptr; }
void console_free(Console*) {}
void free_entry(ConsoleEntry*) {}
void feed_char(Console*, char16_t) {}
void feed_line(Console*, const char16_t*) {}
void refresh_prompt_line() {}
