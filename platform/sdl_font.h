// The SDL backend's font set-up, shared by its window and font files.
#pragma once

// Finds and opens the 16-pixel fixed-pitch face; false when no face opens.
bool font_open();
// Releases the face and the FreeType library.
void font_close();
