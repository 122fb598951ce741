// The whole-file writer against the targets a user may name: a new file, an
// old file with private or read-only bits, a symlink (relative and dangling),
// and things that are not regular files, which must be left untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "archive/file_write.h"

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int32_t write_text(const fs::path& p, const char* text)
{
    FileWrite w;
    if (int32_t e = file_write_begin(&w, p.c_str())) return e;
    std::fputs(text, w.f);
    return file_write_commit(&w);
}

struct FileWriteTest : ::testing::Test {
    fs::path dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/morvane-fw-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Names in dir other than the ones a case made: scratch files left over.
    size_t entries() const
    {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
};

mode_t mode_of(const fs::path& p)
{
    struct stat st;
    stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST_F(FileWriteTest, RegularTargetsAreReplacedKeepingTheirMode)
{
    struct Case {
        const char* name;
        mode_t old_mode;
    };
    const Case cases[] = {{"private", 0600}, {"read-only", 0444}, {"group", 0640}};
    for (const Case& c : cases) {
        fs::path p = dir / c.name;
        std::ofstream(p) << "old contents, longer than the new\n";
        chmod(p.c_str(), c.old_mode);
        EXPECT_EQ(write_text(p, "new\n"), 0) << c.name;
        EXPECT_EQ(read_all(p), "new\n") << c.name;
        EXPECT_EQ(mode_of(p), c.old_mode) << c.name;
    }
    EXPECT_EQ(entries(), 3u);

    fs::path fresh = dir / "fresh";
    mode_t mask = umask(022);
    EXPECT_EQ(write_text(fresh, "x"), 0);
    umask(mask);
    EXPECT_EQ(mode_of(fresh), 0644u);
}

TEST_F(FileWriteTest, SymlinksAreFollowedToTheFileTheyName)
{
    fs::create_directory(dir / "real");
    std::ofstream(dir / "real" / "data") << "old\n";
    fs::create_symlink("real/data", dir / "link");      // relative to the link's folder
    fs::create_symlink(dir / "link", dir / "link2");    // a chain
    fs::create_symlink("real/later", dir / "dangling"); // names a file not there yet

    EXPECT_EQ(write_text(dir / "link2", "through two links\n"), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_TRUE(fs::is_symlink(dir / "link2"));
    EXPECT_EQ(read_all(dir / "real" / "data"), "through two links\n");

    EXPECT_EQ(write_text(dir / "dangling", "made\n"), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_EQ(read_all(dir / "real" / "later"), "made\n");

    fs::create_symlink("loop", dir / "loop");
    EXPECT_EQ(write_text(dir / "loop", "x"), ELOOP);
    EXPECT_EQ(entries(), 5u); // real, link, link2, dangling, loop: no scratch left
}

TEST_F(FileWriteTest, TargetsThatAreNotRegularFilesAreRefusedUntouched)
{
    fs::create_directory(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    bool device = geteuid() == 0 && mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    struct Case {
        const char* name;
        int32_t err;
    };
    const Case cases[] = {{"folder", EISDIR}, {"fifo", EINVAL}, {"null", EINVAL}};
    for (const Case& c : cases) {
        if (!device && std::string(c.name) == "null") continue;
        EXPECT_EQ(write_text(dir / c.name, "x"), c.err) << c.name;
    }
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    if (device) { EXPECT_TRUE(fs::is_character_file(dir / "null")); }
    EXPECT_EQ(entries(), device ? 3u : 2u);
    EXPECT_EQ(write_text(dir / "missing" / "x", "x"), ENOENT);
    EXPECT_EQ(write_text("", "x"), ENOENT);
}

TEST_F(FileWriteTest, AnErrorBeforeCommitLeavesTheOldFile)
{
    fs::path p = dir / "keep";
    std::ofstream(p) << "old\n";
    FileWrite w;
    ASSERT_EQ(file_write_begin(&w, p.c_str()), 0);
    std::fputs("half", w.f);
    w.err = ENOSPC; // the caller saw its data fail
    EXPECT_EQ(file_write_commit(&w), ENOSPC);
    ASSERT_EQ(file_write_begin(&w, p.c_str()), 0);
    std::fputs("abandoned", w.f);
    file_write_abort(&w);
    EXPECT_EQ(read_all(p), "old\n");
    EXPECT_EQ(entries(), 1u);
}

// The writer keeps the first failure of the process, for a caller that
// learns of lost outputs afterwards: a refused begin names the path given, a
// failed commit the target; an abandoned write is no failure, and a later
// failure does not replace the first.
TEST_F(FileWriteTest, TheFirstFailedWriteIsKept)
{
    if (file_write_first_failure().err != 0) GTEST_SKIP() << "a write failed earlier in this process";
    FileWrite w;
    ASSERT_EQ(file_write_begin(&w, (dir / "abandoned").c_str()), 0);
    file_write_abort(&w);
    EXPECT_EQ(file_write_first_failure().err, 0);

    ASSERT_EQ(file_write_begin(&w, (dir / "cut").c_str()), 0);
    w.err = ENOSPC;
    EXPECT_EQ(file_write_commit(&w), ENOSPC);
    FileWriteFailure first = file_write_first_failure();
    EXPECT_EQ(first.err, ENOSPC);
    EXPECT_EQ(std::string(first.path), (dir / "cut").string());

    EXPECT_EQ(write_text(dir / "no" / "such", "x"), ENOENT);
    first = file_write_first_failure();
    EXPECT_EQ(first.err, ENOSPC);
    EXPECT_EQ(std::string(first.path), (dir / "cut").string());
}
