#include "files/png_write.h"

#include <cerrno>
#include <csetjmp>
#include <png.h>

#include "base/file_write.h"

namespace {

constexpr int32_t PNG_SIDE_MAX = 1000000; // libpng's default limit on either side

// libpng reports through these instead of printing: a failure becomes the
// return value, a warning is of no use to the user.
[[noreturn]] void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_png_warning(png_structp, png_const_charp) {}

// Encodes rgb into the open scratch file. Kept apart from png_save so that
// nothing with a destructor lives between setjmp and libpng's longjmp.
// Returns 0, ENOMEM or EIO.
int32_t encode(FILE* f, const uint8_t* rgb, int32_t width, int32_t height)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    if (!png) return ENOMEM;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return ENOMEM;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return EIO;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t stride = static_cast<size_t>(width) * 3;
    for (int32_t y = 0; y < height; ++y) png_write_row(png, rgb + static_cast<size_t>(y) * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return 0;
}

} // namespace

int32_t png_save(const char* path, const uint8_t* rgb, int32_t width, int32_t height)
{
    if (!rgb || width < 1 || height < 1 || width > PNG_SIDE_MAX || height > PNG_SIDE_MAX) return EINVAL;
    FileWrite w;
    if (int32_t e = file_write_begin(&w, path)) return e;
    errno = 0;
    if (int32_t e = encode(w.f, rgb, width, height)) w.err = (e == EIO && errno) ? errno : e;
    return file_write_commit(&w);
}

int32_t png_write_stream(FILE* f, const uint8_t* rgb, int32_t width, int32_t height)
{
    if (!f || !rgb || width < 1 || height < 1 || width > PNG_SIDE_MAX || height > PNG_SIDE_MAX) return EINVAL;
    return encode(f, rgb, width, height);
}
