// The world command's autosave: every N minutes the window saves the world
// to one file in the user's data directory, keeping the previous one beside
// it. Main thread only.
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
