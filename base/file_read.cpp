#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/errors.h"

// Opens the regular file at path for reading without waiting; -1 with the
// reason otherwise. *size gets its size.
static int open_regular(const char* path, int64_t* size, char* reason)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        std::snprintf(reason, REASON_MAX, "%s", std::strerror(errno));
        return -1;
    }
    const int fd = S_ISREG(st.st_mode) ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0 && S_ISREG(st.st_mode)) {
        std::snprintf(reason, REASON_MAX, "%s", std::strerror(errno));
        return -1;
    }
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::snprintf(reason, REASON_MAX, "not a regular file");
        if (fd >= 0) close(fd);
        return -1;
    }
    *size = st.st_size;
    return fd;
}

// Reads up to n bytes from fd into out; false when fewer came.
static bool read_bytes(int fd, uint8_t* out, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got == n;
}

bool file_read_whole(const char* path, int64_t max_bytes, std::vector<uint8_t>* out, char* reason)
{
    out->clear();
    int64_t size = 0;
    const int fd = open_regular(path, &size, reason);
    if (fd < 0) return false;
    if (size > max_bytes) {
        std::snprintf(reason, REASON_MAX, "the file is larger than %lld MB", static_cast<long long>(max_bytes >> 20));
        close(fd);
        return false;
    }
    out->resize(static_cast<size_t>(size));
    // A file that grew while it was read is read as far as its size said;
    // one that shrank is refused.
    const bool ok = read_bytes(fd, out->data(), out->size());
    if (!ok) {
        std::snprintf(reason, REASON_MAX, "the file cannot be read");
        out->clear();
    }
    close(fd);
    return ok;
}

bool file_read_head(const char* path, size_t n, std::vector<uint8_t>* out, char* reason)
{
    out->clear();
    int64_t size = 0;
    const int fd = open_regular(path, &size, reason);
    if (fd < 0) return false;
    out->resize(size < int64_t(n) ? static_cast<size_t>(size) : n);
    const bool ok = read_bytes(fd, out->data(), out->size());
    if (!ok) {
        std::snprintf(reason, REASON_MAX, "the file cannot be read");
        out->clear();
    }
    close(fd);
    return ok;
}
