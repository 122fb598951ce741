// The built-in commands: the core set from load to window, then world.
// Every handler takes the console that runs the line, the command word as
// typed and the argument string (or null), may cut the arguments apart in
// place, and returns the console's last result. Main thread only.
#pragma once
#include <cstdint>

struct Console;
using CommandHandler = int32_t (*)(Console* console, char16_t* word, char16_t* args);

int32_t cmd_load(Console*, char16_t*, char16_t*);    // scripts
int32_t cmd_config(Console*, char16_t*, char16_t*);  // scripts
int32_t cmd_version(Console*, char16_t*, char16_t*); // simulation control
int32_t cmd_echo(Console*, char16_t*, char16_t*);    // simulation control
int32_t cmd_cls(Console*, char16_t*, char16_t*);     // output lines
int32_t cmd_hide(Console*, char16_t*, char16_t*);    // view
int32_t cmd_seed(Console*, char16_t*, char16_t*);    // simulation control
int32_t cmd_history(Console*, char16_t*, char16_t*); // lineage history
int32_t cmd_tag(Console*, char16_t*, char16_t*);     // tag archive
int32_t cmd_calc(Console*, char16_t*, char16_t*);    // simulation control
int32_t cmd_reset(Console*, char16_t*, char16_t*);   // simulation control
int32_t cmd_step(Console*, char16_t*, char16_t*);    // simulation control
int32_t cmd_stop(Console*, char16_t*, char16_t*);    // simulation control
int32_t cmd_thread(Console*, char16_t*, char16_t*);  // simulation control
int32_t cmd_color(Console*, char16_t*, char16_t*);   // view
int32_t cmd_hoge(Console*, char16_t*, char16_t*);    // simulation control
int32_t cmd_feel(Console*, char16_t*, char16_t*);    // view
int32_t cmd_camera(Console*, char16_t*, char16_t*);  // view
int32_t cmd_window(Console*, char16_t*, char16_t*);  // view
int32_t cmd_world(Console*, char16_t*, char16_t*);   // world files

// Commands added beside the core set: files for other tools and a typed pick.
int32_t cmd_lineage(Console*, char16_t*, char16_t*);   // lineage log as a phylogeny
int32_t cmd_genotypes(Console*, char16_t*, char16_t*); // genotypes of the living as CSV
int32_t cmd_picture(Console*, char16_t*, char16_t*);   // colour layer as PNG
int32_t cmd_pick(Console*, char16_t*, char16_t*);      // pick an agent by cell
int32_t cmd_stats(Console*, char16_t*, char16_t*);     // statistics table

// The run that calc without arguments starts; reset sets it to the step
// reached. 100,000,000 at load. Main thread.
extern int32_t run_length;
// A free number set by the hoge command and shown on the extended HUD line.
// 0 at load. Main thread.
extern int32_t hoge_value;
