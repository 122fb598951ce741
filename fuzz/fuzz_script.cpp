// libFuzzer target: the bytes are run as a script file's content on the main
// console (encoding detection, line ends, chunks, nested scripts).
#include <cstddef>
#include <cstdint>
#include "fuzz/fuzz_setup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_startup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    run_script_bytes(main_console, data, static_cast<int64_t>(size));
    return 0;
}
