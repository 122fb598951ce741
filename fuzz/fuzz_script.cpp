// libFuzzer target: the bytes are run as a script file's content on the main
// console (encoding detection, line ends, chunks, nested scripts).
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
    run_script_bytes(main_console, data, static_cast<int64_t>(size));
    return 0;
}
