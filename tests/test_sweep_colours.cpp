// The sweep driver's gathered plot draws each founder line in the window's
// colour for it: the driver's table of colours holds the same values as the
// window's palette.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "colours/cell_colours.h"

TEST(SweepColours, FounderLinesAsTheWindowDrawsThem)
{
    std::ifstream in(MORVANE_SOURCE_DIR "/tools/morvane-sweep");
    ASSERT_TRUE(in) << "tools/morvane-sweep cannot be read";
    std::stringstream text;
    text << in.rdbuf();
    const std::string src = text.str();
    const size_t at = src.find("FOUNDER_COLOURS = [");
    ASSERT_NE(at, std::string::npos) << "the driver has no FOUNDER_COLOURS table";
    const std::string table = src.substr(at, src.find(']', at) - at);
    std::vector<std::string> got;
    const std::regex colour("\"(#[0-9a-f]{6})\"");
    for (std::sregex_iterator m(table.begin(), table.end(), colour), end; m != end; ++m) got.push_back((*m)[1]);
    ASSERT_EQ(got.size(), 16u);

    build_colour_tables();
    for (int line = 0; line < 16; line++) {
        const Rgb c = identity_palette[1 + line];
        char want[8];
        std::snprintf(want, sizeof want, "#%02x%02x%02x", c.r, c.g, c.b);
        EXPECT_EQ(got[line], want) << "founder line " << line;
    }
}
