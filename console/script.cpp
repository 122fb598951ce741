// Configuration scripts: run_script and the load and config commands.
#include "console/console.h"

int32_t run_script(Console*, const char16_t*) { return SCRIPT_NO_PATH; }
int32_t run_script_bytes(Console*, const uint8_t*, int64_t) { return SCRIPT_OK; }
int32_t cmd_load(Console*, char16_t*, char16_t*) { return SCRIPT_NO_PATH; }
int32_t cmd_config(Console*, char16_t*, char16_t*) { return SCRIPT_NO_PATH; }
