// Shared set-up of the console fuzz targets: the program's start-up state in
// a scratch working directory, with a tag command that never saves, so that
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

// The tag command, except that a statement naming "save" anywhere runs
// nothing: a fuzzed path could point anywhere on the machine.
inline int32_t fuzz_tag(Console* console, char16_t* word, char16_t* args)
{
    for (char16_t* p = args; p && *p; p++)
        if (p[0] == u's' && p[1] == u'a' && p[2] == u'v' && p[3] == u'e') return 0;
    return cmd_tag(console, word, args);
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
    reseed();
    feed_startup_line();
}
