// tests/app/pattern/pat_interp_test.cpp: the interpolator: pat_interpolate against the transitions
// and envelopes a musician expects (a table), its settings file read byte by byte, and the
// window's field buttons and "Interpolate" making one undoable step (interpolator.png in
// the test's folder).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <cstring>

#include "app/brenix_text.h"
#include "app/pattern/pat_interp.h"
#include "base/kfs.h"
#include "base/kmem.h"
#include "base/undo.h"
#include "engine/brenix_engine.h"
#include "pat_test_support.h"
#include "widgets/panel_support.h"
#include "widgets/scrollbar.h"
#include "base/kprofile.h"
#include "wm/wm_font.h"
#include "widgets/button.h"
#include "widgets/widget.h"
#include "wm/wm_decor.h"
#include "wm/wm_event.h"

namespace {

// SDL's offscreen video driver gives the window's picture a screen of the profile's size.
class interp_env : public app_env {
public:
    interp_env() : app_env("3:/pat_interp_test_log.txt") {}
    void SetUp() override {
        // The variable is set before app_env::SetUp starts the app, so SDL picks the offscreen
        // driver at startup; the third argument 1 replaces any value already in the environment.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        app_env::SetUp();
    }
};
::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new interp_env);

// One row of the interpolation table: a single-track pattern of `lines` lines, the cells filled
// before the run, the settings passed straight to pat_interpolate, and a check on the lines it
// produced.
struct interp_case {
    const char* name;
    int lines;
    // Lines not listed here stay empty, because run_interp clears the pattern before filling it.
    std::vector<std::pair<int, brenix_note>> cells;  // line, cell of track 0
    int curve, ping_pong, step, mask, repeat, env_start, env_end, env_mode;
    std::function<void(const std::vector<brenix_note>&)> check;
};

// Each case reshapes the shared pattern to one track of c.lines lines and clears it, so nothing
// carries over from the case before. The interpolated lines go into `out` rather than back into
// the pattern. In every call here the argument after the mask is 0.
std::vector<brenix_note> run_interp(pat_run& run, const interp_case& c) {
    run.resize(1, c.lines);
    run.clear();
    for (auto& [line, n] : c.cells) run.cell(0, line) = n;
    std::vector<brenix_note> out((size_t)c.lines);
    EXPECT_EQ(pat_interpolate(run.main_win(), out.data(), 0, 0, 1, c.lines, c.curve, c.ping_pong, c.step, c.mask,
                              0, c.repeat, c.env_start, c.env_end, c.env_mode), 0);
    return out;
}

TEST(pat_interpolate, transitions_and_envelopes) {
    pat_run run;
    ASSERT_EQ(run.app_result, 0);
    // A cell holding only a controller value, placed on lines that step 2 must skip, so the check
    // can see those lines left untouched.
    const brenix_note marker = note_of(0, 0, 0, 0, 0, 0x1234);
    const interp_case cases[] = {
        {"linear notes 48..60", 5, {{0, note_of(48)}, {4, note_of(60)}}, 0, 0, 1, PAT_MASK_NN, 1, 0, 0, 0,
         [](auto& o) {
             // 48 to 60 over four intervals adds 3 per line: 48, 51, 54, 57, 60.
             for (int i = 0; i < 5; i++) EXPECT_EQ(o[i].note, 48 + 3 * i) << i;
         }},
        {"step 2 leaves lines 1 and 3", 5, {{0, note_of(48)}, {1, marker}, {3, marker}, {4, note_of(60)}}, 0, 0, 2,
         PAT_MASK_NN, 1, 0, 0, 0,
         [&](auto& o) {
             EXPECT_EQ(o[0].note, 48);
             EXPECT_EQ(o[2].note, 54);
             EXPECT_EQ(o[4].note, 60);
             EXPECT_TRUE(same(o[1], marker));
             EXPECT_TRUE(same(o[3], marker));
         }},
        {"ping-pong XXYY", 5, {{0, note_of(0, 0, 0, 0, 0, 0)}, {4, note_of(0, 0, 0, 0, 0, 0x8000)}}, 0, 1, 1,
         PAT_MASK_XXYY, 1, 0, 0, 0,
         [](auto& o) {
             const int want[] = {0, 0x4000, 0x8000, 0x4000, 0};
             for (int i = 0; i < 5; i++) EXPECT_EQ(o[i].ctl_val, want[i]) << i;
         }},
        {"repeat 2 over 8 lines", 8, {{0, note_of(0, 0, 0, 0, 0, 0x300)}, {7, note_of(0, 0, 0, 0, 0, 0x600)}}, 0, 0, 1,
         PAT_MASK_XXYY, 2, 0, 0, 0,
         [](auto& o) {
             for (int run = 0; run < 2; run++) {
                 EXPECT_EQ(o[run * 4].ctl_val, 0x300) << run;
                 EXPECT_EQ(o[run * 4 + 3].ctl_val, 0x600) << run;
             }
         }},
        {"one line takes the first line", 1, {{0, note_of(50, 40, 3, 2, 1, 0x77)}}, 0, 0, 1, 0xFF & ~PAT_MASK_XX & ~PAT_MASK_YY,
         1, 0, 0, 0,
         [](auto& o) { EXPECT_TRUE(same(o[0], note_of(50, 40, 3, 2, 1, 0x77))); }},
        {"one line, envelope: scaled by env start", 1, {{0, note_of(100, 0, 0, 0, 0, 0x1000)}}, 0, 0, 1,
         PAT_MASK_NN | PAT_MASK_XXYY, 1, 0x4000, 0x8000, 1,
         [](auto& o) {
             // An envelope start of 0x4000 out of 0x8000 halves the single line: note 100 becomes
             // 50 and 0x1000 becomes 0x800.
             EXPECT_EQ(o[0].note, 50);
             EXPECT_EQ(o[0].ctl_val, 0x800);
         }},
        {"XXYY writes the first line's controller and module", 3,
         {{0, note_of(0, 0, 3, 5, 0, 0)}, {2, note_of(0, 0, 0, 0, 0, 0x100)}}, 0, 0, 1, PAT_MASK_XXYY, 1, 0, 0, 0,
         [](auto& o) {
             for (int i = 0; i < 3; i++) {
                 EXPECT_EQ(o[i].ctl, 5) << i;
                 EXPECT_EQ(o[i].mod, 3) << i;
             }
             EXPECT_EQ(o[1].ctl_val, 0x80);
         }},
        {"XXYY with CC and MM chosen keeps their own transition", 3,
         {{0, note_of(0, 0, 3, 5, 0, 0)}, {2, note_of(0, 0, 0, 0, 0, 0x100)}}, 0, 0, 1,
         PAT_MASK_XXYY | PAT_MASK_CC | PAT_MASK_MM, 1, 0, 0, 0,
         [](auto& o) {
             // Once CC and MM are in the mask they get their own 3-to-0 and 5-to-0 transitions, so
             // the last line keeps its 0s.
             EXPECT_EQ(o[2].ctl, 0);
             EXPECT_EQ(o[2].mod, 0);
         }},
        {"empty velocities count as full and never give 0", 4, {{0, note_of(48)}, {3, note_of(60)}}, 0, 0, 1,
         PAT_MASK_VV, 1, 0, 0, 0,
         [](auto& o) {
             // Both end cells have velocity 0, yet every line gets 129 and none gets 0.
             for (int i = 0; i < 4; i++) EXPECT_EQ(o[i].vel, 129) << i;
         }},
        {"envelope scales notes only", 4,
         {{0, note_of(60)}, {1, note_of(128)}, {2, note_of(133)}, {3, note_of(134)}}, 0, 0, 1, PAT_MASK_NN, 1,
         0x4000, 0x4000, 1,
         [](auto& o) {
             // A flat envelope at half scale turns note 60 into 30, while the values 128, 133 and
             // 134 pass through unchanged.
             EXPECT_EQ(o[0].note, 30);
             EXPECT_EQ(o[1].note, 128);
             EXPECT_EQ(o[2].note, 133);
             EXPECT_EQ(o[3].note, 134);
         }},
        // i x 32768 passes 2^31 at line 65536: a 32-bit product would turn the ramp negative.
        {"a ramp longer than 65536 lines", 70001, {{0, note_of(0)}, {70000, note_of(0, 0, 0, 0, 0, 0x8000)}}, 0, 0,
         1, PAT_MASK_XXYY, 1, 0, 0, 0,
         [](auto& o) {
             EXPECT_EQ(o[35000].ctl_val, 0x4000);
             EXPECT_EQ(o[70000].ctl_val, 0x8000);
             int bad = 0;
             // Any line lower than the one before it is counted, so a product that wrapped
             // negative would show up here as a drop.
             for (size_t i = 1; i < o.size(); i++) bad += o[i].ctl_val < o[i - 1].ctl_val;
             EXPECT_EQ(bad, 0);
         }},
    };
    for (const interp_case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(run_interp(run, c));
    }
}

// Each call returns -1: a block of zero tracks, a block of zero lines, the root window in place of
// the main window, and a current pattern of -1.
TEST(pat_interpolate, refuses_without_pattern_or_block) {
    pat_run run;
    ASSERT_EQ(run.app_result, 0);
    brenix_note out[4];
    EXPECT_EQ(pat_interpolate(run.main_win(), out, 0, 0, 0, 4, 0, 0, 1, PAT_MASK_NN, 0, 1, 0, 0, 0), -1);
    EXPECT_EQ(pat_interpolate(run.main_win(), out, 0, 0, 1, 0, 0, 0, 1, PAT_MASK_NN, 0, 1, 0, 0, 0), -1);
    EXPECT_EQ(pat_interpolate(run.get()->root, out, 0, 0, 1, 4, 0, 0, 1, PAT_MASK_NN, 0, 1, 0, 0, 0), -1);
    run.engine()->patn = -1;
    EXPECT_EQ(pat_interpolate(run.main_win(), out, 0, 0, 1, 4, 0, 0, 1, PAT_MASK_NN, 0, 1, 0, 0, 0), -1);
}

// `good` holds the bytes that `full` formats to. Each row changes one byte or cuts the file short,
// then parses it into a copy of the defaults.
TEST(pat_interp_settings, file_bytes) {
    const pat_interp_settings def = pat_interp_default_settings();
    pat_interp_settings full = {3, 1, 0x21, 100, 5, 200, 300, 6};
    uint8_t good[PAT_INTERP_FILE_SIZE];
    pat_interp_format_settings(&full, good);
    struct row {
        const char* name;
        std::vector<uint8_t> bytes;
        std::function<void(const pat_interp_settings&)> check;
    };
    // at == -1 changes no byte; a size below PAT_INTERP_FILE_SIZE gives a file cut short after
    // that many bytes.
    auto with = [&](int at, uint8_t v, int size = PAT_INTERP_FILE_SIZE) {
        std::vector<uint8_t> b(good, good + size);
        if (at >= 0) b[at] = v;
        return b;
    };
    // The step byte sits at offset 19: 0, 9 and 255 read as 1 while 8 stays. An out-of-range curve
    // at byte 0 leaves every field at its default.
    const row rows[] = {
        {"round trip", with(-1, 0), [&](auto& s) { EXPECT_EQ(memcmp(&s, &full, sizeof(s)), 0); }},
        // A step of 0 would be a modulo by zero in every run.
        {"step 0 reads as 1", with(19, 0), [](auto& s) { EXPECT_EQ(s.step, 1); }},
        {"step 9 reads as 1", with(19, 9), [](auto& s) { EXPECT_EQ(s.step, 1); }},
        {"step 255 reads as 1", with(19, 255), [](auto& s) { EXPECT_EQ(s.step, 1); }},
        {"step 8 stays", with(19, 8), [](auto& s) { EXPECT_EQ(s.step, 8); }},
        {"curve 5 stops reading", with(0, 5), [&](auto& s) { EXPECT_EQ(memcmp(&s, &def, sizeof(s)), 0); }},
        {"ping-pong 2 stops after the curve", with(1, 2),
         [&](auto& s) {
             // Byte 1 out of range stops the parse: the curve read before it is kept, and the
             // fields from ping-pong on keep their defaults.
             EXPECT_EQ(s.curve, 3);
             EXPECT_EQ(s.ping_pong, def.ping_pong);
             EXPECT_EQ(s.field_mask, def.field_mask);
         }},
        {"three bytes", with(-1, 0, 3),
         [&](auto& s) {
             // Three bytes cover curve, ping-pong and mask; every field past the end keeps its
             // default.
             EXPECT_EQ(s.field_mask, 0x21);
             EXPECT_EQ(s.noise, def.noise);
             EXPECT_EQ(s.step, def.step);
         }},
        {"sliders clamped", [&] {
             std::vector<uint8_t> b(good, good + PAT_INTERP_FILE_SIZE);
             // The four-byte fields are read low byte first: 0x90 in the second byte gives 0x9000.
             b[3] = 0x00, b[4] = 0x90, b[5] = 0, b[6] = 0;      // noise 0x9000
             b[7] = 40, b[8] = b[9] = b[10] = 0;                 // repeat 40
             b[11] = b[12] = b[13] = b[14] = 0xFF;               // env start -1
             return b;
         }(),
         [](auto& s) {
             // Out-of-range values are clamped, not refused: noise 0x9000 becomes 0x8000, repeat
             // 40 becomes 31, and an envelope start of -1 becomes 0.
             EXPECT_EQ(s.noise, 0x8000);
             EXPECT_EQ(s.repeat, 31);
             EXPECT_EQ(s.env_start, 0);
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Starting from the defaults lets a parse that stopped early show up as default fields.
        pat_interp_settings s = def;
        pat_interp_parse_settings(r.bytes.data(), (uint32_t)r.bytes.size(), &s);
        r.check(s);
    }
}

// Searches only the direct children; children without a name are skipped, the first match wins,
// and nullptr means no match.
wm_window* child(wm_window* w, const char* name) {
    for (int i = 0; i < w->children_count; i++)
        if (w->children[i]->name && !strcmp(w->children[i]->name, name)) return w->children[i];
    return nullptr;
}

// Calls the action handler directly, as a click would, without going through the event queue. A
// failed ASSERT returns from this helper only, not from the test.
void press(wm_window* b) {
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->action_handler, nullptr);
    b->action_handler(b->action_user_data, b, b->wm);
}

TEST(pat_interpolator_window, fields_interpolate_and_settings) {
    // Removing the file first makes the window start from default settings, so the bytes checked
    // at the end were written by this run.
    kfs_remove_file("2:/.brenix_pateditor_interp");
    {
        pat_run run("softrender 1\nwidth 1024\nheight 600\n");
        ASSERT_EQ(run.app_result, 0);
        show_pat_interpolator(run.main_win());
        wm_window* frame = run.ed()->interp;
        ASSERT_NE(frame, nullptr);
        ASSERT_GT(frame->children_count, 0);
        // The field buttons and sliders are children of the frame's first child, not of the frame.
        wm_window* w = frame->children[0];
        EXPECT_TRUE(frame->visible);
        draw_window(run.get()->root, run.get());
        ASSERT_TRUE(save_screen_png(run.get(), "interpolator.png"));
        // "+" on: XX adds to XXYY (clearing it), XXYY then clears XX.
        press(child(w, "+"));
        press(child(w, "XX"));
        press(child(w, "XXYY"));
        // The chosen look is the selection colour mixed into the button colour at 80; XXYY has it
        // and XX, cleared by it, does not.
        uint32_t on = widget_mix(run.get()->selection_color, run.get()->button_color, 80);
        EXPECT_EQ(child(w, "XXYY")->color, on);
        EXPECT_NE(child(w, "XX")->color, on);
        // A selection of track 0, lines 0-4: one undo step writes the ramp, undo restores.
        run.resize(2, 16);
        run.clear();
        run.cell(0, 0) = note_of(0, 0, 0, 0, 0, 0);
        run.cell(0, 4) = note_of(0, 0, 0, 0, 0, 0x400);
        run.select(0, 0, 0, 5);
        press(child(w, brenix_get_string(183)));
        EXPECT_EQ(run.cell(0, 2).ctl_val, 0x200);
        execute_undo(&run.engine()->undo);
        EXPECT_EQ(run.cell(0, 2).ctl_val, 0);
        // Close hides the window; it comes back on the next call.
        send_simple_event(w, WM_EVT_CLOSE_REQUEST, run.get());
        wm_event e = {};
        // The close request is queued, so the loop is stepped until it has been handled.
        for (int i = 0; i < 20; i++) event_loop_step(&e, run.get());
        EXPECT_FALSE(frame->visible);
        show_pat_interpolator(run.main_win());
        // The same frame is shown again rather than a new one being made.
        EXPECT_EQ(run.ed()->interp, frame);
        EXPECT_TRUE(frame->visible);
        remove_window(frame, run.get());
        // Cleared after removal so the editor's pointer no longer names the removed window.
        run.ed()->interp = nullptr;
    }
    // Read after the block has ended, once the run is gone. The name comes back allocated and is
    // freed with kmem_free.
    char* real = kfs_make_filename("2:/.brenix_pateditor_interp", 1);
    std::string f = test_read_file(real);
    kmem_free(real);
    ASSERT_EQ(f.size(), PAT_INTERP_FILE_SIZE);
    // Byte 2 holds the field mask, left at XXYY alone by the presses; byte 19 holds the step,
    // still 1.
    EXPECT_EQ((uint8_t)f[2], PAT_MASK_XXYY);
    EXPECT_EQ((uint8_t)f[19], 1);
}

// Every text of the window fits in English and in Russian: each button is at least as wide
// as its caption, each slider shows its caption and widest value beside its arrows, and all
// lie inside the window (interpolator_en.png, interpolator_ru.png).
TEST(pat_interpolator_window, every_text_fits_in_both_languages) {
    for (const char* language : {"en_US.UTF-8", "ru_RU.UTF-8"}) {
        SCOPED_TRACE(language);
        test_language in(language);
        pat_run run("softrender 1\nwidth 1024\nheight 600\n");
        ASSERT_EQ(run.app_result, 0);
        show_pat_interpolator(run.main_win());
        wm_window* frame = run.ed()->interp;
        ASSERT_NE(frame, nullptr);
        wm_window* w = frame->children[0];
        draw_window(run.get()->root, run.get());
        ASSERT_TRUE(save_screen_png(run.get(), std::string("interpolator_") + std::string(language, 2) + ".png"));
        int buttons = 0, sliders = 0;
        // The width of one slider arrow; a slider's caption or value plus two arrows must fit in
        // its width.
        int arrow = std::min(run.get()->slider_ysize * 235 / 256, (int)run.get()->control_size);
        for (int i = 0; i < w->children_count; i++) {
            wm_window* b = w->children[i];
            if (b->handler == scrollbar_handler && b->visible) {
                SCOPED_TRACE(b->name);
                sliders++;
                auto* sd = (scrollbar_data*)b->data;
                // 0x8000 is set first so the value text checked is the widest one.
                scrollbar_set_value(b, 0x8000, run.get());  // the widest value of the envelope sliders
                draw_window(b, run.get());
                for (const char* text : {sd->shown_name, sd->shown_value})
                    EXPECT_LE(font_string_width(text, b->font, run.get()) + 2 * arrow, b->xsize) << text;
                EXPECT_LE(b->x + b->xsize, w->xsize);
                continue;
            }
            if (b->handler != button_handler || !b->visible) continue;
            SCOPED_TRACE(b->name);
            buttons++;
            auto* bd = (button_data*)b->data;
            const char* caption = bd->caption ? bd->caption : b->name;
            // Buttons drawn with an image are exempt from the caption width check; text buttons
            // need their caption within the width less 2.
            if (!bd->images[0].img) {
                EXPECT_LE(font_string_width(caption, b->font, run.get()), b->xsize - 2);
            }
            EXPECT_GE(b->x, 0);
            EXPECT_LE(b->x + b->xsize, w->xsize);
            EXPECT_LE(b->y + b->ysize, w->ysize);
        }
        // Fixed counts make sure the loop did not skip controls that fail to be found by handler
        // or visibility.
        EXPECT_EQ(buttons, 19);
        EXPECT_EQ(sliders, 4);
        remove_window(frame, run.get());
        run.ed()->interp = nullptr;
    }
}

}  // namespace
