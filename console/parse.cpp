// Argument parsing shared by every command: blanks, words, keywords and
// numbers with radix prefixes.
#include "console/console.h"

char16_t* skip_blanks(char16_t* text) { return text; }
char16_t* next_word(char16_t** pos) { return *pos; }
bool keyword_equals(const char16_t*, const char*) { return false; }
int32_t parse_int(const char16_t*) { return 0; }
double parse_number(const char16_t*) { return 0; }
