// The text of an error code.
#include "base/errors.h"

#include <cstring>

const char* error_text(int32_t err) { return err == FILE_NOT_REGULAR ? "not a regular file" : std::strerror(err); }
