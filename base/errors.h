// What went wrong, in words: the size of a refusal reason, the one code of
// the program's own that travels with errno values, and the text of either.
#pragma once
#include <cstdint>

// Bytes of a refusal reason (why a file or a line was refused), NUL
// included: every reason buffer has this size.
constexpr int32_t REASON_MAX = 160;

// The target of a write exists and is not a regular file (a device, a FIFO,
// a socket): refused before anything is opened. Not an errno value, so that
// it is never mistaken for one; error_text names it.
constexpr int32_t FILE_NOT_REGULAR = 0x10000;

// The words for an error code: "not a regular file" for FILE_NOT_REGULAR,
// else the system's text for the errno value. Any thread.
const char* error_text(int32_t err);
