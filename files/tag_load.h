// The tag save file loader: reads a file that tag save wrote ("loadtype tag",
// then an agent block per captured entry and a "# lost N" line per pending
// one) back as the archive. Main thread only, while no pass runs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/errors.h"

constexpr int64_t TAG_FILE_MAX = 64 << 20; // bytes; a full archive of blocks is about 40 MB

// Bytes of a refusal reason, NUL included: the program's one reason size.
constexpr int32_t TAG_REASON_MAX = REASON_MAX;

struct Archive;

// Saves the archive as the tag save file at path (UTF-16) through the
// whole-file writer, so a failure leaves any old file as it was: what tag save
// writes and load reads back. Returns 0 or an errno value. Defined beside the
// tag command. Main thread.
int32_t save_tag_file(const Archive& ar, const char16_t* path);

// What a successful load brought back.
struct TagLoadCounts {
    int32_t captured, lost;
};

// True when the bytes start with the type line "loadtype tag" (LF or CR LF).
bool is_tag_text(const uint8_t* bytes, size_t n);

// Parses the whole text; only when every line reads back exactly as tag
// save writes it, replaces the archive by the entries found (captured blocks
// restored bit for bit, lost lines as pending entries, the cursor advanced,
// no selection). Otherwise changes nothing and sets *line to the 1-based
// number of the line that failed and `reason` (TAG_REASON_MAX bytes).
bool tag_load_bytes(const uint8_t* bytes, size_t n, TagLoadCounts* counts, int32_t* line, char* reason);

// The load command's side for tag files: when path names a readable file
// whose first line is the tag type line, loads it as the archive, prints one
// reply line ("load tag" and the entries loaded, or the failing line and
// why), sets *status (0, or SCRIPT_TAG_REFUSED) and returns true; otherwise
// returns false and does nothing. Main thread.
bool load_tag_file(const char* path, int32_t* status);
