// The whole-file writer against the targets a user may name: a new file, an
// old file with private or read-only bits, a symlink (relative and dangling),
// and things that are not regular files, which must be left untouched. Also
// what a full disk or a killed save leaves: the old file, the error the
// system gave, and no scratch file.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "archive/ancestry.h"
#include "base/file_write.h"
#include "files/phylogeny.h"
#include "files/png_write.h"
#include "files/stats_files.h"
#include "files/tag_file.h"
#include "files/world_file.h"
#include "sim/sim.h"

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
    const Case cases[] = {{"folder", EISDIR}, {"fifo", FILE_NOT_REGULAR}, {"null", FILE_NOT_REGULAR}};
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

namespace {

// The descriptor this process holds on a file in dir (the scratch file of a
// write in progress, named or not), or -1.
int open_fd_under(const fs::path& dir)
{
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string to = fs::read_symlink(e.path(), ec).string();
        if (!ec && to.compare(0, dir.string().size() + 1, dir.string() + "/") == 0)
            return std::stoi(e.path().filename().string());
    }
    return -1;
}

// A process id that was in use a moment ago and is no longer.
pid_t gone_pid()
{
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

} // namespace

// A disk that fills up mid-save: the writer reports the system's ENOSPC, not
// a generic I/O error, whether the failure comes while the caller writes or
// at the last flush, and whatever the caller did with errno since.
TEST_F(FileWriteTest, AFullDiskIsReportedAsNoSpaceLeft)
{
    struct Case {
        const char* name;
        size_t bytes;
    };
    const Case cases[] = {{"fails at the last flush", 100}, {"fails on the way", 4 << 20}};
    fs::path p = dir / "keep";
    std::ofstream(p) << "old\n";
    for (const Case& c : cases) {
        FileWrite w;
        ASSERT_EQ(file_write_begin(&w, p.c_str()), 0) << c.name;
        const int fd = open_fd_under(dir);
        ASSERT_GE(fd, 0) << c.name;
        const int full = open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        ASSERT_EQ(dup2(full, fd), fd);
        close(full);
        const std::string data(c.bytes, 'x');
        std::fwrite(data.data(), 1, data.size(), w.f);
        errno = ENOENT; // what the caller's own calls may leave behind
        EXPECT_EQ(file_write_commit(&w), ENOSPC) << c.name;
        EXPECT_EQ(read_all(p), "old\n") << c.name;
        EXPECT_EQ(entries(), 1u) << c.name;
    }
}

// Every writer of the program passes on the error the file system gave (here
// the process's file size limit, EFBIG) and keeps the old file.
TEST_F(FileWriteTest, EveryWriterReportsTheErrorTheSystemGave)
{
    set_startup_defaults();
    ctx.width = 16;
    ctx.height = 8;
    seed = 42;
    reseed();
    Archive* ar = archive_create();
    ASSERT_NE(ar, nullptr);
    const uint8_t rgb[12] = {};
    struct Case {
        const char* name;
        std::function<int32_t(const fs::path&)> save;
    };
    const Case cases[] = {
        {"a.world", [](const fs::path& p) { return world_save(p.c_str()); }},
        {"a.tag", [&](const fs::path& p) { return tag_file_save(*ar, p.c_str()); }},
        {"a.stats.csv", [](const fs::path& p) { return stats_save_csv(p.c_str(), false); }},
        {"a.csv", [](const fs::path& p) { return lineage_save(p.c_str(), false, nullptr); }},
        {"a.png", [&](const fs::path& p) { return png_save(p.c_str(), rgb, 2, 2); }},
    };
    for (const Case& c : cases) std::ofstream(dir / c.name) << "old";
    struct rlimit was;
    getrlimit(RLIMIT_FSIZE, &was);
    struct rlimit none = was;
    none.rlim_cur = 0;
    std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    int32_t got[std::size(cases)];
    for (size_t i = 0; i < std::size(cases); i++) got[i] = cases[i].save(dir / cases[i].name);
    setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, SIG_DFL);
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(got[i], EFBIG) << cases[i].name << ": " << std::strerror(got[i]);
        EXPECT_EQ(read_all(dir / cases[i].name), "old") << cases[i].name;
    }
    EXPECT_EQ(entries(), std::size(cases));
    std::free(ar);
}

// A save killed with SIGKILL half-way leaves the old file and no scratch file
// beside it; the next save of the same target is whole and leaves none either.
TEST_F(FileWriteTest, AKilledSaveLeavesNoScratchFile)
{
    fs::path p = dir / "s.snap";
    std::ofstream(p) << "old\n";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        FileWrite w;
        if (file_write_begin(&w, p.c_str()) != 0) _exit(1);
        const std::string data(1 << 20, 'x');
        std::fwrite(data.data(), 1, data.size(), w.f);
        std::fflush(w.f);
        if (write(ready[1], "r", 1) != 1) _exit(1);
        for (;;) pause();
    }
    char r = 0;
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(read_all(p), "old\n");
    EXPECT_EQ(entries(), 1u) << "a scratch file outlived the killed save";
    EXPECT_EQ(write_text(p, "new\n"), 0);
    EXPECT_EQ(read_all(p), "new\n");
    EXPECT_EQ(entries(), 1u);
}

// Where a scratch file has a name (a file system without unnamed files, or a
// save killed as it linked its file in), the next save of the same target
// removes those of processes that are gone, and only those.
TEST_F(FileWriteTest, StaleScratchFilesOfGoneProcessesAreRemoved)
{
    const std::string gone = std::to_string(gone_pid());
    const std::string alive = std::to_string(getppid()), self = std::to_string(getpid());
    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {".t." + gone + "-0.tmp", true},   {".t." + gone + "-17.tmp", true},      {".t." + alive + "-0.tmp", false},
        {".t." + self + "-0.tmp", false}, // another save of this process
        {".u." + gone + "-0.tmp", false},  {".t." + gone + "-0.tmp.keep", false}, {".t." + gone + ".tmp", false},
        {".t.x" + gone + "-0.tmp", false}, {"t." + gone + "-0.tmp", false},
    };
    for (const Case& c : cases) std::ofstream(dir / c.name) << "half";
    fs::create_directory(dir / (".t." + gone + "-1.tmp")); // not a file of ours
    EXPECT_EQ(write_text(dir / "t", "whole\n"), 0);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(dir / (".t." + gone + "-1.tmp")));
    EXPECT_EQ(read_all(dir / "t"), "whole\n");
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
