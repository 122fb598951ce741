// What a file's name says about it.
#include "base/file_names.h"

#include <cstring>

bool has_extension(const char* path, const char* ext)
{
    const size_t n = std::strlen(path), k = std::strlen(ext);
    // A path shorter than ext must leave here, since n - k is unsigned and would wrap to an index
    // far outside path.
    if (n < k) return false;
    for (size_t i = 0; i < k; i++) {
        char c = path[n - k + i], e = ext[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (e >= 'A' && e <= 'Z') e = char(e - 'A' + 'a');
        if (c != e) return false;
    }
    return true;
}
