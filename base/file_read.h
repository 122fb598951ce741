// Reading a whole file from outside: only a regular file, no larger than
// its caller allows, so that no name can make a reader wait or allocate
// more than the file it reads holds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Reads the regular file at path (UTF-8) whole into *out when it holds at
// most max_bytes. A pipe, a device or a folder is refused before it is
// opened (and again after, should the name have been replaced), and the
// open does not wait. False with the reason (REASON_MAX bytes) otherwise,
// *out then empty. Any thread.
bool file_read_whole(const char* path, int64_t max_bytes, std::vector<uint8_t>* out, char* reason);

// Reads the first n bytes (fewer when the file is shorter) of the regular
// file at path, refused as file_read_whole refuses. Any thread.
bool file_read_head(const char* path, size_t n, std::vector<uint8_t>* out, char* reason);
