// Placeholders for commands not written yet; each is removed from here when
// its real handler lands.
#include "console/commands.h"

int32_t cmd_version(Console*, char16_t*, char16_t*) { return 0; }
int32_t cmd_echo(Console*, char16_t*, char16_t*) { return 0; }
int32_t cmd_hide(Console*, char16_t*, char16_t*) { return 0; }
int32_t cmd_seed(Console*, char16_t*, char16_t*) { return 0; }
int32_t cmd_history(Console*, char16_t*, char16_t*) { return 0; }
int32_t cmd_tag(Console*, char16_t*, char16_t*) { return 0; }
int32_t cmd_calc(Console*, char16_t*, char16_t*) { return 0; }
int32_t cmd_reset(Console*, char16_t*, char16_t*) { return 0; }
int32_t cmd_step(Console*, char16_t*, char16_t*) { return 0; }
int32_t cmd_stop(Console*, char16_t*, char16_t*) { return 0; }
int32_t cmd_thread(Console*, char16_t*, char16_t*) { return 0; }
int32_t cmd_color(Console*, char16_t*, char16_t*) { return 0; }
int32_t cmd_hoge(Console*, char16_t*, char16_t*) { return 0; }
int32_t cmd_feel(Console*, char16_t*, char16_t*) { return 0; }
int32_t cmd_camera(Console*, char16_t*, char16_t*) { return 0; }
int32_t cmd_window(Console*, char16_t*, char16_t*) { return 0; }

#include "console/shell_ops.h"
void reset_message() {}
void camera_reset(int32_t) {}
void select_entry(int32_t) {}

int32_t run_length = 100000000;
int32_t hoge_value;
