// Whole-or-nothing file writing, shared by every file the program writes
// (tag saves, snapshots, statistics, pictures, world files): the bytes go to
// a scratch file beside the target, are flushed and synced, and replace the
// target by one rename. A symlinked target is followed to the file it names;
// an existing target keeps its permission bits; a target that exists and is
// not a regular file is refused before anything is written.
//
// The scratch file has no name while it is written where the file system
// allows it, so a process killed mid-save leaves nothing; it is named
// ".TARGET.PID-N.tmp" only for the rename (or throughout, where unnamed
// files are refused), and such names left by processes that are gone are
// removed by the next save of the same target. A write that fails reports
// the error the system gave for it (ENOSPC for a full disk), not a later one.
#pragma once
#include <cstdint>
#include <cstdio>

#include "base/errors.h"

struct FileSink;

struct FileWrite {
    FILE* f;        // the scratch file, open for writing; null when begin failed
    char* target;   // the resolved target path (heap)
    char* scratch;  // the scratch path beside it (heap); null while it has no name
    int32_t err;    // first error seen (errno), 0 while all is well
    FileSink* sink; // what lies under f: its descriptor and first write error
};

// Starts writing path (UTF-8): resolves symlinks, refuses a target that is
// not a regular file (EISDIR for a directory, FILE_NOT_REGULAR for a device,
// FIFO or socket), removes the target's stale scratch files, and opens a new
// scratch file in the target's directory with the target's mode (or 0666
// less the umask for a new file). Returns 0 with w->f ready, or an errno
// value (or FILE_NOT_REGULAR) with nothing created. Any thread, one writer
// per FileWrite.
int32_t file_write_begin(FileWrite* w, const char* path);

// Finishes the write: flush, sync, rename over the target, sync the folder.
// On any failure (including an earlier write error seen on w->f, or one set
// in w->err by the caller) removes the scratch file and leaves the target as
// it was. Frees w's paths either way. Returns 0 or an errno value: the first
// write to w->f that failed gives it, else w->err, else the step that failed.
int32_t file_write_commit(FileWrite* w);

// Abandons the write: closes and removes the scratch file, frees w's paths.
void file_write_abort(FileWrite* w);

// Checks that path could be written whole, by beginning a write beside it
// and abandoning it; the target is not touched. Returns 0 or what
// file_write_begin would return. Any thread.
int32_t file_write_probe(const char* path);

// The first write of the process that failed in file_write_begin or
// file_write_commit: the path and the errno value; err is 0 while none has.
// An abandoned write is not a failure. Lets a caller that hands writes to
// others (the headless runner running console commands) learn that an
// output was lost. Any thread.
constexpr int32_t FILE_WRITE_PATH_MAX = 4096;
struct FileWriteFailure {
    int32_t err;
    char path[FILE_WRITE_PATH_MAX];
};
FileWriteFailure file_write_first_failure();
