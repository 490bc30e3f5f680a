// tests/modules/module_text_test.cpp: the module text table: the language chosen from the
// interface language string, the numbers outside the table, and the rows whose texts callers
// rely on (shared lists, differing Russian words, multi-line and blinking texts).
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/kprofile.h"
#include "modules/module_text.h"
#include "test_support.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

namespace {

// The interface language of the run: lang from LANG (no profile entry), or none at all.
struct language {
    // LANG is set before klocale_init so the language comes from it; a null lang clears the locale
    // so no language string exists.
    explicit language(const char* lang) {
        if (lang) {
            setenv("LANG", lang, 1);
            klocale_init();
        } else {
            klocale_deinit();
        }
    }
    // The locale and LANG are cleared so the next row starts from nothing.
    ~language() {
        klocale_deinit();
        unsetenv("LANG");
    }
};

TEST(msynth_get_text, language_from_ru_underscore_anywhere) {
    struct row {
        const char* lang;  // nullptr: no language string
        bool        russian;
    } rows[] = {
        {"ru_RU.UTF-8", true}, {"ru_UA", true},  {"be_BY,ru_RU", true}, {"xru_", true},
        {"en_US.UTF-8", false}, {"ru", false},   {"rus", false},        {"RU_RU", false},
        {"ru-RU", false},       {nullptr, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.lang ? r.lang : "(none)");
        language l(r.lang);
        EXPECT_STREQ(msynth_get_text(43), r.russian ? "Громкость" : "Volume");
        EXPECT_STREQ(msynth_get_text(0), r.russian ? "выкл;вкл" : "off;on");
    }
}

TEST(msynth_get_text, numbers_past_the_table_give_null_in_both_languages) {
    for (const char* lang : {"en_US", "ru_RU"}) {
        SCOPED_TRACE(lang);
        language l(lang);
        EXPECT_NE(msynth_get_text(0), nullptr);
        EXPECT_NE(msynth_get_text(337), nullptr);
        // 337 is the last text; 338 and every number above it, even (uint32_t)-1, give null.
        for (uint32_t n : {338u, 339u, 1000u, 0x7FFFFFFFu, (uint32_t)-1}) {
            SCOPED_TRACE(n);
            EXPECT_EQ(msynth_get_text(n), nullptr);
        }
    }
}

TEST(msynth_get_text, rows_callers_rely_on) {
    struct row {
        uint32_t    num;
        const char* en;
        const char* ru;
    } rows[] = {
        {20, "off;linear;spline", "выкл;линейная;сплайн"},
        {21, "off;linear;spline", "выкл;линейная;сплайн"},
        {15, "triangle;square;sin", "треугольник;меандр;синус"},
        {32, "ch.", "кан."},
        {42, "Smooth", "Сглаж."},
        {262, "Smooth", "Сглаживание"},
        {77, "Gain", "Усиление"},
        {325, "Gain", "Уровень"},
        {167, "Boost", "Усиление"},
        {119, "none", "нет"},
        {191, "Trigger (ignore Note OFF)", "Триггер"},
        {263, "Fade", "Огибающая громкости"},
        {124, "C,c,D,d - bass drum\nE,F,f - hi-hat\nG,g,A,a,B - snare drum",
         "C,c,D,d - бочка (bass drum)\nE,F,f - хай-хэт (hi-hat)\nG,g,A,a,B - малый барабан (snare drum)"},
        {222, "32bit (floating point)\n16bit\n8bit", "32бита (floating point)\n16бит\n8бит"},
        {240, "Eff.module", "Модуль эффекта"},
        {241, "!Delete effect module?", "!Удалить модуль эффекта?"},
        {273, "100%;75%;50%;25%;1%;Cancel", "100%;75%;50%;25%;1%;Отмена"},
        {337, "Generator", "Генератор"},
    };
    for (const char* lang : {"en_GB", "ru_RU"}) {
        language l(lang);
        // Only the two languages listed are used, so the first letter tells them apart.
        bool ru = lang[0] == 'r';
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(lang) + " " + std::to_string(r.num));
            EXPECT_STREQ(msynth_get_text(r.num), ru ? r.ru : r.en);
        }
    }
}

}  // namespace
