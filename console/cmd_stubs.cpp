// Placeholders for commands not written yet; each is removed from here when
// its real handler lands.
#include "console/commands.h"

int32_t cmd_tag(Console*, char16_t*, char16_t*) { return 0; }
