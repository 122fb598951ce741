// Whole-or-nothing file writing: scratch file beside the target (unnamed
// where the file system allows), flush, sync, one rename.
#include "base/file_write.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <dirent.h>
#include <mutex>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

// Follows a chain of symlinks from path to the name that is not a link (it
// may not exist yet). Relative link texts are taken from the link's folder.
// Returns 0 or an errno value (ELOOP past 40 links).
static int32_t resolve_links(const char* path, std::string* out)
{
    std::string p = path;
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *out = p;
            return 0;
        }
        char buf[PATH_MAX];
        ssize_t n = readlink(p.c_str(), buf, sizeof buf - 1);
        if (n < 0) return errno;
        buf[n] = 0;
        if (buf[0] == '/') {
            p = buf;
        } else {
            size_t slash = p.rfind('/');
            p = (slash == std::string::npos ? std::string() : p.substr(0, slash + 1)) + buf;
        }
    }
    return ELOOP;
}

static char* heap_copy(const std::string& s)
{
    char* c = static_cast<char*>(std::malloc(s.size() + 1));
    if (c) std::memcpy(c, s.c_str(), s.size() + 1);
    return c;
}

// The scratch file under a FileWrite's stream: the stream writes through
// sink_write, which keeps the first error as the system gave it; by the time
// a caller sees the stream fail, errno may hold anything.
struct FileSink {
    int fd;
    int32_t err; // first write error (errno), 0 while all is well
};

// The stream's write: all of buf, or nothing more once a write has failed.
// Returns size, or 0 with sink->err set.
static ssize_t sink_write(void* cookie, const char* buf, size_t size)
{
    FileSink* sink = static_cast<FileSink*>(cookie);
    for (size_t done = 0; done < size && !sink->err;) {
        const ssize_t n = write(sink->fd, buf + done, size - done);
        if (n > 0) done += size_t(n);
        else if (n == 0) sink->err = ENOSPC; // a regular file takes no bytes only when full
        else if (errno != EINTR) sink->err = errno;
    }
    return sink->err ? 0 : ssize_t(size);
}

// The target's folder (with its trailing slash, empty for the current one)
// and its last name.
static void split_target(const std::string& target, std::string* dir, std::string* base)
{
    const size_t slash = target.rfind('/');
    *dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    *base = slash == std::string::npos ? target : target.substr(slash + 1);
}

static std::string scratch_name(const std::string& dir, const std::string& base, int attempt)
{
    return dir + "." + base + "." + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
}

// Reads the "PID-N.tmp" that ends a scratch name; false for anything else.
static bool scratch_tail(const char* s, pid_t* pid)
{
    long long p = 0;
    int digits = 0;
    for (; *s >= '0' && *s <= '9' && digits < 10; s++, digits++) p = p * 10 + (*s - '0');
    if (digits == 0 || p <= 0 || p > INT32_MAX || *s++ != '-') return false;
    for (digits = 0; *s >= '0' && *s <= '9'; s++) digits++;
    if (digits == 0 || std::strcmp(s, ".tmp") != 0) return false;
    *pid = pid_t(p);
    return true;
}

// Removes the named scratch files of this target that saves killed on their
// way left behind: regular files of this user whose process is gone. Those
// of a live process (this one included) stay.
static void remove_stale_scratch(const std::string& dir, const std::string& base)
{
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    const std::string prefix = "." + base + ".";
    while (const dirent* e = readdir(d)) {
        pid_t pid;
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0 ||
            !scratch_tail(e->d_name + prefix.size(), &pid))
            continue;
        if (pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == geteuid())
            unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

// The path through which an open descriptor can be linked to a name.
static std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Opens a file with no name in dir, to be linked in when complete; -1 where
// the file system or the system cannot (the caller then names its file).
static int open_unnamed(const std::string& dir)
{
    const int fd = open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0 && access(fd_path(fd).c_str(), F_OK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Gives the unnamed scratch file a name beside the target, for the one rename
// that puts it in place (a link cannot replace a file). Returns 0 or errno.
static int32_t name_scratch(FileWrite* w)
{
    std::string dir, base;
    split_target(w->target, &dir, &base);
    const std::string from = fd_path(w->sink->fd);
    for (int attempt = 0; attempt < 100; attempt++) {
        const std::string name = scratch_name(dir, base, attempt);
        if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            w->scratch = heap_copy(name);
            if (w->scratch) return 0;
            unlink(name.c_str());
            return ENOMEM;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

static void release(FileWrite* w)
{
    std::free(w->target);
    std::free(w->scratch);
    std::free(w->sink);
    w->target = nullptr;
    w->scratch = nullptr;
    w->sink = nullptr;
    w->f = nullptr;
}

// Closes a scratch file that will not be used and removes its name, if any.
static void discard(int fd, const std::string& scratch)
{
    close(fd);
    if (!scratch.empty()) unlink(scratch.c_str());
}

static int32_t begin_write(FileWrite* w, const char* path)
{
    *w = FileWrite{};
    if (!path || !*path) return ENOENT;
    std::string target;
    if (int32_t e = resolve_links(path, &target)) return e;
    struct stat st;
    bool exists = stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return errno;
    if (exists && !S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : FILE_NOT_REGULAR;
    std::string dir, base;
    split_target(target, &dir, &base);
    remove_stale_scratch(dir, base);
    std::string scratch;
    int fd = open_unnamed(dir);
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        scratch = scratch_name(dir, base, attempt);
        fd = open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    if (exists) {
        // The replacement keeps the old file's permission bits (and, where we
        // may, its owner), so a private or read-only file stays so.
        if (fchmod(fd, st.st_mode & 07777) != 0 || (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0)) {
            int32_t e = errno;
            discard(fd, scratch);
            return e;
        }
    }
    w->sink = static_cast<FileSink*>(std::malloc(sizeof(FileSink)));
    w->target = heap_copy(target);
    w->scratch = scratch.empty() ? nullptr : heap_copy(scratch);
    if (!w->sink || !w->target || (!scratch.empty() && !w->scratch)) {
        discard(fd, scratch);
        release(w);
        return ENOMEM;
    }
    *w->sink = FileSink{fd, 0};
    const cookie_io_functions_t io = {nullptr, sink_write, nullptr, nullptr};
    w->f = fopencookie(w->sink, "wb", io);
    if (!w->f) {
        int32_t e = errno ? errno : ENOMEM;
        discard(fd, scratch);
        release(w);
        return e;
    }
    return 0;
}

static int32_t commit_write(FileWrite* w)
{
    if (!w->f) {
        release(w);
        return w->err ? w->err : EBADF;
    }
    const bool flushed = std::fflush(w->f) == 0 && !std::ferror(w->f);
    std::fclose(w->f); // the descriptor stays open: the stream has no close
    w->f = nullptr;
    const int fd = w->sink->fd;
    int32_t err = w->sink->err ? w->sink->err : w->err;
    if (!err && !flushed) err = EIO;
    if (!err && fsync(fd) != 0) err = errno;
    if (!err && !w->scratch) err = name_scratch(w);
    if (close(fd) != 0 && !err) err = errno;
    if (!err && std::rename(w->scratch, w->target) != 0) err = errno;
    if (err) {
        if (w->scratch) unlink(w->scratch);
    } else {
        // Make the rename itself durable.
        std::string dir = w->target;
        size_t slash = dir.rfind('/');
        dir = slash == std::string::npos ? "." : dir.substr(0, slash + 1);
        int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fsync(dfd);
            close(dfd);
        }
    }
    release(w);
    return err;
}

void file_write_abort(FileWrite* w)
{
    if (w->f) {
        std::fclose(w->f);
        close(w->sink->fd);
    }
    if (w->scratch) unlink(w->scratch);
    release(w);
}

// The first failure, kept for file_write_first_failure.
static std::mutex failure_lock;
static FileWriteFailure first_failure;

static void note_failure(const char* path, int32_t err)
{
    std::lock_guard<std::mutex> hold(failure_lock);
    if (first_failure.err != 0) return;
    first_failure.err = err;
    std::snprintf(first_failure.path, sizeof first_failure.path, "%s", path ? path : "");
}

FileWriteFailure file_write_first_failure()
{
    std::lock_guard<std::mutex> hold(failure_lock);
    return first_failure;
}

int32_t file_write_begin(FileWrite* w, const char* path)
{
    const int32_t err = begin_write(w, path);
    if (err != 0) note_failure(path, err);
    return err;
}

int32_t file_write_commit(FileWrite* w)
{
    // The target's name is released by the commit, so it is kept first.
    std::string target = w->target ? w->target : "";
    const int32_t err = commit_write(w);
    if (err != 0) note_failure(target.c_str(), err);
    return err;
}

// A probe that fails is no lost output: nothing was asked to be written yet.
int32_t file_write_probe(const char* path)
{
    FileWrite w;
    const int32_t err = begin_write(&w, path);
    if (err == 0) file_write_abort(&w);
    return err;
}
