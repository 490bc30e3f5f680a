// base/text_table.h: the rows of the numbered interface text tables (the engine's in
// widgets/, the modules' in modules/, the application's in app/), each an English and a
// Russian text, and the compile-time check that the two columns agree: the Russian text
// keeps the English one's ";" items, "\n" lines and leading "!", so a chosen button, a menu
// item or a stored selector value means the same in both languages, and a question blinks in
// both.
#pragma once
#include <cstddef>
#include <cstdint>

struct text_row {
    uint16_t    num;  // the text number; equal to the row's index
    const char* en;
    const char* ru;
};

constexpr int text_count_char(const char* s, char c) {
    int n = 0;
    for (; *s; s++) n += *s == c;
    return n;
}

// True when every row stands at its number with two texts whose items, lines and leading
// "!" agree; both are non-empty, or both empty for a number the table leaves unused.
template <size_t N>
constexpr bool text_rows_agree(const text_row (&rows)[N]) {
    for (size_t i = 0; i < N; i++) {
        const text_row& r = rows[i];
        if (r.num != i || !r.en || !r.ru || !r.en[0] != !r.ru[0]) return false;
        if (text_count_char(r.en, ';') != text_count_char(r.ru, ';')) return false;
        if (text_count_char(r.en, '\n') != text_count_char(r.ru, '\n')) return false;
        if ((r.en[0] == '!') != (r.ru[0] == '!')) return false;
    }
    return true;
}
