// libFuzzer target: the bytes, taken two at a time as UTF-16 code units, are
// typed into a fresh main console (control codes, history, kill and yank,
// every command), with the prompt line refreshed after each as the window
// does.
#include <cstddef>
#include <cstdint>
#include "fuzz/fuzz_setup.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz_startup(argc, argv, true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_reset_console();
    for (size_t i = 0; i + 1 < size; i += 2) {
        feed_char(main_console, static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
        refresh_prompt_line();
    }
    feed_char(main_console, 13);
    refresh_prompt_line();
    return 0;
}
