// The world command's autosave: every N minutes the window saves the world
// to one file in the user's data directory, keeping the previous one beside
// it. And the window's saves, which run on a thread of their own while the
// steps wait, so that drawing, the camera and the console go on. Main
// thread only.
#pragma once
#include <cstdint>
#include <string>

constexpr const char* AUTOSAVE_NAME = "autosave.world";            // the newest
constexpr const char* AUTOSAVE_PREVIOUS_NAME = "autosave-1.world"; // the one before

// Minutes between autosaves, 0 for off (the default); set by world autosave,
// which refuses more than AUTOSAVE_MINUTES_MAX (a week).
constexpr int32_t AUTOSAVE_MINUTES_MAX = 7 * 24 * 60;
extern int32_t autosave_minutes;

// The autosave folder: $XDG_DATA_HOME/morvane, or ~/.local/share/morvane
// when XDG_DATA_HOME is unset or not absolute; empty when neither is known.
std::string autosave_dir();

// Saves the world when autosave is on and its interval has passed by `now`
// (a perf_counter value) since the last autosave or since it was switched
// on, and prints where it saved. Main thread, once per frame of the window,
// between steps.
void autosave_tick(int64_t now);

// True in the window: world save and the autosave write on a thread of
// their own (files/world_file.h) and print their outcome when it ends;
// false (the headless runner, the Python module) saves before the command
// returns. Set once at start-up.
extern bool world_saves_in_background;

// Whatever would change or replace the world asks this first. False when no
// save runs, or when the line being run started it: the save is then waited
// for and its outcome printed, so that a script that saves and then changes
// the world does what it says. True while a save started otherwise (an
// earlier line, the autosave) runs: the change must be refused. Main thread.
bool world_held();

// world_held for a whole command or key: true when the change may go on;
// otherwise prints "WHAT refused: a world save is running" and returns
// false. Main thread.
bool world_change_allowed(const char16_t* what);

// Prints the outcome of a save that has ended since the last frame, as the
// save the command makes at once prints it. Main thread, once per frame.
void world_save_tick();

// Waits for a running save and prints its outcome. Main thread.
void world_save_wait();

// The name the running save was given, as typed; null when none runs.
// Main thread.
const char16_t* world_save_name();
