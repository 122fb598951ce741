// libFuzzer target: the bytes are a tag save file for the loader. A file
// that loads must be refused or taken whole, and one that is taken (with LF
// line ends and a last line end) must save to exactly the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "archive/ancestry.h"
#include "files/tag_file.h"
#include "fuzz/fuzz_setup.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz_startup(argc, argv, false); // a scratch working directory for the saved copy
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TagLoadCounts counts;
    int32_t line = 0;
    char reason[TAG_REASON_MAX];
    const Archive* before = ctx.archive;
    if (!tag_load_bytes(data, size, &counts, &line, reason)) {
        if (ctx.archive != before || line < 1 || !reason[0]) std::abort();
        return 0;
    }
    if (!ctx.archive || counts.captured + counts.lost != ctx.archive->count) std::abort();
    if (size == 0 || data[size - 1] != '\n' || std::memchr(data, '\r', size)) return 0;
    if (tag_file_save(*ctx.archive, "round.tag") != 0) std::abort();
    FILE* f = std::fopen("round.tag", "rb");
    if (!f) std::abort();
    std::vector<uint8_t> back(size + 1);
    const size_t n = std::fread(back.data(), 1, back.size(), f);
    std::fclose(f);
    if (n != size || std::memcmp(back.data(), data, size) != 0) std::abort();
    return 0;
}
