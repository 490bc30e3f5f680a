// base/text_convert.h: integers to decimal and hexadecimal text and back, floats to short
// text, UTF-8/UTF-32, lower-casing of Latin and Cyrillic text, one-line escaping, and
// "#rrggbb" colours.
#pragma once
#include <cstdint>

void int_to_string(int value, char* buffer);           // buffer of at least 12 bytes
void hex_int_to_string(uint32_t value, char* buffer);  // upper case, no leading zeros
int  get_int_string_len(int value);
int  get_hex_string_len(uint32_t value);
int  string_to_int(const char* text);      // digits read from the end, others skipped
int  hex_string_to_int(const char* text);
// The same digits in 64 bits for callers that clamp the result: the magnitude saturates at
// INT64_MAX instead of wrapping, so no text of digits turns into a number of the other sign.
int64_t string_to_int64(const char* text);
int64_t hex_string_to_int64(const char* text);
char int_to_hex_char(int value);

void float_to_string(char* buffer, int decimals, float value);

uint32_t* utf8_to_utf32(uint32_t* buffer, int capacity, const char* text);
char*     utf32_to_utf8(char* buffer, int capacity, const uint32_t* text);
int       utf8_to_utf32_char(const char* text, uint32_t* code_point);
// Ends text before a character its last bytes only begin (as a cut to a buffer leaves it).
void      utf8_trim_partial(char* text);
int       make_string_lower_upper(char* dest, int dest_size, const char* source);
// A copy of text fit for one line of a terminal, a log or a dialog, whatever bytes it holds:
// control characters (below 0x20, 0x7F and the C1 range U+0080..U+009F), bytes that are no
// well-formed UTF-8 and the backslash itself as C escapes ("\n", "\t", "\r", "\\",
// "\x1b"); the line and paragraph separators U+2028, U+2029 and the bidirectional controls
// U+202A..U+202E, U+2066..U+2069 as "\u2028" and the like; other UTF-8 kept. A new tracked
// block the caller frees, or NULL when memory runs out; NULL text gives "".
char*     text_escape_line(const char* text);

void parse_rgb_string(const char* text, uint8_t* red, uint8_t* green, uint8_t* blue);
void make_rgb_string(char* buffer, uint32_t size, int red, int green, int blue);
