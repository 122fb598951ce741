// PNG pictures: what is written reads back pixel for pixel, and a picture
// that cannot be written leaves the old file alone.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <png.h>
#include <sstream>
#include <vector>

#include "files/png_write.h"

namespace fs = std::filesystem;

namespace {

struct PngWriteTest : ::testing::Test {
    fs::path dir;
    void SetUp() override
    {
        // mkdtemp overwrites the X's in place, so the template must be a writable array, not a
        // pointer to a literal.
        char tmpl[] = "/tmp/morvane-png-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }
};

// Reads path back as 8-bit RGB; empty when it is not a PNG.
std::vector<uint8_t> read_png(const fs::path& path, int32_t* w, int32_t* h)
{
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return {};
    // Set after the header is read, since that call fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which sizes the buffer from it.
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    // A row stride of 0 means packed rows from the top down, the layout of the buffer given to
    // png_save.
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return {};
    *w = static_cast<int32_t>(img.width);
    *h = static_cast<int32_t>(img.height);
    return px;
}

std::string read_all(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

TEST_F(PngWriteTest, PixelsReadBackInRowOrder)
{
    struct Case {
        int32_t w, h;
    };
    // The unequal sides would expose swapped width and height.
    const Case cases[] = {{1, 1}, {3, 2}, {2, 5}, {257, 3}};
    for (const Case& c : cases) {
        std::vector<uint8_t> rgb(static_cast<size_t>(c.w) * c.h * 3);
        // Bytes wrap at 256: i = 3 gives 111 + 1 = 112, i = 7 gives 259 + 2 = 261, stored as 5.
        // Neighbouring bytes differ, so shifted channels show up.
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 37 + i / 3);
        fs::path p = dir / "pic.png";
        ASSERT_EQ(png_save(p.c_str(), rgb.data(), c.w, c.h), 0) << c.w << "x" << c.h;
        int32_t w = 0, h = 0;
        EXPECT_EQ(read_png(p, &w, &h), rgb) << c.w << "x" << c.h;
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

TEST_F(PngWriteTest, RefusedPicturesLeaveTheOldFile)
{
    fs::path p = dir / "old.png";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // first save.
    std::ofstream(p) << "old";
    const uint8_t px[3] = {1, 2, 3};
    struct Case {
        const char* name;
        const uint8_t* rgb;
        int32_t w, h;
        int32_t err;
    };
    // px holds a single pixel, so the too wide case must be refused before any row is read.
    const Case cases[] = {
        {"zero width", px, 0, 1, EINVAL},
        {"negative height", px, 1, -1, EINVAL},
        {"too wide", px, 1000001, 1, EINVAL},
        {"no pixels", nullptr, 1, 1, EINVAL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(png_save(p.c_str(), c.rgb, c.w, c.h), c.err) << c.name;
        EXPECT_EQ(read_all(p), "old") << c.name;
    }
    EXPECT_EQ(png_save(dir.c_str(), px, 1, 1), EISDIR);
    EXPECT_NE(png_save((dir / "no-such-dir" / "x.png").c_str(), px, 1, 1), 0);
    // Only old.png may remain: a failed save must not leave a partial or temporary file in the
    // directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}
