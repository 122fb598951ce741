// libFuzzer target: the bytes are a world file for the checking reader. The
// records after the text header may come as they are in a file (a zstd
// frame) or uncompressed, in which case the target packs them into a frame
// with a good checksum first, so that mutations reach the record checks and
// not only the checksum. A world that loads is stepped a few hundred steps,
// under the sanitizers, and must then still keep the world's invariants and
// save and load again.
#include <zstd.h>

#include <cstddef>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/ancestry.h"
#include "files/world_file.h"
#include "sim/invariants.h"
#include "sim/sim.h"

namespace {

constexpr int32_t FUZZ_CELLS_MAX = 32 * 32; // larger worlds are skipped: memory, not coverage
constexpr int32_t FUZZ_STEPS = 300;         // steps of a loaded world, enough for fights to end

// The size line of the header, or false when there is none to read.
bool header_size(const char* text, size_t n, int32_t* w, int32_t* h)
{
    for (size_t i = 0; i + 5 < n; i++)
        if ((i == 0 || text[i - 1] == '\n') && std::memcmp(text + i, "size ", 5) == 0) {
            char line[64] = {};
            std::memcpy(line, text + i, n - i < sizeof line - 1 ? n - i : sizeof line - 1);
            return std::sscanf(line, "size %d %d", w, h) == 2;
        }
    return false;
}

// Loads the bytes through a memory stream; true when the world was taken.
bool load_bytes(const uint8_t* data, size_t size)
{
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return false;
    char reason[WORLD_REASON_MAX];
    const bool ok = world_read(f, reason);
    if (!ok && !reason[0]) std::abort(); // every refusal says why
    std::fclose(f);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    set_startup_defaults();
    ctx.width = 8;
    ctx.height = 8;
    seed = 1;
    reseed();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const size_t head_max = size < size_t(WORLD_HEADER_MAX) ? size : size_t(WORLD_HEADER_MAX);
    const char* text = reinterpret_cast<const char*>(data);
    int32_t w = 0, h = 0;
    if (header_size(text, head_max, &w, &h) && (w < 0 || h < 0 || int64_t(w) * h > FUZZ_CELLS_MAX)) return 0;
    const void* end = memmem(text, head_max, "\n\n", 2);
    std::vector<uint8_t> file(data, data + size);
    if (end) {
        const size_t body = size_t(static_cast<const char*>(end) - text) + 2;
        const uint8_t magic[4] = {0x28, 0xb5, 0x2f, 0xfd};
        if (size - body < 4 || std::memcmp(data + body, magic, 4) != 0) {
            std::vector<uint8_t> frame(ZSTD_compressBound(size - body));
            ZSTD_CCtx* z = ZSTD_createCCtx();
            ZSTD_CCtx_setParameter(z, ZSTD_c_checksumFlag, 1);
            const size_t n = ZSTD_compress2(z, frame.data(), frame.size(), data + body, size - body);
            ZSTD_freeCCtx(z);
            if (ZSTD_isError(n)) std::abort();
            file.resize(body);
            file.insert(file.end(), frame.begin(), frame.begin() + std::ptrdiff_t(n));
        }
    }
    if (!load_bytes(file.data(), file.size())) return 0;
    // What loads must step without breaking a pass and keep the relations
    // the loader checked; the step counter ends at 2^31 - 1 in any world.
    const int32_t steps = ctx.step < INT32_MAX - FUZZ_STEPS ? FUZZ_STEPS : INT32_MAX - ctx.step;
    for (int32_t i = 0; i < steps; i++) step_world();
    if (world_fault(ctx.width, ctx.height, ctx.step, ctx.cells, ctx.agents, ctx.made)) std::abort();
    // What loads must go round: saved and loaded again.
    char* saved = nullptr;
    size_t saved_len = 0;
    FILE* out = open_memstream(&saved, &saved_len);
    if (!out || !world_write(out)) std::abort();
    std::fclose(out);
    if (!load_bytes(reinterpret_cast<const uint8_t*>(saved), saved_len)) std::abort();
    std::free(saved);
    return 0;
}
