// Shared set-up of the console fuzz targets: the program's start-up state on
// a small world in a scratch working directory that is removed however the
// fuzzing process ends. Every command runs through a guard that refuses
// statements naming "save" or "plot" (the words of the commands that write
// files) in the command word or its arguments (a fuzzed path could point
// anywhere on the machine) and caps the work one input can set off. Each input starts from a
// fresh console: empty line, history, kill buffer and output.
#pragma once
#include <fcntl.h>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include "console/console.h"
#include "sim/context.h"
#include "sim/sim.h"

constexpr int32_t FUZZ_COMMANDS_MAX = 20000; // commands one input may run
constexpr int32_t FUZZ_REBUILDS_MAX = 16;    // world rebuilds (reset, seed) one input may cause
constexpr int32_t FUZZ_HANDLERS_MAX = 64;    // commands the guard can stand in for
// Ancestry merges (tag history) one input may cause: each builds the tag
// archive anew, 5 MB that the sanitizer's allocator zeroes, so that a line
// of yanked copies of one took longer than the fuzzer's time limit.
constexpr int32_t FUZZ_ANCESTRIES_MAX = 64;

// The commands as registered, newest first, as dispatch finds them.
struct FuzzHandler {
    const char16_t* name;
    CommandHandler handler;
};
inline FuzzHandler fuzz_handlers[FUZZ_HANDLERS_MAX];
inline int32_t fuzz_handler_count;
inline int32_t fuzz_commands, fuzz_rebuilds, fuzz_ancestries; // this input's work so far

// Stands in for every command: counts the work, refuses writes and work past
// the caps, and otherwise runs the command that was registered under the
// word.
inline int32_t fuzz_command(Console* console, char16_t* word, char16_t* args)
{
    if (++fuzz_commands > FUZZ_COMMANDS_MAX) return 0;
    for (const char16_t* text : {static_cast<const char16_t*>(word), static_cast<const char16_t*>(args)})
        for (const char16_t* p = text; p && *p; p++)
            if ((p[0] == u's' && p[1] == u'a' && p[2] == u'v' && p[3] == u'e') ||
                (p[0] == u'p' && p[1] == u'l' && p[2] == u'o' && p[3] == u't'))
                return 0;
    if ((keyword_equals(word, "reset") || keyword_equals(word, "seed")) && ++fuzz_rebuilds > FUZZ_REBUILDS_MAX)
        return 0;
    if (keyword_equals(word, "tag") && args &&
        std::u16string_view(args).find(u"history") != std::u16string_view::npos &&
        ++fuzz_ancestries > FUZZ_ANCESTRIES_MAX)
        return 0;
    for (int32_t i = 0; i < fuzz_handler_count; i++) {
        const char16_t* n = fuzz_handlers[i].name;
        int32_t k = 0;
        while (n[k] && n[k] == word[k]) k++;
        if (!n[k] && !word[k]) return fuzz_handlers[i].handler(console, word, args);
    }
    return 0;
}

// Puts the guard in front of every command of the main console.
inline void fuzz_guard_commands()
{
    fuzz_handler_count = 0;
    for (ConsoleEntry* e = main_console->commands; e; e = e->next) {
        if (e->kind != ENTRY_COMMAND || e->payload == fuzz_command) continue;
        if (fuzz_handler_count == FUZZ_HANDLERS_MAX) std::abort(); // raise the limit
        fuzz_handlers[fuzz_handler_count++] = {e->text, e->payload};
        e->payload = fuzz_command;
    }
}

// A fresh console for the next input: empty line, no history, no kill
// buffer, no output lines, and the work counters at 0.
inline void fuzz_reset_console()
{
    main_console->length = 0;
    main_console->cursor = 0;
    main_console->line[0] = 0;
    while (history_newest) {
        ConsoleEntry* older = history_newest->next;
        free_entry(history_newest);
        history_newest = older;
    }
    history_oldest = nullptr;
    history_position = nullptr;
    history_count = 0;
    free_entry(kill_buffer);
    kill_buffer = nullptr;
    clear_output_lines();
    refresh_prompt_line();
    fuzz_commands = 0;
    fuzz_rebuilds = 0;
    fuzz_ancestries = 0;
}

// Removes dir when this process ends, however it ends (libFuzzer leaves on
// an interrupt, a timeout or a crash without running exit handlers): a child
// waits on a pipe that only this process holds open and runs rm once it
// closes.
inline void remove_when_done(const char* dir)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    const pid_t child = fork();
    if (child < 0) std::abort();
    if (child == 0) {
        close(fds[1]);
        setsid(); // an interrupt at the terminal reaches the fuzzer, not the cleaner
        char byte;
        ssize_t n;
        do n = read(fds[0], &byte, 1);
        while (n > 0 || (n < 0 && errno == EINTR));
        execlp("rm", "rm", "-rf", "--", dir, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[0]);
}

// The fuzzer's arguments, read as from the directory it was started in,
// although the working directory becomes the scratch directory: relative
// corpus and input paths are made absolute, and crash and timeout files go
// to the starting directory (-artifact_prefix=CWD/ unless one is given), not
// into the scratch directory that is removed.
inline void anchor_arguments(int* argc, char*** argv)
{
    static char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) std::abort();
    char** args = static_cast<char**>(std::calloc(static_cast<size_t>(*argc) + 2, sizeof(char*)));
    if (!args) std::abort();
    bool prefix_given = false;
    for (int i = 0; i < *argc; i++) {
        char* a = (*argv)[i];
        args[i] = a;
        if (std::strncmp(a, "-artifact_prefix=", 17) == 0) prefix_given = true;
        if (i == 0 || a[0] == '-' || a[0] == '/') continue;
        const size_t n = std::strlen(cwd) + std::strlen(a) + 2;
        args[i] = static_cast<char*>(std::malloc(n));
        if (!args[i]) std::abort();
        std::snprintf(args[i], n, "%s/%s", cwd, a);
    }
    if (!prefix_given) {
        static char prefix[sizeof cwd + 32];
        std::snprintf(prefix, sizeof prefix, "-artifact_prefix=%s/", cwd);
        args[(*argc)++] = prefix;
    }
    *argv = args;
}

// Start-up defaults, the world (a small one when asked), the guarded
// console, and a scratch directory holding a script that runs itself, made
// the working directory.
// Once per fuzzing process, from LLVMFuzzerInitialize. The scratch directory
// is made under $TMPDIR, /tmp without it.
inline void fuzz_startup(int* argc, char*** argv, bool small_world)
{
    anchor_arguments(argc, argv);
    static char dir[4096];
    const char* tmp = std::getenv("TMPDIR");
    std::snprintf(dir, sizeof dir, "%s/morvane_fuzz_XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (!mkdtemp(dir)) std::abort();
    remove_when_done(dir);
    if (chdir(dir) != 0) std::abort();
    if (mkdir("config", 0700) != 0) std::abort();
    // config NAME also looks in the user's configuration directory: keep it
    // inside the scratch directory, so a run never reads the user's own.
    if (setenv("XDG_CONFIG_HOME", (std::string(dir) + "/user-config").c_str(), 1) != 0) std::abort();
    if (FILE* f = std::fopen("config/self.txt", "wb")) {
        std::fputs("echo deeper\nconfig self\n", f);
        std::fclose(f);
    }
    if (FILE* f = std::fopen("config/init.txt", "wb")) {
        std::fputs("step 3; calc thread 2 # start-up\r\n", f);
        std::fclose(f);
    }
    set_startup_defaults();
    if (small_world) {
        ctx.width = 32; // rebuilds stay cheap; the console's paths are the same
        ctx.height = 16;
    }
    console_startup();
    fuzz_guard_commands();
    reseed();
    feed_startup_line();
}
