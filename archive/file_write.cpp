// Whole-or-nothing file writing: scratch file beside the target, flush,
// sync, one rename.
#include "archive/file_write.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <mutex>
#include <fcntl.h>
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

static void release(FileWrite* w)
{
    std::free(w->target);
    std::free(w->scratch);
    w->target = nullptr;
    w->scratch = nullptr;
    w->f = nullptr;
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
    if (exists && !S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    int fd = -1;
    std::string scratch;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        scratch = dir + "." + base + "." + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
        fd = open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    if (exists) {
        // The replacement keeps the old file's permission bits (and, where we
        // may, its owner), so a private or read-only file stays so.
        if (fchmod(fd, st.st_mode & 07777) != 0 || (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0)) {
            int32_t e = errno;
            close(fd);
            unlink(scratch.c_str());
            return e;
        }
    }
    w->f = fdopen(fd, "wb");
    if (!w->f) {
        int32_t e = errno;
        close(fd);
        unlink(scratch.c_str());
        return e;
    }
    w->target = heap_copy(target);
    w->scratch = heap_copy(scratch);
    if (!w->target || !w->scratch) {
        file_write_abort(w);
        return ENOMEM;
    }
    return 0;
}

static int32_t commit_write(FileWrite* w)
{
    if (!w->f) {
        release(w);
        return w->err ? w->err : EBADF;
    }
    int32_t err = w->err;
    if (!err && (std::fflush(w->f) != 0 || std::ferror(w->f))) err = errno ? errno : EIO;
    if (!err && fsync(fileno(w->f)) != 0) err = errno;
    if (std::fclose(w->f) != 0 && !err) err = errno ? errno : EIO;
    w->f = nullptr;
    if (!err && std::rename(w->scratch, w->target) != 0) err = errno;
    if (err) {
        unlink(w->scratch);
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
    if (w->f) std::fclose(w->f);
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
