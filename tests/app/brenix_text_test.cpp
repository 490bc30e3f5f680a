// tests/app/brenix_text_test.cpp: the application text table: the language chosen on every
// call, ids past the table, the ids with one text in both languages, rows callers take
// apart (button lists, menus, a blinking question, printf formats, computed ids), and the
// load reasons beside the engine's.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "base/kprofile.h"
#include "engine/brenix_load_reason.h"
#include "test_support.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_log_env("1:/brenix_text_log.txt"));

namespace {

struct language {
    explicit language(const char* lang) {
        setenv("LANG", lang, 1);
        klocale_init();
    }
    ~language() {
        klocale_deinit();
        unsetenv("LANG");
    }
};

TEST(brenix_get_string, language_asked_on_every_call_and_ids_past_the_table) {
    {
        language l("en_US.UTF-8");
        EXPECT_STREQ(brenix_get_string(0), "OK;Cancel;Reset");
        EXPECT_STREQ(brenix_get_string(415), "!Exit to OS?");
        EXPECT_EQ(brenix_get_string(BRENIX_TEXTS_NUM), nullptr);
        EXPECT_EQ(brenix_get_string(UINT32_MAX), nullptr);
    }
    language l("ru_RU.UTF-8");  // no cache: the next call answers in Russian
    EXPECT_STREQ(brenix_get_string(0), "OK;Отмена;Сброс");
    EXPECT_EQ(brenix_get_string(BRENIX_TEXTS_NUM), nullptr);
    EXPECT_STREQ(brenix_get_english_string(0), "OK;Cancel;Reset");
    EXPECT_EQ(brenix_get_english_string(BRENIX_TEXTS_NUM), nullptr);
    EXPECT_STREQ(brenix_get_string(11), "MIDI");
    EXPECT_STRNE(brenix_get_string(21), nullptr);
    EXPECT_EQ(strncmp(brenix_get_string(21), "1   \n2   \n", 10), 0);
    EXPECT_EQ(brenix_get_string(415)[0], '!');
}

TEST(brenix_get_string, rows_callers_rely_on) {
    struct row {
        uint32_t    id;
        const char* en;
    } rows[] = {
        {9, "Timeline"},  {115, "Timeline"},     {116, "Timeline"},   {113, "Loading..."},
        {166, "Load module"}, {167, "Save module"}, {251, "Module"}, {252, "Controller"},
        {172, "Selection begin"}, {173, "Selection end"}, {261, "Clear"}, {273, "Record"},
    };
    language l("en_GB");
    for (const row& r : rows) {
        SCOPED_TRACE(r.id);
        EXPECT_STREQ(brenix_get_string(r.id), r.en);
    }
    EXPECT_STREQ(brenix_get_string(373), brenix_get_string(374));
    EXPECT_STREQ(brenix_get_string(103), "");
    // The printf formats take their argument.
    for (uint32_t id : {89u, BRENIX_TEXT_NO_MANUAL}) {
        SCOPED_TRACE(id);
        char out[128];
        snprintf(out, sizeof(out), brenix_get_string(id), "WAV");
        EXPECT_NE(strstr(out, "WAV"), nullptr) << out;
        EXPECT_EQ(strchr(out, '%'), nullptr) << out;
    }
}

// Why a file did not load, in the user's language: the application's row of each of the
// engine's reasons says in English what the engine logs, and every one is translated (a
// Russian user was told the readers' reasons in English).
TEST(brenix_get_string, load_reasons_follow_the_engine_and_are_translated) {
    language l("ru_RU.UTF-8");
    for (int reason = 0; reason < BRENIX_REASONS_NUM; reason++) {
        SCOPED_TRACE(reason);
        uint32_t id = BRENIX_TEXT_LOAD_REASONS + (uint32_t)reason;
        EXPECT_STREQ(brenix_get_english_string(id), brenix_load_reason_text(reason));
        if (reason != BRENIX_REASON_NONE) {
            EXPECT_STRNE(brenix_get_string(id), brenix_get_english_string(id));
        }
    }
    EXPECT_STREQ(brenix_get_string(BRENIX_TEXT_LOAD_REASONS + BRENIX_REASON_SAMPLE_DATA),
                 "данные сэмплов преждевременно обрываются");
    for (uint32_t id : {BRENIX_TEXT_NO_SONG_OR_MODULE, BRENIX_TEXT_MODULE_DAMAGED}) {
        EXPECT_STRNE(brenix_get_string(id), brenix_get_english_string(id));
    }
}

TEST(check_brenix_win, no_window_is_the_main_window_yet) {
    EXPECT_EQ(check_brenix_win(nullptr, "caller_a"), nullptr);
    EXPECT_NE(test_log_text().find("caller_a(): check_brenix_win: NULL\n"), std::string::npos);
}

}  // namespace
