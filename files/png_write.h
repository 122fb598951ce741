// PNG pictures of the world and its plots, written whole through the shared
// file writer.
#pragma once
#include <cstdint>
#include <cstdio>

// Writes rgb (width * height pixels, 3 bytes each, rows top to bottom) to
// path (UTF-8) as an 8-bit RGB PNG. A failed write leaves any old file as it
// was. Returns 0, EINVAL for a size outside 1..1000000 on either side or a
// null buffer, or the errno value of the failed write. Any thread.
int32_t png_save(const char* path, const uint8_t* rgb, int32_t width, int32_t height);

// Writes rgb as png_save does, to the open stream f instead of a file of
// its own (an in-memory stream, for a picture shown without a file).
// Returns 0, EINVAL as png_save, ENOMEM or EIO. Any thread.
int32_t png_write_stream(FILE* f, const uint8_t* rgb, int32_t width, int32_t height);
