// libFuzzer target: the bytes are an environment map, in either form. A map
// that reads must be within its limits, save in the text form and read back
// to the same cells bit for bit; one refused must say why and hold nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "files/terrain_map.h"
#include "fuzz/fuzz_setup.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz_startup(argc, argv, false); // a scratch working directory for the saved copy
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TerrainMap map, back;
    char reason[REASON_MAX];
    if (!terrain_map_parse(data, size, &map, reason)) {
        if (!reason[0] || map.width != 0 || !map.cells.empty()) std::abort();
        return 0;
    }
    if (map.width < 1 || map.height < 1 || map.width > TERRAIN_SIDE_MAX || map.height > TERRAIN_SIDE_MAX ||
        map.cells.size() != size_t(map.width) * size_t(map.height))
        std::abort();
    for (const TerrainCell& c : map.cells)
        if (!(c.flv >= 0 && c.flv <= TERRAIN_VALUE_MAX && c.poi >= 0 && c.poi <= TERRAIN_VALUE_MAX && c.stock >= 0 &&
              c.stock <= TERRAIN_VALUE_MAX))
            std::abort();
    if (terrain_map_save("round.txt", map, reason) != 0) std::abort();
    if (!terrain_map_read("round.txt", &back, reason)) std::abort();
    if (back.width != map.width || back.height != map.height ||
        std::memcmp(back.cells.data(), map.cells.data(), map.cells.size() * sizeof(TerrainCell)) != 0)
        std::abort();
    return 0;
}
