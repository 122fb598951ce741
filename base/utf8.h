// Conversions between UTF-16 text (the console's, the screen's) and the
// UTF-8 of file names, typed text and standard output.
#pragma once
#include <cstdint>
#include <string>

// UTF-8 of a UTF-16 text up to its terminator or the first `stop` code unit
// (0 for none); unpaired surrogates become U+FFFD. Any thread.
std::string utf8_from_utf16(const char16_t* text, char16_t stop = 0);
// UTF-16 of UTF-8 text; malformed sequences become U+FFFD (utf8_next). Any
// thread.
std::u16string utf16_from_utf8(const char* text);
// Writes code point c as one or two UTF-16 code units to out and returns how
// many; a value that is no code point (a surrogate, above U+10FFFF) is
// written as U+FFFD. The one encoder every UTF-16 text is made with. Pure.
int32_t utf16_units(uint32_t c, char16_t out[2]);
// The code point that starts at *s in UTF-8 text (*s not at its terminator),
// moving *s past it. A malformed sequence (a stray or missing continuation
// byte, an overlong form, a surrogate, a value above U+10FFFF) gives U+FFFD
// and moves *s past the bytes read so far, never past a terminator. Any thread.
uint32_t utf8_next(const char** s);
