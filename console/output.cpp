// The console's output lines: a list of the most recent OUTPUT_LINES_MAX
// lines, newest first.
#include "console/console.h"
#include <cstdlib>

OutputLine* output_newest = nullptr;
OutputLine* output_oldest = nullptr;
int32_t output_count = 0;
uint64_t output_made = 0;

// Written to when no memory is left for a new line, so a producer always
// has somewhere to print.
static char16_t scratch_line[OUTPUT_LINE_UNITS];

char16_t* new_output_line()
{
    OutputLine* line = static_cast<OutputLine*>(std::calloc(1, sizeof(OutputLine)));
    if (!line) {
        scratch_line[0] = 0;
        return scratch_line;
    }
    output_made++;
    line->next = output_newest;
    if (output_newest) output_newest->prev = line;
    output_newest = line;
    if (output_count >= OUTPUT_LINES_MAX) {
        OutputLine* dropped = output_oldest;
        output_oldest = dropped->prev;
        output_oldest->next = nullptr;
        std::free(dropped);
    } else {
        output_count++;
        if (!output_oldest) output_oldest = line;
    }
    return line->text;
}

int32_t clear_output_lines()
{
    OutputLine* line = output_newest;
    while (line) {
        OutputLine* older = line->next;
        std::free(line);
        output_count--;
        line = older;
    }
    output_newest = nullptr;
    output_oldest = nullptr;
    output_count = 0;
    return 0;
}

// The cls command: removes all output lines. Main thread.
int32_t cmd_cls(Console*, char16_t*, char16_t*) { return clear_output_lines(); }
