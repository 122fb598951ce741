// Shared set-up for the command tests: a fresh context, a small world and
// the main console, and a way to run one line as the user would and read
// back the lines it printed.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "archive/ancestry.h"
#include "console/console.h"
#include "console/shell_ops.h"
#include "sim/sim.h"

// Narrows UTF-16 text for readable comparisons (non-ASCII becomes '?').
inline std::string narrow(const char16_t* text)
{
    std::string out;
    for (; *text; text++) out += *text < 128 ? char(*text) : '?';
    return out;
}

// Runs line on the main console through the dispatcher and returns the
// output lines it produced, oldest first.
inline std::vector<std::string> run(const std::string& line)
{
    clear_output_lines();
    Console* c = main_console;
    int32_t n = 0;
    for (unsigned char ch : line) c->line[n++] = ch;
    c->line[n] = 0;
    c->length = c->cursor = n;
    execute_line(c);
    std::vector<std::string> out;
    for (const OutputLine* l = output_oldest; l; l = l->prev) out.push_back(narrow(l->text));
    return out;
}

// The single reply line of a command (empty when it printed none).
inline std::string reply(const std::string& line)
{
    std::vector<std::string> out = run(line);
    EXPECT_LE(out.size(), 1u) << line;
    return out.empty() ? std::string() : out.back();
}

// The reply of a command whose reply may take several lines (those
// that build a Reply cut theirs to the console's width): the lines after the
// first start with two spaces and are joined to it by one space, as the
// reply was before it was cut at spaces.
inline std::string wrapped_reply(const std::string& line)
{
    std::vector<std::string> out = run(line);
    std::string joined;
    for (size_t i = 0; i < out.size(); i++) {
        if (i == 0) {
            joined = out[i];
            continue;
        }
        EXPECT_EQ(out[i].rfind("  ", 0), 0u) << line << ": " << out[i];
        joined += " " + out[i].substr(2);
    }
    return joined;
}

struct CommandTest : ::testing::Test {
    void SetUp() override
    {
        archive_free(ctx.archive);
        lineage_erase();
        set_startup_defaults();
        ctx.width = 16;
        ctx.height = 8;
        seed = 42;
        reseed();
        console_startup();
        run_length = 100000000;
        hoge_value = 0;
        tag_colour = 0;
        clear_output_lines();
    }
    void TearDown() override
    {
        archive_free(ctx.archive);
        ctx.archive = nullptr;
        lineage_erase();
    }
};
