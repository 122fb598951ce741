// What a file's name says about it.
#pragma once

// True when path ends in ext (".png"), ASCII letters compared without case;
// a name that is the extension alone ends in it too. Pure.
bool has_extension(const char* path, const char* ext);
