// tests/widgets/wm_string_test.cpp: the engine text table: the column chosen from the
// interface language on every call, the ids outside the table, the rows callers rely on,
// and a Russian text of its own in every row but "OK".
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/kprofile.h"
#include "test_support.h"
#include "widgets/wm_string.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

namespace {

// The interface language of the run: lang from LANG (no profile entry), or none at all.
void use_language(const char* lang) {
    if (lang) {
        setenv("LANG", lang, 1);
        klocale_init();
    } else {
        klocale_deinit();
    }
}

struct language {
    explicit language(const char* lang) { use_language(lang); }
    ~language() {
        klocale_deinit();
        unsetenv("LANG");
    }
};

}  // namespace

// The rows alternate languages: a table that kept the first language it saw would fail.
TEST(wm_get_string, column_follows_the_language_on_every_call) {
    struct row {
        const char* lang;  // nullptr: no language string
        uint32_t    id;
        const char* want;  // nullptr: no text
    } rows[] = {
        {"ru_RU", 0, "OK"},
        {"en_US", 1, "OK;Cancel"},
        {"ru_RU", 1, "OK;Отмена"},
        {"en_US", 127, "Overwrite"},
        {nullptr, 127, "Overwrite"},
        {"ru_RU.UTF-8", 127, "Записать поверх"},
        {"be_BY:ru_RU", 3, "Да;Нет"},  // "ru_" anywhere
        {"RU_RU", 3, "Yes;No"},
        {"ru-RU", 3, "Yes;No"},
        {"en_US", 128, nullptr},
        {"ru_RU", 128, nullptr},
        {"ru_RU", 0xFFFFFFFFu, nullptr},
        {nullptr, 0x80000000u, nullptr},
    };
    language l(nullptr);
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.lang ? r.lang : "(none)") + " " + std::to_string(r.id));
        use_language(r.lang);
        if (r.want)
            EXPECT_STREQ(wm_get_string(r.id), r.want);
        else
            EXPECT_EQ(wm_get_string(r.id), nullptr);
    }
}

TEST(wm_get_string, rows_callers_rely_on) {
    struct row {
        uint32_t    id;
        const char* en;
        const char* ru;
    } rows[] = {
        {2, "Cancel", "Отмена"},
        {8, "Close", "Закрыть"},
        {21, "Cut", "Вырезать"},
        {22, "Cut", "Вырез."},
        {49, "!Some preferences changed.\nYou must restart the program\nto apply these changes.\nRestart now?",
         "!Настройки были изменены.\nНужно перезапустить программу для\nактивации новых настроек.\n"
         "Перезапустить сейчас?"},
        {80, "!You must restart the program to see the new color theme.\nRestart now?",
         "!Чтобы увидеть новые цвета, нужно перезапустить программу.\nПерезапустить сейчас?"},
        {118, "OFF\nON", "Выкл\nВкл"},
        {119, "Auto\nON\nOFF", "Авто\nВкл\nВыкл"},
        {121, "Auto\nFingers\nPen or Mouse", "Авто\nПальцы\nПеро или мышь"},
        {125, "!Please enter the file name", "!Введите имя файла"},
        {126, "!The file is empty or does not exist", "!Файл пустой или не существует"},
    };
    for (const char* lang : {"en_GB", "ru_RU"}) {
        language l(lang);
        bool ru = lang[0] == 'r';
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(lang) + " " + std::to_string(r.id));
            EXPECT_STREQ(wm_get_string(r.id), ru ? r.ru : r.en);
        }
    }
}

// Every row but "OK" is translated, and the rows that share an English word (a short form
// for a narrow button) differ in Russian.
TEST(wm_get_string, every_row_has_a_russian_text_of_its_own) {
    std::string en[WM_STRINGS_NUM], ru[WM_STRINGS_NUM];
    use_language("en_US");
    for (uint32_t id = 0; id < WM_STRINGS_NUM; id++) en[id] = wm_get_string(id);
    language l("ru_RU");
    for (uint32_t id = 0; id < WM_STRINGS_NUM; id++) ru[id] = wm_get_string(id);
    for (uint32_t id = 1; id < WM_STRINGS_NUM; id++) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(ru[id].empty());
        EXPECT_NE(ru[id], en[id]);
    }
    for (auto [a, b] : {std::pair{21, 22}, {23, 24}, {26, 27}, {66, 67}, {76, 77}}) {
        SCOPED_TRACE(a);
        EXPECT_EQ(en[a], en[b]);
        EXPECT_NE(ru[a], ru[b]);
    }
}
