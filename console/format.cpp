// format_bounded: the bounded printf over UTF-16 that all console, HUD and
// panel text goes through. Numbers are converted through snprintf into a
// narrow buffer; padding, strings and the bound are handled here.
#include "console/console.h"
#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace {

// Precision and width are clipped to these, so a conversion never needs more
// than the narrow buffer below (the largest double in %f takes 309 digits).
constexpr int32_t PRECISION_MAX = 400;
constexpr int32_t WIDTH_MAX = 100000;
constexpr int32_t NARROW_UNITS = 1024;

// The destination and how much of it is used; put drops what does not fit.
struct Out {
    char16_t* dst;
    int32_t cap; // code units available before the terminator
    int32_t n;
    bool cut;
};

// Appends one code unit if there is room. Any thread.
void put(Out& o, char16_t u)
{
    if (o.n < o.cap) o.dst[o.n++] = u;
    else o.cut = true;
}

// Appends count copies of u, stopping once the destination is full.
void pad(Out& o, char16_t u, int32_t count)
{
    for (int32_t i = 0; i < count && !o.cut; i++) put(o, u);
}

// One conversion of a format string: its flags, width, precision, length
// modifier and letter.
struct Conversion {
    bool left, plus, space, alt, zero;
    int32_t width;     // 0 when none
    int32_t precision; // -1 when none
    int length;        // 'H' hh, 'h', 0 none, 'l', 'L' ll, 'j', 'z', 't', 'D' long double
    char16_t conv;
};

// Writes a narrow number text with the width and zero padding of the conversion; the
// sign and a 0x prefix stay in front of zero padding.
void put_number(Out& o, const Conversion& s, const char* text, int32_t len, bool zero_ok)
{
    int32_t fill = s.width > len ? s.width - len : 0;
    if (s.left) {
        for (int32_t i = 0; i < len; i++) put(o, static_cast<unsigned char>(text[i]));
        pad(o, u' ', fill);
        return;
    }
    if (s.zero && zero_ok) {
        int32_t lead = 0;
        if (lead < len && (text[lead] == '-' || text[lead] == '+' || text[lead] == ' ')) lead++;
        if (lead + 1 < len && text[lead] == '0' && (text[lead + 1] == 'x' || text[lead + 1] == 'X')) lead += 2;
        for (int32_t i = 0; i < lead; i++) put(o, static_cast<unsigned char>(text[i]));
        pad(o, u'0', fill);
        for (int32_t i = lead; i < len; i++) put(o, static_cast<unsigned char>(text[i]));
        return;
    }
    pad(o, u' ', fill);
    for (int32_t i = 0; i < len; i++) put(o, static_cast<unsigned char>(text[i]));
}

// Builds the narrow conversion "%[flags][.prec]<mods><conv>" without width.
void narrow_format(char* f, const Conversion& s, const char* mods, char conv)
{
    int32_t k = 0;
    f[k++] = '%';
    if (s.plus) f[k++] = '+';
    if (s.space) f[k++] = ' ';
    if (s.alt) f[k++] = '#';
    if (s.precision >= 0) {
        f[k++] = '.';
        f[k++] = '*';
    }
    for (const char* m = mods; *m; m++) f[k++] = *m;
    f[k++] = conv;
    f[k] = 0;
}

// Converts one integer argument with snprintf and writes it.
void put_integer(Out& o, const Conversion& s, va_list& ap)
{
    bool is_signed = s.conv == u'd' || s.conv == u'i';
    char conv = static_cast<char>(s.conv);
    char f[16];
    char text[NARROW_UNITS];
    int len;
    narrow_format(f, s, "ll", conv);
    long long sv = 0;
    unsigned long long uv = 0;
    if (is_signed) {
        switch (s.length) {
        case 'H': sv = static_cast<signed char>(va_arg(ap, int)); break;
        case 'h': sv = static_cast<short>(va_arg(ap, int)); break;
        case 'l': sv = va_arg(ap, long); break;
        case 'L': sv = va_arg(ap, long long); break;
        case 'j': sv = va_arg(ap, intmax_t); break;
        case 'z': sv = static_cast<long long>(va_arg(ap, size_t)); break;
        case 't': sv = va_arg(ap, ptrdiff_t); break;
        default: sv = va_arg(ap, int); break;
        }
    } else {
        switch (s.length) {
        case 'H': uv = static_cast<unsigned char>(va_arg(ap, unsigned)); break;
        case 'h': uv = static_cast<unsigned short>(va_arg(ap, unsigned)); break;
        case 'l': uv = va_arg(ap, unsigned long); break;
        case 'L': uv = va_arg(ap, unsigned long long); break;
        case 'j': uv = va_arg(ap, uintmax_t); break;
        case 'z': uv = va_arg(ap, size_t); break;
        case 't': uv = static_cast<unsigned long long>(va_arg(ap, ptrdiff_t)); break;
        default: uv = va_arg(ap, unsigned); break;
        }
    }
    if (s.precision >= 0) {
        len = is_signed ? std::snprintf(text, sizeof text, f, s.precision, sv)
                        : std::snprintf(text, sizeof text, f, s.precision, uv);
    } else {
        len = is_signed ? std::snprintf(text, sizeof text, f, sv) : std::snprintf(text, sizeof text, f, uv);
    }
    if (len < 0) len = 0;
    if (len >= NARROW_UNITS) len = NARROW_UNITS - 1;
    // As in printf, a precision turns zero padding off for integers.
    put_number(o, s, text, len, s.precision < 0);
}

// Converts one floating-point argument with snprintf and writes it.
void put_float(Out& o, const Conversion& s, va_list& ap)
{
    long double v = s.length == 'D' ? va_arg(ap, long double) : static_cast<long double>(va_arg(ap, double));
    char f[16];
    char text[NARROW_UNITS];
    narrow_format(f, s, "L", static_cast<char>(s.conv));
    int len =
        s.precision >= 0 ? std::snprintf(text, sizeof text, f, s.precision, v) : std::snprintf(text, sizeof text, f, v);
    if (len < 0) len = 0;
    if (len >= NARROW_UNITS) len = NARROW_UNITS - 1;
    bool finite = v == v && v - v == 0;
    put_number(o, s, text, len, finite);
}

// Writes a wide string (at most precision units) with its width.
void put_string(Out& o, const Conversion& s, const char16_t* str)
{
    if (!str) str = u"(null)";
    int32_t len = 0;
    while (str[len] && (s.precision < 0 || len < s.precision)) len++;
    int32_t fill = s.width > len ? s.width - len : 0;
    if (!s.left) pad(o, u' ', fill);
    for (int32_t i = 0; i < len && !o.cut; i++) put(o, str[i]);
    if (s.left) pad(o, u' ', fill);
}

// Reads a decimal count from the format, clipped to limit.
int32_t read_count(const char16_t*& p, int32_t limit)
{
    int64_t v = 0;
    while (*p >= u'0' && *p <= u'9') {
        v = v * 10 + (*p - u'0');
        if (v > limit) v = limit;
        p++;
    }
    return static_cast<int32_t>(v);
}

} // namespace

int32_t format_bounded(char16_t* dst, int32_t bound, const char16_t* fmt, ...)
{
    if (!dst || bound < 1) return 0;
    Out o{dst, bound - 1, 0, false};
    if (!fmt) fmt = u"";
    va_list ap;
    va_start(ap, fmt);
    const char16_t* p = fmt;
    while (*p && !o.cut) {
        if (*p != u'%') {
            put(o, *p++);
            continue;
        }
        const char16_t* start = p++;
        Conversion s{};
        s.precision = -1;
        for (;; p++) {
            if (*p == u'-') s.left = true;
            else if (*p == u'+') s.plus = true;
            else if (*p == u' ') s.space = true;
            else if (*p == u'#') s.alt = true;
            else if (*p == u'0') s.zero = true;
            else break;
        }
        if (*p == u'*') {
            int w = va_arg(ap, int);
            if (w < 0) {
                s.left = true;
                s.width = w < -WIDTH_MAX ? WIDTH_MAX : -w;
            } else {
                s.width = w > WIDTH_MAX ? WIDTH_MAX : w;
            }
            p++;
        } else {
            s.width = read_count(p, WIDTH_MAX);
        }
        if (*p == u'.') {
            p++;
            if (*p == u'*') {
                int pr = va_arg(ap, int);
                s.precision = pr < 0 ? -1 : (pr > PRECISION_MAX ? PRECISION_MAX : pr);
                p++;
            } else {
                s.precision = read_count(p, PRECISION_MAX);
            }
        }
        switch (*p) {
        case u'h':
            p++;
            if (*p == u'h') {
                p++;
                s.length = 'H';
            } else s.length = 'h';
            break;
        case u'l':
            p++;
            if (*p == u'l') {
                p++;
                s.length = 'L';
            } else s.length = 'l';
            break;
        case u'j':
            p++;
            s.length = 'j';
            break;
        case u'z':
            p++;
            s.length = 'z';
            break;
        case u't':
            p++;
            s.length = 't';
            break;
        case u'L':
            p++;
            s.length = 'D';
            break;
        default: break;
        }
        s.conv = *p;
        switch (s.conv) {
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X':
        case u'o': put_integer(o, s, ap); break;
        case u'f':
        case u'F':
        case u'e':
        case u'E':
        case u'g':
        case u'G':
        case u'a':
        case u'A': put_float(o, s, ap); break;
        case u'c': {
            char16_t c[2] = {static_cast<char16_t>(va_arg(ap, int)), 0};
            Conversion one = s;
            one.precision = 1;
            if (c[0] == 0) { // a NUL character would end the text; print nothing
                pad(o, u' ', s.width > 0 ? s.width : 0);
                break;
            }
            put_string(o, one, c);
            break;
        }
        case u's': put_string(o, s, va_arg(ap, const char16_t*)); break;
        case u'p': {
            char text[32];
            int len = std::snprintf(text, sizeof text, "%p", va_arg(ap, void*));
            put_number(o, s, text, len < 0 ? 0 : len, false);
            break;
        }
        case u'%': put(o, u'%'); break;
        default:
            // Not a conversion: the text is kept as it stands. At the end of
            // the format this also keeps a lone trailing "%".
            for (const char16_t* q = start; q < p; q++) put(o, *q);
            if (!*p) continue;
            put(o, *p);
            break;
        }
        p++;
    }
    va_end(ap);
    // Never leave half of a surrogate pair at a cut.
    if (o.cut && o.n > 0 && o.dst[o.n - 1] >= 0xD800 && o.dst[o.n - 1] <= 0xDBFF) o.n--;
    o.dst[o.n] = 0;
    return o.n;
}
