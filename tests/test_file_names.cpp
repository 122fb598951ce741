// What a file's name says: the extension that picks a file's format.
#include <gtest/gtest.h>

#include "base/file_names.h"

namespace {

// Runs has_extension over a table and expects a match when the path ends in the whole extension,
// dot included, whatever the case: "a.b.csv" matches ".csv", a bare ".png" matches ".png", but
// "png" and "plot.png.txt" do not.
TEST(HasExtension, EndsInTheExtensionWhateverTheCase)
{
    struct Case {
        const char* path;
        const char* ext;
        bool want;
    };
    const Case cases[] = {
        {"plot.png", ".png", true}, {"dir/PLOT.Png", ".png", true},  {".png", ".png", true},
        {"png", ".png", false},     {"plot.png.txt", ".png", false}, {"plot.pn", ".png", false},
        {"", ".png", false},        {"tree.newick", ".nwk", false},  {"tree.NEWICK", ".newick", true},
        {"a.b.csv", ".csv", true},
    };
    for (const Case& c : cases) EXPECT_EQ(has_extension(c.path, c.ext), c.want) << c.path << " " << c.ext;
}

} // namespace
