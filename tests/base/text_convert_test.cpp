// tests/base/text_convert_test.cpp: integer and hexadecimal texts (32-bit wrap), float
// texts, UTF-8/UTF-32 conversion and its bounds, lower-casing, one-line escaping and
// "#rrggbb" colours.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "base/kmem.h"
#include "base/text_convert.h"

namespace {

struct kmem_env : ::testing::Environment {
    void SetUp() override { kmem_global_init(); }
    void TearDown() override {
        EXPECT_EQ(kmem_get_usage(), 0u) << "blocks left";
        kmem_global_deinit();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new kmem_env);

std::string utf8_of(const std::vector<uint32_t>& cps, int capacity) {
    std::vector<uint32_t> text = cps;
    text.push_back(0);
    std::vector<char> out((size_t)capacity + 8, 'X');
    utf32_to_utf8(out.data(), capacity, text.data());
    return std::string(out.data());
}

std::vector<uint32_t> utf32_of(const char* text, int capacity) {
    std::vector<uint32_t> out((size_t)capacity, 0xDEAD);
    utf8_to_utf32(out.data(), capacity, text);
    std::vector<uint32_t> r;
    for (uint32_t* p = out.data(); *p; p++) r.push_back(*p);
    return r;
}

}  // namespace

TEST(int_to_string, decimal_text_and_its_length) {
    struct { int v; const char* text; } rows[] = {
        {0, "0"}, {7, "7"}, {-5, "-5"}, {1000, "1000"}, {-999999999, "-999999999"},
        {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.text);
        char buf[12];
        int_to_string(r.v, buf);
        EXPECT_STREQ(buf, r.text);
        EXPECT_EQ(get_int_string_len(r.v), (int)strlen(r.text));
    }
}

TEST(hex_int_to_string, upper_case_without_leading_zeros) {
    struct { uint32_t v; const char* text; } rows[] = {
        {0, "0"}, {15, "F"}, {255, "FF"}, {256, "100"}, {0xDEADBEEF, "DEADBEEF"}, {0xFFFFFFFF, "FFFFFFFF"},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.text);
        char buf[12];
        hex_int_to_string(r.v, buf);
        EXPECT_STREQ(buf, r.text);
        EXPECT_EQ(get_hex_string_len(r.v), (int)strlen(r.text));
    }
    for (int i = 0; i < 16; i++) EXPECT_EQ(int_to_hex_char(i), "0123456789ABCDEF"[i]);
}

// Digits are read from the end, other characters skipped, a "-" anywhere negates; long
// texts wrap like 32-bit arithmetic (run under UBSan: no signed overflow).
TEST(string_to_int, digits_from_the_end_with_32_bit_wrap) {
    struct { const char* text; int v; } rows[] = {
        {"", 0}, {"-", 0}, {"x1yy2z", 12}, {"12-", -12}, {"-42", -42}, {"1 000", 1000},
        {"+7", 7}, {"2147483647", INT_MAX}, {"-2147483648", INT_MIN}, {"2147483648", INT_MIN},
        {"4294967295", -1}, {"99999999999", 1215752191}, {"-99999999999", -1215752191},
        {"12345678901234567890", -350287150},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(string_to_int(r.text), r.v);
    }
    EXPECT_EQ(string_to_int(nullptr), 0);
}

TEST(hex_string_to_int, either_case_with_32_bit_wrap) {
    struct { const char* text; int v; } rows[] = {
        {"", 0}, {"ff", 255}, {"FF", 255}, {"0x1F", 31}, {"-a", -10}, {"g1h", 1},
        {"7FFFFFFF", INT_MAX}, {"FFFFFFFF", -1}, {"123456789", 0x23456789}, {"-80000000", INT_MIN},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(hex_string_to_int(r.text), r.v);
    }
}

TEST(float_to_string, rounds_and_trims) {
    struct { int decimals; float v; const char* text; } rows[] = {
        {1, 1.25f, "1.2"},  // exactly one half rounds down
        {1, 2.0f, "2"},     {1, 10.04f, "10"},   {1, -0.01f, "-0"}, {1, 0.0f, "0"},
        {1, 1.26f, "1.3"},  {1, -1.5f, "-1.5"},  {1, 0.3f, "0.3"},  {2, 3.14159f, "3.14"},
        {2, 100.0f, "100"}, {2, 0.05f, "0.05"},  {3, -2.5f, "-2.5"}, {4, 0.0001f, "0.0001"},
        {4, 1.23456f, "1.2346"}, {1, 123456.7f, "123456.7"},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.text);
        char buf[32];
        float_to_string(buf, r.decimals, r.v);
        EXPECT_STREQ(buf, r.text);
    }
}

// Values beyond 32 bits, infinities and NaN give short texts instead of overflowing.
TEST(float_to_string, huge_values_stay_bounded) {
    const float values[] = {1e20f, -1e20f, __builtin_inff(), -__builtin_inff(), __builtin_nanf("")};
    for (float v : values) {
        SCOPED_TRACE(v);
        char buf[32];
        memset(buf, 'X', sizeof(buf));
        float_to_string(buf, 1, v);
        EXPECT_LE(strlen(buf), 12u);
    }
}

TEST(utf8_to_utf32_char, lengths_and_code_points) {
    struct { const char* text; int len; uint32_t cp; } rows[] = {
        {"", 0, 0},
        {"A", 1, 'A'},
        {"\xD0\x96", 2, 0x416},             // Cyrillic capital Zhe
        {"\xE2\x82\xAC", 3, 0x20AC},        // euro sign
        {"\xF0\x9F\x98\x80", 4, 0x1F600},
        {"\x80", 1, '?'},                   // stray continuation byte
        {"\xF8\x80\x80", 1, '?'},           // 11111xxx cannot start a character
        {"\xE2\x82", 2, '?'},               // cut by the terminator: spans the bytes present
        {"\xF0", 1, '?'},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.text));
        // Exactly sized copy, so ASan catches any read past the terminator.
        std::vector<char> copy(r.text, r.text + strlen(r.text) + 1);
        uint32_t cp = 0xDEAD;
        EXPECT_EQ(utf8_to_utf32_char(copy.data(), &cp), r.len);
        EXPECT_EQ(cp, r.cp);
    }
}

TEST(utf8_to_utf32, decodes_skips_and_respects_capacity) {
    EXPECT_EQ(utf32_of("a\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80", 16),
              (std::vector<uint32_t>{'a', 0x416, 0x20AC, 0x1F600}));
    // Stray continuation and invalid lead bytes are skipped.
    EXPECT_EQ(utf32_of("a\x80" "b\xFF" "c", 16), (std::vector<uint32_t>{'a', 'b', 'c'}));
    // At most capacity - 1 code points, then the terminator.
    EXPECT_EQ(utf32_of("abcdef", 3), (std::vector<uint32_t>{'a', 'b'}));
    EXPECT_EQ(utf32_of("abc", 1), (std::vector<uint32_t>{}));
    // Without a buffer a block of 1024 code points is made.
    uint32_t* block = utf8_to_utf32(nullptr, 0, "hi");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(kmem_get_size(block), 1024 * sizeof(uint32_t));
    EXPECT_EQ(block[0], 'h');
    EXPECT_EQ(block[2], 0u);
    kmem_free(block);
}

// A sequence cut short by the terminator is dropped; nothing behind the 0 byte is read.
TEST(utf8_to_utf32, cut_sequence_never_reads_past_the_terminator) {
    const char* texts[] = {"a\xE2\x82", "a\xF0\x9F\x98", "a\xD0", "a\xF0"};
    for (const char* t : texts) {
        SCOPED_TRACE(testing::PrintToString(t));
        std::vector<char> copy(t, t + strlen(t) + 1);
        std::vector<uint32_t> out(8, 0xDEAD);
        utf8_to_utf32(out.data(), 8, copy.data());
        EXPECT_EQ(out[0], (uint32_t)'a');
        EXPECT_EQ(out[1], 0u);
    }
}

TEST(utf32_to_utf8, encodes_and_cuts_whole_characters) {
    EXPECT_EQ(utf8_of({'a', 0x416, 0x20AC, 0x1F600}, 32), "a\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80");
    // Capacity 4: "a" fits, the euro sign and the terminator would need 4 more bytes.
    EXPECT_EQ(utf8_of({'a', 0x20AC}, 4), "a");
    EXPECT_EQ(utf8_of({'a', 0x20AC}, 5), "a\xE2\x82\xAC");
    EXPECT_EQ(utf8_of({'a', 'b', 'c'}, 1), "");
    char* block = utf32_to_utf8(nullptr, 0, std::vector<uint32_t>{'o', 'k', 0}.data());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(kmem_get_size(block), 1024u);
    EXPECT_STREQ(block, "ok");
    kmem_free(block);
}

TEST(make_string_lower_upper, latin_and_cyrillic_capitals) {
    struct { const char* src; const char* lower; } rows[] = {
        {"ABC xyz 09", "abc xyz 09"},
        {"\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2 \xD0\x9C\xD0\xB8\xD1\x80",  // ПРИВЕТ Мир
         "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80"},  // привет мир
        {"\xD0\x81", "\xD0\x81"},                         // Ё lies outside U+0410-U+042F
        {"\xC3\x84Z", "\xC3\x84z"},                       // other Latin capitals stay
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.src);
        char out[64];
        EXPECT_EQ(make_string_lower_upper(out, sizeof(out), r.src), 0);
        EXPECT_STREQ(out, r.lower);
    }
    char out[8];
    EXPECT_EQ(make_string_lower_upper(out, sizeof(out), nullptr), -1);
    EXPECT_EQ(make_string_lower_upper(out, sizeof(out), ""), -1);
    EXPECT_EQ(make_string_lower_upper(out, sizeof(out), "ABCDEFGHIJ"), 0);  // cut to the size
    EXPECT_STREQ(out, "abcdefg");
}

TEST(make_string_lower_upper, long_text_uses_a_work_block) {
    std::string src(300, 'Q');
    std::string want(300, 'q');
    std::vector<char> out(400);
    EXPECT_EQ(make_string_lower_upper(out.data(), (int)out.size(), src.c_str()), 0);
    EXPECT_EQ(std::string(out.data()), want);
    EXPECT_EQ(kmem_get_usage(), 0u);
}

// A file's name printed on a terminal or the log, or drawn in a dialog, stays one line and
// obeys nothing it holds: a newline gave two lines, ESC sequences coloured the terminal, a
// line separator broke the line in some terminals and a right-to-left override showed the
// rest of the line reversed.
TEST(text_escape_line, controls_and_broken_utf8_escaped_other_text_kept) {
    struct row {
        const char* what;
        const char* text;
        const char* escaped;
    } rows[] = {
        {"plain", "song 1.xm", "song 1.xm"},
        {"Cyrillic and a 4-byte character kept", "ёлка \xF0\x9F\x8E\xB5.xm", "ёлка \xF0\x9F\x8E\xB5.xm"},
        {"line ends and a tab", "a\nb\r\tc", "a\\nb\\r\\tc"},
        {"ESC sequence and DEL", "esc\x1b[31mred\x7f", "esc\\x1b[31mred\\x7f"},
        {"a backslash is escaped itself", "a\\x1b", "a\\\\x1b"},
        {"invalid bytes", "\xff\x80z", "\\xff\\x80z"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"C1 control CSI", "\xc2\x9b" "31m", "\\xc2\\x9b" "31m"},
        {"no-break space kept", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
        {"cut at the end", "ab\xd0", "ab\\xd0"},
        {"empty", "", ""},
        {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", "a\\u2028b\\u2029c"},
        {"right-to-left override", "song\xe2\x80\xae" "mx.wav", "song\\u202e" "mx.wav"},
        {"embeddings, overrides and a pop", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
         "\\u202a\\u202b\\u202c\\u202d"},
        {"isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
        {"their neighbours kept", "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        char* e = text_escape_line(r.text);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e, r.escaped);
        kmem_free(e);
    }
    char* none = text_escape_line(nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(none, "");
    kmem_free(none);
    // Nothing is cut: every byte of a long text escaped to the longest form.
    std::string controls(3000, '\x01');
    char* whole = text_escape_line(controls.c_str());
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(strlen(whole), 12000u);
    kmem_free(whole);
    std::string separators;
    for (int i = 0; i < 1000; i++) separators += "\xe2\x80\xa8";
    whole = text_escape_line(separators.c_str());
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(strlen(whole), 6000u);
    kmem_free(whole);
}

TEST(make_rgb_string, clamps_and_needs_room) {
    char buf[16];
    make_rgb_string(buf, sizeof(buf), 300, -5, 16);
    EXPECT_STREQ(buf, "#ff0010");
    make_rgb_string(buf, 8, 1, 2, 255);
    EXPECT_STREQ(buf, "#0102ff");
    strcpy(buf, "keep");
    make_rgb_string(buf, 7, 1, 2, 3);
    EXPECT_STREQ(buf, "");
    strcpy(buf, "keep");
    make_rgb_string(buf, 0, 1, 2, 3);
    EXPECT_STREQ(buf, "keep");
    make_rgb_string(nullptr, 16, 1, 2, 3);
}

TEST(parse_rgb_string, pairs_of_hex_digits_or_white) {
    struct { const char* text; uint8_t r, g, b; } rows[] = {
        {"#00ff80", 0, 255, 128}, {"#ABcdEF", 0xAB, 0xCD, 0xEF}, {"x102030", 0x10, 0x20, 0x30},
        {"#abc", 255, 255, 255},  {"", 255, 255, 255},          {"#123456789", 0x12, 0x34, 0x56},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.text);
        uint8_t red = 1, green = 1, blue = 1;
        parse_rgb_string(r.text, &red, &green, &blue);
        EXPECT_EQ(red, r.r);
        EXPECT_EQ(green, r.g);
        EXPECT_EQ(blue, r.b);
    }
    uint8_t green = 0;
    parse_rgb_string("#112233", nullptr, &green, nullptr);
    EXPECT_EQ(green, 0x22);
    parse_rgb_string(nullptr, nullptr, &green, nullptr);
    EXPECT_EQ(green, 255);
}
