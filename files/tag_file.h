// The tag save file: the archive as text, "loadtype tag", then per entry
// the agent block of a captured entry (as dump_agent writes it) or a
// "# lost N" line for a pending one. Tag save writes it and load reads it
// back as the archive. Main thread only, while no pass runs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/errors.h"

constexpr int64_t TAG_FILE_MAX = 64 << 20; // bytes; a full archive of blocks is about 40 MB

// Bytes of a refusal reason, NUL included: the program's one reason size.
constexpr int32_t TAG_REASON_MAX = REASON_MAX;

struct Archive;

// Saves the archive as a tag save file at path (UTF-8) through the
// whole-file writer, so a failure leaves any old file as it was. Returns 0
// or an errno value. Main thread.
int32_t tag_file_save(const Archive& ar, const char* path);

// What a successful load brought back.
struct TagLoadCounts {
    int32_t captured, lost;
};

// True when the bytes start with the type line "loadtype tag" (LF or CR LF).
bool is_tag_text(const uint8_t* bytes, size_t n);

// Parses the whole text into a new archive (free with archive_free) when
// every line reads back exactly as tag save writes it, touching nothing
// else; null otherwise, with *line and `reason` as tag_load_bytes gives them.
Archive* tag_parse_bytes(const uint8_t* bytes, size_t n, TagLoadCounts* counts, int32_t* line, char* reason);

// Parses the whole text; only when every line reads back exactly as tag
// save writes it, replaces the archive by the entries found (captured blocks
// restored bit for bit, lost lines as pending entries, the cursor advanced,
// no selection). Otherwise changes nothing and sets *line to the 1-based
// number of the line that failed and `reason` (TAG_REASON_MAX bytes).
bool tag_load_bytes(const uint8_t* bytes, size_t n, TagLoadCounts* counts, int32_t* line, char* reason);

// How tag_file_load ended.
enum TagFileLoad : int32_t {
    TAG_FILE_OTHER,   // not a readable file that starts with the type line; nothing done
    TAG_FILE_LOADED,  // the archive is the file's; *counts says what came back
    TAG_FILE_REFUSED, // nothing changed; *line (0 when no line is at fault) and reason say why
};

// Reads the file at path (UTF-8) whole, no larger than TAG_FILE_MAX, and
// loads it with tag_load_bytes when its first line is the tag type line.
// Main thread.
TagFileLoad tag_file_load(const char* path, TagLoadCounts* counts, int32_t* line, char* reason);
