// The window procedure and the view keys, picking and camera input.
#pragma once
#include <cstdint>
#include "platform/platform.h"

// Handles one window message; returns false when the window is closing.
// Main thread, between frames.
bool window_proc(const PlatformEvent& ev);
