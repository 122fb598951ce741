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

bool size_ok(int32_t width, int32_t height, int32_t depth)
{
    return width >= 1 && height >= 1 && width <= PNG_SIDE_MAX && height <= PNG_SIDE_MAX && (depth == 8 || depth == 16);
}

// An 8-bit picture held whole: its rows in order.
struct RgbPicture {
    const uint8_t* rgb;
    size_t stride;
};

const uint8_t* rgb_row(void* user, int32_t y)
{
    const RgbPicture* p = static_cast<const RgbPicture*>(user);
    return p->rgb + static_cast<size_t>(y) * p->stride;
}

} // namespace

// Nothing with a destructor lives in this function, since libpng's longjmp
// leaves it from any of its calls.
int32_t png_encode_rows(FILE* f, int32_t width, int32_t height, int32_t depth, PngRow row, void* user)
{
    if (!f || !row || !size_ok(width, height, depth)) return EINVAL;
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
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y) png_write_row(png, row(user, y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return 0;
}

int32_t png_save_rows(const char* path, int32_t width, int32_t height, int32_t depth, PngRow row, void* user)
{
    if (!row || !size_ok(width, height, depth)) return EINVAL;
    FileWrite w;
    if (int32_t e = file_write_begin(&w, path)) return e;
    errno = 0;
    if (int32_t e = png_encode_rows(w.f, width, height, depth, row, user)) w.err = (e == EIO && errno) ? errno : e;
    return file_write_commit(&w);
}

int32_t png_save(const char* path, const uint8_t* rgb, int32_t width, int32_t height)
{
    if (!rgb) return EINVAL;
    RgbPicture p = {rgb, static_cast<size_t>(width) * 3};
    return png_save_rows(path, width, height, 8, rgb_row, &p);
}

int32_t png_write_stream(FILE* f, const uint8_t* rgb, int32_t width, int32_t height)
{
    if (!rgb) return EINVAL;
    RgbPicture p = {rgb, static_cast<size_t>(width) * 3};
    return png_encode_rows(f, width, height, 8, rgb_row, &p);
}
