// base/text_convert.cpp: integers to decimal and hexadecimal text and back (32-bit wrap,
// no signed overflow), floats to short text, UTF-8/UTF-32, lower-casing of Latin and
// Cyrillic text, and "#rrggbb" colours. Declarations: text_convert.h.
#include "base/text_convert.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/kmem.h"

constexpr int UTF_DEFAULT_CAPACITY = 1024;  // code points or bytes of a block made for a NULL buffer
constexpr int LOWER_LOCAL_CAPACITY = 64;    // code points held on the stack by the lower-caser

static int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Magnitude of a signed value as unsigned; INT_MIN gives 2^31 without overflow.
static uint32_t magnitude(int value) {
    return value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
}

// Digits of value in base into buffer, most significant first, terminated; returns the count.
static int write_digits(uint32_t value, uint32_t base, char* buffer) {
    char tmp[12];
    int n = 0;
    do {
        tmp[n++] = int_to_hex_char((int)(value % base));
        value /= base;
    } while (value);
    for (int i = 0; i < n; i++) buffer[i] = tmp[n - 1 - i];
    buffer[n] = 0;
    return n;
}

// [SECTION] Integers

void int_to_string(int value, char* buffer) {
    if (!buffer) return;
    if (value < 0) *buffer++ = '-';
    write_digits(magnitude(value), 10, buffer);
}

void hex_int_to_string(uint32_t value, char* buffer) {
    if (!buffer) return;
    write_digits(value, 16, buffer);
}

int get_int_string_len(int value) {
    int len = value < 0 ? 1 : 0;
    uint32_t m = magnitude(value);
    do {
        len++;
        m /= 10;
    } while (m);
    return len;
}

int get_hex_string_len(uint32_t value) {
    int len = 0;
    do {
        len++;
        value >>= 4;
    } while (value);
    return len;
}

// Hands each digit of text in base to add, from the last to the first; other characters are
// skipped without moving the place value. True when a "-" stands anywhere.
template <typename Add>
static bool for_each_digit_from_end(const char* text, int base, Add add) {
    bool negative = false;
    for (size_t i = strlen(text); i-- > 0;) {
        char c = text[i];
        if (c == '-') {
            negative = true;
            continue;
        }
        int d = base == 16 ? hex_digit_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (d >= 0) add(d);
    }
    return negative;
}

// Sums and place values wrap in 32 bits, as the fixed-width arithmetic always did.
static int digits_to_int(const char* text, uint32_t base) {
    if (!text) return 0;
    uint32_t result = 0;
    uint32_t place = 1;
    bool negative = for_each_digit_from_end(text, (int)base, [&](int d) {
        result += (uint32_t)d * place;
        place *= base;
    });
    if (negative) result = 0u - result;
    return (int)result;  // modular conversion back to 32-bit signed
}

// The same in 64 bits: a digit worth more than INT64_MAX leaves the magnitude saturated.
static int64_t digits_to_int64(const char* text, uint64_t base) {
    if (!text) return 0;
    uint64_t result = 0;
    uint64_t place = 1;
    bool place_over = false;  // place passed 2^64: only zero digits may follow
    bool saturated = false;
    bool negative = for_each_digit_from_end(text, (int)base, [&](int d) {
        if (d && (place_over || (uint64_t)d > ((uint64_t)INT64_MAX - result) / place))
            saturated = true;
        else
            result += (uint64_t)d * place;
        if (place > UINT64_MAX / base)
            place_over = true;
        else
            place *= base;
    });
    int64_t m = saturated ? INT64_MAX : (int64_t)result;
    return negative ? -m : m;
}

int string_to_int(const char* text) {
    return digits_to_int(text, 10);
}

int hex_string_to_int(const char* text) {
    return digits_to_int(text, 16);
}

int64_t string_to_int64(const char* text) {
    return digits_to_int64(text, 10);
}

int64_t hex_string_to_int64(const char* text) {
    return digits_to_int64(text, 16);
}

char int_to_hex_char(int value) {
    return "0123456789ABCDEF"[value & 15];
}

// [SECTION] Floats

void float_to_string(char* buffer, int decimals, float value) {
    static const float scales[] = {10.0f, 100.0f, 1000.0f, 10000.0f};
    if (!buffer) return;
    if (decimals < 1) decimals = 1;
    if (decimals > 4) decimals = 4;
    float scaled = value * scales[decimals - 1];
    bool negative = std::signbit(scaled) && !std::isnan(scaled);
    float a = std::fabs(scaled);
    // The integer part is kept within 32 bits so the text fits the callers' small buffers.
    uint32_t n = 0;
    if (std::isnan(a)) {
        n = 0;
    } else if (a >= 4294967295.0f) {
        n = 4294967295u;
    } else {
        n = (uint32_t)a;
        if (a - (float)n > 0.5f) n++;  // exactly one half rounds down
    }
    char digits[12];
    int count = write_digits(n, 10, digits);
    char* p = buffer;
    if (negative) *p++ = '-';
    // At least one digit before the point and exactly `decimals` after it.
    int before = count > decimals ? count - decimals : 0;
    if (before == 0) *p++ = '0';
    for (int i = 0; i < before; i++) *p++ = digits[i];
    *p++ = '.';
    for (int i = 0; i < decimals - count; i++) *p++ = '0';
    for (int i = before; i < count; i++) *p++ = digits[i];
    while (p[-1] == '0') p--;
    if (p[-1] == '.') p--;
    *p = 0;
}

// [SECTION] Unicode

// Length of the sequence a lead byte starts: 1-4, 0 for a stray continuation byte or 11111xxx.
static int utf8_sequence_length(uint8_t lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

// Decodes one character of length len; returns the bytes present, which is less than len
// when the terminator cuts the sequence short (nothing past the terminator is read).
static int utf8_decode(const uint8_t* s, int len, uint32_t* code_point) {
    static const uint8_t lead_mask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t c = s[0] & lead_mask[len];
    for (int i = 1; i < len; i++) {
        if (s[i] == 0) return i;
        c = (c << 6) | (s[i] & 0x3F);
    }
    *code_point = c;
    return len;
}

uint32_t* utf8_to_utf32(uint32_t* buffer, int capacity, const char* text) {
    if (!buffer) {
        buffer = (uint32_t*)kmem_new(UTF_DEFAULT_CAPACITY * sizeof(uint32_t), "utf8_to_utf32");
        if (!buffer) return nullptr;
        capacity = UTF_DEFAULT_CAPACITY;
    }
    if (capacity <= 0) return buffer;
    int out = 0;
    const uint8_t* s = (const uint8_t*)(text ? text : "");
    while (*s && out < capacity - 1) {
        int len = utf8_sequence_length(*s);
        if (len == 0) {  // stray continuation or invalid lead byte: skipped
            s++;
            continue;
        }
        uint32_t c = 0;
        int got = utf8_decode(s, len, &c);
        if (got < len) break;  // cut short by the terminator: dropped
        buffer[out++] = c;
        s += len;
    }
    buffer[out] = 0;
    return buffer;
}

// UTF-8 form of one code point into out (4 bytes); returns its length.
static int utf8_encode(uint32_t c, char* out) {
    if (c < 0x80) {
        out[0] = (char)c;
        return 1;
    }
    if (c < 0x800) {
        out[0] = (char)(0xC0 | (c >> 6));
        out[1] = (char)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c <= 0xFFFF) {
        out[0] = (char)(0xE0 | (c >> 12));
        out[1] = (char)(0x80 | ((c >> 6) & 0x3F));
        out[2] = (char)(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | ((c >> 18) & 0x07));
    out[1] = (char)(0x80 | ((c >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((c >> 6) & 0x3F));
    out[3] = (char)(0x80 | (c & 0x3F));
    return 4;
}

char* utf32_to_utf8(char* buffer, int capacity, const uint32_t* text) {
    if (!buffer) {
        buffer = (char*)kmem_new(UTF_DEFAULT_CAPACITY, "utf32_to_utf8");
        if (!buffer) return nullptr;
        capacity = UTF_DEFAULT_CAPACITY;
    }
    if (capacity <= 0) return buffer;
    int used = 0;
    for (const uint32_t* p = text; p && *p; p++) {
        char bytes[4];
        int len = utf8_encode(*p, bytes);
        if (used + len + 1 > capacity) break;  // no room left for the terminator
        memcpy(buffer + used, bytes, (size_t)len);
        used += len;
    }
    buffer[used] = 0;
    return buffer;
}

void utf8_trim_partial(char* text) {
    size_t n = strlen(text);
    size_t lead = n;
    // Back over at most three continuation bytes (10xxxxxx) to the byte that leads them.
    while (lead > 0 && n - lead < 3 && ((uint8_t)text[lead - 1] & 0xC0) == 0x80) lead--;
    if (lead == 0) return;
    uint8_t c = (uint8_t)text[lead - 1];
    size_t  need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (n - (lead - 1) < need) text[lead - 1] = 0;
}

int utf8_to_utf32_char(const char* text, uint32_t* code_point) {
    uint32_t dummy;
    if (!code_point) code_point = &dummy;
    const uint8_t* s = (const uint8_t*)text;
    if (!s || !*s) {
        *code_point = 0;
        return 0;
    }
    int len = utf8_sequence_length(*s);
    if (len == 0) {
        *code_point = '?';
        return 1;
    }
    int got = utf8_decode(s, len, code_point);
    // A sequence cut short by the terminator is a "?" spanning the bytes present, so the
    // caller's next step lands on the terminator.
    if (got < len) *code_point = '?';
    return got;
}

// The length of the well-formed UTF-8 character at s (shortest form, no surrogate, at most
// U+10FFFF), or 0; nothing past a terminator is read.
static int utf8_valid_length(const uint8_t* s) {
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    int len = utf8_sequence_length(s[0]);
    if (len <= 1) return len;
    uint32_t c = s[0] & (0xFFu >> (len + 1));
    for (int i = 1; i < len; i++) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (s[i] & 0x3F);
    }
    return c < least[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? 0 : len;
}

// The line and paragraph separators, on which some terminals and viewers break the line, and
// the bidirectional embeddings, overrides and isolates, which show the text after them reordered.
static bool splits_or_reorders(uint32_t c) {
    return (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

char* text_escape_line(const char* text) {
    const uint8_t* s = (const uint8_t*)(text ? text : "");
    size_t len = strlen((const char*)s);
    if (len > (SIZE_MAX - 1) / 4) return nullptr;
    char* out = (char*)kmem_new(len * 4 + 1, "text_escape_line");  // "\xNN" is the longest form
    if (!out) return nullptr;
    char* o = out;
    while (*s) {
        int n = utf8_valid_length(s);
        uint32_t c = 0;
        if (n > 1) utf8_decode(s, n, &c);
        bool c1 = c >= 0x80 && c <= 0x9F;  // U+0080..U+009F: terminal controls too
        if (n == 1 && *s >= 0x20 && *s != 0x7F && *s != '\\') {
            *o++ = (char)*s++;
        } else if (n > 1 && splits_or_reorders(c)) {
            o += snprintf(o, 7, "\\u%04x", c);  // 6 characters for 3 bytes
            s += n;
        } else if (n > 1 && !c1) {
            memcpy(o, s, (size_t)n);
            o += n;
            s += n;
        } else {
            static const char named[] = "\n\t\r\\", letter[] = "ntr\\";
            const char* k = strchr(named, *s);  // *s is no terminator here
            if (k) {
                *o++ = '\\';
                *o++ = letter[k - named];
            } else {
                o += snprintf(o, 5, "\\x%02x", *s);
            }
            s++;  // a C1 character's second byte is escaped in turn
        }
    }
    *o = 0;
    return out;
}

int make_string_lower_upper(char* dest, int dest_size, const char* source) {
    if (!source || !source[0] || !dest || dest_size <= 0) return -1;
    size_t len = strlen(source);
    uint32_t local[LOWER_LOCAL_CAPACITY];
    uint32_t* work = local;
    int capacity = LOWER_LOCAL_CAPACITY;
    if (len + 1 > (size_t)LOWER_LOCAL_CAPACITY) {
        if (len >= (size_t)0x7FFFFFFF) return -1;
        capacity = (int)len + 1;  // a code point takes at least one byte
        work = (uint32_t*)kmem_new((uint64_t)capacity * sizeof(uint32_t), "make_string_lower_upper");
        if (!work) return -1;
    }
    utf8_to_utf32(work, capacity, source);
    for (uint32_t* p = work; *p; p++) {
        if ((*p >= 0x41 && *p <= 0x5A) || (*p >= 0x410 && *p <= 0x42F)) *p += 0x20;
    }
    utf32_to_utf8(dest, dest_size, work);
    if (work != local) kmem_free(work);
    return 0;
}

// [SECTION] Colours

void parse_rgb_string(const char* text, uint8_t* red, uint8_t* green, uint8_t* blue) {
    uint8_t rgb[3] = {255, 255, 255};
    if (text && strnlen(text, 7) >= 7) {
        for (int i = 0; i < 3; i++) {
            int hi = hex_digit_value(text[1 + i * 2]);
            int lo = hex_digit_value(text[2 + i * 2]);
            rgb[i] = (uint8_t)(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo));
        }
    }
    if (red) *red = rgb[0];
    if (green) *green = rgb[1];
    if (blue) *blue = rgb[2];
}

static int clamp_byte(int v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

void make_rgb_string(char* buffer, uint32_t size, int red, int green, int blue) {
    if (!buffer || size == 0) return;
    if (size <= 7) {
        buffer[0] = 0;
        return;
    }
    snprintf(buffer, size, "#%02x%02x%02x", clamp_byte(red), clamp_byte(green), clamp_byte(blue));
}
