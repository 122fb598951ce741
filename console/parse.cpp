// Argument parsing shared by every command: blanks, words, keywords, and
// integers and numbers with radix prefixes.
#include "console/console.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

// Cuts command text into words in place and turns words into paths, integers and doubles.
// next_word and next_path_word share one cursor: *pos points at the next unread word and becomes
// null once nothing is left. Both write terminators into the caller's buffer, so it must be
// writable and outlive the words returned by next_word. The number readers take sign and radix
// from read_prefix, then consume digits until digit_value gives one outside the radix; what
// follows is ignored without an error.
char16_t* skip_blanks(char16_t* text)
{
    if (!text) return nullptr;
    while (*text == u' ' || *text == u'\t') text++;
    return text;
}

// Only a space ends a word, so "a<tab>b" is one word, although tabs before the next word are
// skipped. Leading blanks are not skipped here: a cursor that rests on a space yields an empty
// word.
char16_t* next_word(char16_t** pos)
{
    char16_t* word = *pos;
    if (!word) return nullptr;
    char16_t* p = word;
    while (*p && *p != u' ') p++;
    if (!*p) {
        *pos = nullptr;
        return word;
    }
    *p = 0;
    // Blanks are skipped before the cursor is stored, so trailing ones give null instead of a last
    // empty word.
    char16_t* rest = skip_blanks(p + 1);
    *pos = *rest ? rest : nullptr;
    return word;
}

// The home folder a leading "~/" stands for: $HOME, or the password file's
// entry for the user when HOME is unset or empty; empty when neither is known.
static std::string home_folder()
{
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    const struct passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

// On success path holds the UTF-8 name and why stays null; on failure why holds the reason and
// shown the offending text, if any.
bool next_path_word(char16_t** pos, PathWord* out)
{
    out->shown.clear();
    out->path.clear();
    out->why = nullptr;
    char16_t* word = *pos;
    if (!word) {
        out->why = u"no file named";
        return false;
    }
    char16_t* name = word;
    if (*word == u'"') {
        char16_t* close = word + 1;
        while (*close && *close != u'"') close++;
        if (!*close) {
            out->shown = word;
            out->why = u"no closing quote (a ; or # ends the statement even between quotes)";
            *pos = nullptr;
            return false;
        }
        // A closing quote must be followed by a space or the end, so "a"b is refused; next_word
        // still moves the cursor past the bad word.
        if (close[1] && close[1] != u' ') {
            next_word(pos);
            out->shown = word;
            out->why = u"text follows the closing quote";
            return false;
        }
        *close = 0;
        char16_t* rest = skip_blanks(close + 1);
        *pos = *rest ? rest : nullptr;
        name = word + 1;
    } else {
        next_word(pos);
    }
    // Reached by an empty pair of quotes.
    if (!*name) {
        out->why = u"no file named";
        return false;
    }
    if (name[0] == u'~' && name[1] == u'/') {
        std::string home = home_folder();
        if (home.empty()) {
            out->shown = name;
            out->why = u"no home folder (HOME is not set)";
            return false;
        }
        // The slash after "~" is kept from name + 1, so one at the end of home would double it. A
        // home of "/" becomes empty, and "~/x" gives "/x".
        if (home.back() == '/') home.pop_back();
        out->path = home + utf8_from_utf16(name + 1);
    } else {
        out->path = utf8_from_utf16(name);
    }
    out->shown = utf16_from_utf8(out->path.c_str());
    return true;
}

bool keyword_equals(const char16_t* text, const char* keyword)
{
    if (!text || !keyword) return false;
    while (*keyword) {
        // The cast keeps keyword bytes above 127 positive where char is signed. A text shorter
        // than the keyword fails here on its terminator.
        if (*text != static_cast<unsigned char>(*keyword)) return false;
        text++;
        keyword++;
    }
    // Rejects a text that merely starts with the keyword.
    return *text == 0;
}

// The value of a digit in any radix up to 36, or 99 for a non-digit.
static int32_t digit_value(char16_t u)
{
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'A' && u <= u'Z') return u - u'A' + 10;
    if (u >= u'a' && u <= u'z') return u - u'a' + 10;
    // 99 exceeds every radix, so the terminator and punctuation end the digit loops.
    return 99;
}

// Reads the sign and radix prefix at *p, moves past them, and returns the
// radix; *negative tells whether a "-" was seen.
static int32_t read_prefix(const char16_t*& p, bool* negative)
{
    *negative = false;
    if (*p == u'-') {
        *negative = true;
        p++;
    }
    // The letter's place in the alphabet is the radix: 0b is 2, 0h is 8, 0z is 26. The exceptions
    // are x and p, which trade places so that 0x means 16 and 0p means 24. Only lower case counts:
    // "0X10" is read in radix 10 and stops at the X, giving 0.
    if (p[0] == u'0' && p[1] >= u'b' && p[1] <= u'z') {
        char16_t letter = p[1];
        p += 2;
        if (letter == u'x') return 16;
        if (letter == u'p') return 24;
        return letter - u'a' + 1;
    }
    return 10;
}

int32_t parse_int(const char16_t* text)
{
    if (!text) return 0;
    const char16_t* p = text;
    bool negative;
    int32_t radix = read_prefix(p, &negative);
    // Unsigned arithmetic makes overflow wrap modulo 2^32 instead of being undefined, so
    // "0xffffffff" returns -1.
    uint32_t value = 0;
    for (int32_t d; (d = digit_value(*p)) < radix; p++)
        value = value * static_cast<uint32_t>(radix) + static_cast<uint32_t>(d);
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

double parse_number(const char16_t* text)
{
    if (!text) return 0;
    const char16_t* p = text;
    bool negative;
    int32_t radix = read_prefix(p, &negative);
    double whole = 0;
    for (int32_t d; (d = digit_value(*p)) < radix; p++) whole = whole * radix + d;
    double numerator = 0, divisor = 1;
    if (*p == u'.') {
        p++;
        for (int32_t d; (d = digit_value(*p)) < radix; p++) {
            // The fraction is kept as one quotient: "1.25" gives 25 / 100, and "0h0.4" gives 4 /
            // 8. Once divisor reaches 2^53, further digits are consumed but dropped, which keeps
            // both parts finite on long input.
            if (divisor < 9007199254740992.0) { // 2^53
                numerator = numerator * radix + d;
                divisor *= radix;
            }
        }
    }
    return (whole + numerator / divisor) * (negative ? -1.0 : 1.0);
}
