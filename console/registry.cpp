// The command registry, the dispatcher and the console start-up defaults.
#include "console/console.h"

void register_command(Console*, const char*, CommandHandler) {}
void execute_line(Console*) {}
void console_startup() {}
void feed_startup_line() {}
