// PNG pictures of the world, its plots and its maps, written whole through
// the shared file writer. libpng is set up in one place for every writer.
#pragma once
#include <cstdint>
#include <cstdio>

// Row y (0 to height - 1, top to bottom) of a picture being encoded: width
// RGB pixels of 8-bit samples, or of 16-bit samples high byte first. The
// pointer must stay valid until the next call.
using PngRow = const uint8_t* (*)(void* user, int32_t y);

// Encodes a width x height RGB PNG of depth 8 or 16 bits per sample into the
// open stream f, taking each row from row(user, y). Returns 0, EINVAL for a
// size outside 1..1000000 on either side, another depth or a null row
// function, ENOMEM or EIO. Any thread.
int32_t png_encode_rows(FILE* f, int32_t width, int32_t height, int32_t depth, PngRow row, void* user);

// Writes the picture png_encode_rows makes to path (UTF-8). A failed write
// leaves any old file as it was. Returns 0, EINVAL as png_encode_rows, or
// the errno value of the failed write. Any thread.
int32_t png_save_rows(const char* path, int32_t width, int32_t height, int32_t depth, PngRow row, void* user);

// Writes rgb (width * height pixels, 3 bytes each, rows top to bottom) to
// path (UTF-8) as an 8-bit RGB PNG. A failed write leaves any old file as it
// was. Returns 0, EINVAL for a size outside 1..1000000 on either side or a
// null buffer, or the errno value of the failed write. Any thread.
int32_t png_save(const char* path, const uint8_t* rgb, int32_t width, int32_t height);

// Writes rgb as png_save does, to the open stream f instead of a file of
// its own (an in-memory stream, for a picture shown without a file).
// Returns 0, EINVAL as png_save, ENOMEM or EIO. Any thread.
int32_t png_write_stream(FILE* f, const uint8_t* rgb, int32_t width, int32_t height);
