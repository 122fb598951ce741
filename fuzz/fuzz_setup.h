// Shared set-up of the console fuzz targets: the program's start-up state in
// a scratch working directory, with commands that never save, so that
// inputs cannot write files outside the scratch directory.
#pragma once
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "console/console.h"
#include "sim/context.h"
#include "sim/sim.h"

// True when the arguments hold "save" anywhere: a fuzzed path could point
// anywhere on the machine, so the commands that write files run nothing.
inline bool fuzz_names_save(const char16_t* args)
{
    for (const char16_t* p = args; p && *p; p++)
        if (p[0] == u's' && p[1] == u'a' && p[2] == u'v' && p[3] == u'e') return true;
    return false;
}

// The commands that write files, except that a statement naming "save" runs
// nothing.
inline int32_t fuzz_tag(Console* console, char16_t* word, char16_t* args)
{
    return fuzz_names_save(args) ? 0 : cmd_tag(console, word, args);
}
inline int32_t fuzz_lineage(Console* console, char16_t* word, char16_t* args)
{
    return fuzz_names_save(args) ? 0 : cmd_lineage(console, word, args);
}
inline int32_t fuzz_picture(Console* console, char16_t* word, char16_t* args)
{
    return fuzz_names_save(args) ? 0 : cmd_picture(console, word, args);
}
inline int32_t fuzz_world(Console* console, char16_t* word, char16_t* args)
{
    return fuzz_names_save(args) ? 0 : cmd_world(console, word, args); // also autosave
}
// stats writes with "save" (CSV) and "plot" (PNG).
inline int32_t fuzz_stats(Console* console, char16_t* word, char16_t* args)
{
    for (const char16_t* p = args; p && *p; p++)
        if (p[0] == u'p' && p[1] == u'l' && p[2] == u'o' && p[3] == u't') return 0;
    return fuzz_names_save(args) ? 0 : cmd_stats(console, word, args);
}

// Start-up defaults, the world, the console, and a scratch directory holding
// a script that runs itself. Once per fuzzing process.
inline void fuzz_startup()
{
    static char dir[] = "/tmp/morvane_fuzz_XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    });
    if (chdir(dir) != 0) std::abort();
    if (mkdir("config", 0700) != 0) std::abort();
    if (FILE* f = std::fopen("config/self.txt", "wb")) {
        std::fputs("echo deeper\nconfig self\n", f);
        std::fclose(f);
    }
    if (FILE* f = std::fopen("config/init.txt", "wb")) {
        std::fputs("step 3; calc thread 2 # start-up\r\n", f);
        std::fclose(f);
    }
    set_startup_defaults();
    console_startup();
    register_command(main_console, "tag", fuzz_tag);
    register_command(main_console, "lineage", fuzz_lineage);
    register_command(main_console, "picture", fuzz_picture);
    register_command(main_console, "world", fuzz_world);
    register_command(main_console, "stats", fuzz_stats);
    reseed();
    feed_startup_line();
}
