// tests/app/windows/props_windows_test.cpp: the module windows in process on the windowless device
// with SDL's dummy audio: module properties (the name cut on a character boundary, one undo
// step per slider drag, strip drag and rename, scale and bank edges, Escape), the theremin's
// pitch and velocity read back from the key-event ring (and nothing played where its
// velocity divisor is not positive), find-module, the CPU usage list and the controller
// properties (reset all, the MIDI binding words, the hidden window).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/windows/cpu_usage.h"
#include "app/windows/ctl_props.h"
#include "app/windows/find_module.h"
#include "app/windows/midi_selector.h"
#include "app/windows/module_props.h"
#include "app/pattern/pat_editor.h"
#include "app/windows/theremin.h"
#include "app/app_run_support.h"
#include "base/kprofile.h"
#include "base/kring_buf.h"
#include "base/ktime.h"
#include "engine/brenix_action.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_transport.h"
#include "modules/effects/amplifier.h"
#include "widgets/list.h"
#include "widgets/scrollbar.h"
#include "widgets/text.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new app_env("3:/props_windows_test_log.txt"));

// The song that each quiet_run opens as its command-line file.
const std::string XM = test_data_path("xm/PanSustainRelease.xm");

// Delivers a pointer or key event straight to the window's handler.
int deliver(wm_window* w, uint16_t type, int x = 0, int y = 0, uint16_t key = MOUSE_BUTTON_LEFT, uint16_t flags = 0,
            uint16_t scancode = 0) {
    // Zero-initialised, so every field not set below is 0.
    wm_event e = {};
    e.type = type;
    e.x = (int16_t)x;
    e.y = (int16_t)y;
    e.key = key;
    e.flags = flags;
    e.scancode = scancode;
    e.time = 1;
    e.window = w;
    // Calls the window's handler directly. The event does not pass through the queue, so its
    // effects are there when the call returns.
    return w->handler(&e, w->wm);
}

// Returns the first direct child with the given handler; a null parent or no match gives nullptr.
wm_window* child_with(wm_window* parent, wm_handler h) {
    for (int i = 0; parent && i < parent->children_count; i++)
        if (parent->children[i]->handler == h) return parent->children[i];
    return nullptr;
}

// The module windows sit inside a frame whose first child holds their data; a null or empty frame
// gives nullptr.
wm_window* framed(wm_window* frame) { return frame && frame->children_count ? frame->children[0] : nullptr; }

// An application run with its engine stopped: the tests own the module net and the rings.
struct quiet_run {
    app_run_one run{{XM}, "nowin 1\nwidth 1024\nheight 720\n", 1024, 720};
    brenix_engine* e = nullptr;
    window_manager* wm = nullptr;
    wm_window* mw = nullptr;
    quiet_run() {
        e = run.engine();
        wm = run.get();
        mw = run.main_win();
        // The engine is suspended, so nothing consumes the key ring or changes the net while a
        // test reads them.
        if (e) brenix_engine_suspend(e);
    }
    ~quiet_run() {
        // Runs before the members are destroyed, so the engine resumes while the run is still
        // alive.
        if (e) brenix_engine_resume(e);
    }
    int add(const char* name, msynth_handler h = nullptr) {
        return msynth_add_module(-1, h, name, 0, 0, 0, 0, e->bpm, e->tpl, e->net);
    }
    // Fills the net with "Pad" modules up to the slot, which gets the name.
    int add_at(const char* name, int slot) {
        int n = -1;
        // Adds "Pad" modules until one lands on or past the slot, or an add fails. Only a module
        // exactly on the slot is renamed, so callers assert the returned number.
        while ((n = add("Pad")) >= 0 && n < slot) {}
        if (n == slot) msynth_rename_module((uint32_t)n, name, e->net);
        return n;
    }
    msynth_module* mod(int n) { return msynth_get_module((uint32_t)n, e->net); }
};

// [SECTION] Module properties

module_props_data* open_props(quiet_run& q) {
    // Opening the properties shows the window for the selected module; its data is then taken from
    // the framed child.
    show_module_props(q.mw);
    wm_window* win = framed(q.run.data()->module_props);
    return win ? (module_props_data*)win->data : nullptr;
}

TEST(module_props, a_long_name_is_cut_on_a_character_boundary_and_each_rename_is_one_undo_step) {
    quiet_run q;
    ASSERT_NE(q.e, nullptr);
    int n = q.add("Start");
    // Selecting the new module makes the properties window edit it.
    q.e->sels = n;
    module_props_data* d = open_props(q);
    ASSERT_NE(d, nullptr);
    // The rows keep at most 32 bytes and never split a multibyte character. For example, 30 'a's
    // plus a three-byte character would need 33 bytes, so only the 30 'a's are kept.
    const std::string a30(30, 'a'), a31(31, 'a'), a32(32, 'a');
    std::string zhe16, zhe17;
    for (int i = 0; i < 16; i++) zhe16 += "\xD0\x96";
    zhe17 = zhe16 + "\xD0\x96";
    struct row {
        std::string typed;
        std::string kept;
    } rows[] = {
        {"Bass", "Bass"},
        {a32 + "bcd", a32},
        {a31 + "\xC3\xA9", a31},                        // é would need bytes 32 and 33
        {a30 + "\xE2\x82\xAC", a30},                    // € would need bytes 31 to 33
        {a30 + "\xC3\xA9", a30 + "\xC3\xA9"},           // é fits in bytes 31 and 32
        {zhe17, zhe16},                                 // 17 two-byte letters: 16 fit
        {a32, a32},
    };
    // Each rename starts from the name kept by the previous row, so the undo check compares
    // against that row's result.
    std::string before = "Start";
    for (const row& r : rows) {
        SCOPED_TRACE(r.typed);
        // The text is set and the field's action is fired, as committing the edit would.
        text_set_text(d->name, r.typed.c_str(), q.wm);
        text_call_action_handler(d->name);
        EXPECT_EQ(std::string(q.mod(n)->name), r.kept);
        execute_undo(&q.e->undo);
        EXPECT_EQ(std::string(q.mod(n)->name), before) << "one undo takes the whole rename back";
        execute_redo(&q.e->undo);
        EXPECT_EQ(std::string(q.mod(n)->name), r.kept);
        before = r.kept;
    }
}

TEST(module_props, every_slider_drag_is_one_undo_step_and_scale_0_keeps_1) {
    quiet_run q;
    ASSERT_NE(q.e, nullptr);
    int n = q.add("Tuned");
    q.e->sels = n;
    module_props_data* d = open_props(q);
    ASSERT_NE(d, nullptr);
    msynth_module* m = q.mod(n);
    struct row {
        const char* name;
        wm_window* slider;
        int value;
        int32_t finetune, relnote;
        uint16_t scale;
    } rows[] = {
        {"finetune up", d->finetune, 300, 44, 0, 256},
        {"finetune lowest", d->finetune, 0, -256, 0, 256},
        {"relative note", d->relnote, 140, -256, 12, 256},
        {"scale 0 gives 1", d->scale, 0, -256, 12, 1},
        {"scale 150%", d->scale, 150, -256, 12, 385},
    };
    // The state before each row; it is refreshed after every redo so the undo check always
    // compares with the previous row.
    int32_t f0 = m->finetune, r0 = m->relnote;
    uint16_t s0 = m->scale;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Setting a value with notification stands for a whole drag, which must be one undo step.
        // The table expects finetune 300 to give 44 and 0 to give -256 (an offset of 256), and
        // relative note 140 to give 12.
        scrollbar_set_value_and_notify(r.slider, r.value, q.wm);
        EXPECT_EQ(m->finetune, r.finetune);
        EXPECT_EQ(m->relnote, r.relnote);
        EXPECT_EQ(m->scale, r.scale);
        execute_undo(&q.e->undo);
        EXPECT_EQ(m->finetune, f0);
        EXPECT_EQ(m->relnote, r0);
        EXPECT_EQ(m->scale, s0);
        // Only finetune is checked after the redo; the next row's baseline is then taken from the
        // module.
        execute_redo(&q.e->undo);
        EXPECT_EQ(m->finetune, r.finetune);
        f0 = m->finetune, r0 = m->relnote, s0 = m->scale;
    }
}

TEST(module_props, strips_drag_from_the_middle_in_one_undo_step) {
    quiet_run q;
    ASSERT_NE(q.e, nullptr);
    int n = q.add("Painted");
    q.e->sels = n;
    module_props_data* d = open_props(q);
    ASSERT_NE(d, nullptr);
    msynth_module* m = q.mod(n);
    // A colour found in no palette entry, so the drag's result can only come from the drag itself.
    m->color[0] = 0x12, m->color[1] = 0x34, m->color[2] = 0x56;  // in no palette entry
    m->z = 2;
    wm_window* color = child_with(d->win, module_color_handler);
    wm_window* layer = child_with(d->win, module_layer_handler);
    ASSERT_TRUE(color && layer);
    // A colour cell is a quarter of the control size and a layer cell is the whole control size,
    // each at least 1 pixel.
    int c = std::max(1, q.wm->control_size / 4), B = std::max(1, (int)q.wm->control_size);
    // Presses at the horizontal middle, one pixel below the strip's top.
    int cx = color->screen_x + color->xsize / 2, cy = color->screen_y + 1;
    // Two cells to the left: two palette entries on from the middle, which is entry 0.
    deliver(color, WM_EVT_MOUSE_DOWN, cx, cy);
    deliver(color, WM_EVT_MOUSE_MOVE, cx - c, cy);
    deliver(color, WM_EVT_MOUSE_MOVE, cx - 2 * c, cy);
    deliver(color, WM_EVT_MOUSE_UP, cx - 2 * c, cy);
    // Packs the module colour as 0xRRGGBB so it can be compared with a palette entry.
    uint32_t rgb = (uint32_t)m->color[0] << 16 | m->color[1] << 8 | m->color[2];
    EXPECT_EQ(rgb, module_palette[2]);
    execute_undo(&q.e->undo);
    EXPECT_EQ(m->color[0], 0x12);
    EXPECT_EQ(m->color[2], 0x56);
    execute_redo(&q.e->undo);
    // The redo is checked through the green byte of palette entry 2.
    EXPECT_EQ(m->color[1], (module_palette[2] >> 8) & 0xFF);

    int lx = layer->screen_x + layer->xsize / 2, ly = layer->screen_y + 1;
    deliver(layer, WM_EVT_MOUSE_DOWN, lx, ly);
    deliver(layer, WM_EVT_MOUSE_MOVE, lx - B, ly);
    deliver(layer, WM_EVT_MOUSE_MOVE, lx - 7 * B, ly);  // wraps past layer 8 to layer 1
    deliver(layer, WM_EVT_MOUSE_UP, lx - 7 * B, ly);
    // Eight cells to the left of layer 2 wrap around to layer 1.
    EXPECT_EQ(m->z, 1);
    execute_undo(&q.e->undo);
    // A single undo restores the layer from before the press.
    EXPECT_EQ(m->z, 2) << "the whole drag is one step";
}

TEST(module_props, empty_bank_and_program_send_none_and_midi_in_is_undoable) {
    quiet_run q;
    ASSERT_NE(q.e, nullptr);
    int n = q.add("Outward");
    q.e->sels = n;
    module_props_data* d = open_props(q);
    ASSERT_NE(d, nullptr);
    msynth_module* m = q.mod(n);
    text_set_value(d->bank, 5, q.wm);
    text_set_value(d->prog, 0, q.wm);
    // Firing the program field's action stores both fields: bank 5 becomes 4, and program 0
    // becomes -1 (none).
    text_call_action_handler(d->prog);
    EXPECT_EQ(m->midi_out_bank, 4);
    EXPECT_EQ(m->midi_out_prog, -1);
    text_set_text(d->bank, "", q.wm);
    text_call_action_handler(d->bank);
    EXPECT_EQ(m->midi_out_bank, -1) << "an empty bank is none";

    uint32_t before = m->midi_in_flags;
    midi_selector_set_channel(d->midi_in, 2);
    midi_selector_set_option(d->midi_in, 1);
    d->midi_in->action_handler(d->midi_in->action_user_data, d->midi_in, q.wm);
    // With channel 2 and option 1, the expected flags are 2*2 + 2 + 1 = 7.
    EXPECT_EQ(m->midi_in_flags, 2u * 2 + 2 + 1) << "channel 3, always";
    execute_undo(&q.e->undo);
    EXPECT_EQ(m->midi_in_flags, before);
}

TEST(module_props, escape_hides_the_window_without_changes) {
    quiet_run q;
    ASSERT_NE(q.e, nullptr);
    int n = q.add("Kept");
    q.e->sels = n;
    module_props_data* d = open_props(q);
    ASSERT_NE(d, nullptr);
    wm_window* frame = q.run.data()->module_props;
    EXPECT_TRUE(frame->visible);
    // Before Escape, the window is shown at more than half its full height.
    EXPECT_GT(d->win->ysize, d->full_ysize / 2);
    deliver(d->win, WM_EVT_KEY_DOWN, 0, 0, KEY_ESCAPE);
    // Hiding takes effect over later turns of the event loop, so the test turns until the frame is
    // invisible.
    EXPECT_TRUE(turn_until(q.wm, [&] { return !frame->visible; }));
    EXPECT_EQ(std::string(q.mod(n)->name), "Kept");
    show_module_props(q.mw);
    // Showing again reuses the existing frame.
    EXPECT_EQ(q.run.data()->module_props, frame) << "the window is shown again, not made anew";
    remove_module_props(q.mw);
    // Removing the window also clears the run's pointer to it.
    EXPECT_EQ(q.run.data()->module_props, nullptr);
}

// [SECTION] Theremin

theremin_data* open_theremin(quiet_run& q) {
    theremin_open(q.mw);
    wm_window* win = framed(q.run.data()->theremin);
    return win ? (theremin_data*)win->data : nullptr;
}

// The newest event sits just before the write position. Masking wraps wp - 1, so a write position
// of 0 reads the last slot.
const brenix_key_event& last_key(brenix_engine* e) { return e->keys->events[(e->keys->wp - 1) & (BRENIX_KEY_RING_SIZE - 1)]; }

TEST(theremin, pitch_and_velocity_follow_the_position) {
    quiet_run q;
    ASSERT_NE(q.e, nullptr);
    q.e->lgen = q.add("Voice");
    theremin_data* d = open_theremin(q);
    ASSERT_NE(d, nullptr);
    // A slider value of 1 stands for 2 octaves.
    EXPECT_EQ(scrollbar_get_value(d->octaves), 1) << "2 octaves";
    EXPECT_EQ(scrollbar_get_value(d->first_octave), 4);
    wm_window* w = d->win;
    int G = q.wm->ui_space;
    // The playing area runs from one gap below the slider row plus a gap, down to one gap above
    // the window's bottom.
    int bottom = w->screen_y + w->ysize - G, top = w->screen_y + d->row_ysize + 2 * G;
    // Half way up the playing area.
    int mid_y = bottom - (w->ysize - d->row_ysize - 3 * G) / 2;
    struct row {
        const char* name;
        int x, y, slot;
        int pitch, vel;
    } rows[] = {
        {"left edge, bottom", w->screen_x, bottom, 0, 30720 - 4 * 3072, 0},
        {"right edge, top", w->screen_x + w->xsize, top, 0, 30720 - 6 * 3072, 128},
        {"middle, half way up", w->screen_x + w->xsize / 2, mid_y, 3, 30720 - 5 * 3072, 64},
        {"below the window: velocity 0", w->screen_x, bottom + 40, 0, 18432, 0},
        {"over the slider row: velocity 128", w->screen_x, w->screen_y, 31, 18432, 128},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        uint32_t wp = q.e->keys->wp;
        // Slot 0 is played with the mouse; other slots are touches whose finger slot travels in
        // the scancode.
        if (r.slot) deliver(w, WM_EVT_TOUCH_BEGIN, r.x, r.y, 0, 0, (uint16_t)r.slot);
        else deliver(w, WM_EVT_MOUSE_DOWN, r.x, r.y);
        // Each press adds exactly one event to the ring.
        ASSERT_EQ(q.e->keys->wp, (wp + 1) & (BRENIX_KEY_RING_SIZE - 1));
        const brenix_key_event& k = last_key(q.e);
        EXPECT_NEAR(k.note, r.pitch, 48);  // a pixel of a 2-octave window is about 10 units
        EXPECT_NEAR(k.vel, r.vel, 2);
        EXPECT_EQ(k.mod, q.e->lgen);
        // The finger slot goes in bits 8 and up of the flags.
        EXPECT_EQ(k.flags, BRENIX_KEY_PITCH | BRENIX_KEY_DOWN | (uint32_t)r.slot << 8);
    }
    uint32_t wp = q.e->keys->wp;
    deliver(w, WM_EVT_TOUCH_BEGIN, w->screen_x, bottom, 0, 0, 32);
    // Slot 31 played above, so slots 0 to 31 are accepted.
    EXPECT_EQ(q.e->keys->wp, wp) << "finger slot 32 is ignored";
    deliver(w, WM_EVT_TOUCH_END, w->screen_x, bottom, 0, 0, 7);
    // A touch end writes a key up: pitch flag and slot, without the down flag.
    EXPECT_EQ(last_key(q.e).flags, BRENIX_KEY_PITCH | 7u << 8) << "key up of slot 7";
}

TEST(theremin, a_window_without_room_below_its_sliders_or_width_plays_nothing) {
    quiet_run q;
    ASSERT_NE(q.e, nullptr);
    q.e->lgen = q.add("Voice");
    theremin_data* d = open_theremin(q);
    ASSERT_NE(d, nullptr);
    wm_window* w = d->win;
    int G = q.wm->ui_space, full_x = w->xsize;
    struct row {
        const char* name;
        int xsize, ysize;
    } rows[] = {
        {"height = row + 3 gaps", full_x, d->row_ysize + 3 * G},
        {"height below that", full_x, d->row_ysize + G},
        {"height 0", full_x, 0},
        {"width 0", 0, 400},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The size is overwritten with no new layout, so only the point mapping sees it.
        w->xsize = (int16_t)r.xsize;
        w->ysize = (int16_t)r.ysize;
        int p = -1, v = -1;
        // At a height of row + 3 gaps, the playing area is ysize - row - 3G = 0 pixels tall, so no
        // point maps. Smaller heights and a zero width fail the same way.
        EXPECT_FALSE(theremin_point(d, w->screen_x + 1, w->screen_y + 1, &p, &v));
        uint32_t wp = q.e->keys->wp;
        deliver(w, WM_EVT_MOUSE_DOWN, w->screen_x + 1, w->screen_y + r.ysize / 2);
        // A drag from such a window writes nothing to the ring either.
        deliver(w, WM_EVT_MOUSE_MOVE, w->screen_x + 1, w->screen_y - 100);
        EXPECT_EQ(q.e->keys->wp, wp);
    }
    w->xsize = (int16_t)full_x;
    // One pixel taller gives a playing area 1 pixel high, which maps again.
    w->ysize = (int16_t)(d->row_ysize + 3 * G + 1);
    int p, v;
    // Far below the area, velocity clamps at 0.
    ASSERT_TRUE(theremin_point(d, w->screen_x, w->screen_y + w->ysize + 500, &p, &v));
    EXPECT_EQ(v, 0) << "never negative";
    ASSERT_TRUE(theremin_point(d, w->screen_x - 500, w->screen_y - 500, &p, &v));
    // Far above and to the left, the test expects pitch 30720 and velocity 128.
    EXPECT_EQ(p, 30720);
    EXPECT_EQ(v, 128);
}

TEST(theremin, shift_release_writes_the_pitch_at_the_cursor_and_closing_keeps_the_keys) {
    quiet_run q;
    ASSERT_NE(q.e, nullptr);
    // Both keys are removed so the window opens with its defaults and the close check below can
    // see whether anything was stored.
    kprofile_remove_key("th_oct", nullptr);
    kprofile_remove_key("th_off", nullptr);
    q.e->lgen = q.add("Voice");
    theremin_data* d = open_theremin(q);
    ASSERT_NE(d, nullptr);
    wm_window* w = d->win;
    int G = q.wm->ui_space;
    int pat = brenix_new_pattern(16, 4, 0, 64, 0, q.e);
    ASSERT_GE(pat, 0);
    set_cursor_position2(q.mw, pat, 1, 0, 3);  // the pattern editor's own cursor: track 1, line 3
    ASSERT_EQ(q.e->patn, pat);
    int x = w->screen_x + w->xsize / 4, y = w->screen_y + w->ysize - G - 10;
    deliver(w, WM_EVT_MOUSE_DOWN, x, y);
    deliver(w, WM_EVT_MOUSE_UP, x, y, MOUSE_BUTTON_LEFT, WM_EVT_FLAG_SHIFT);
    brenix_pattern* p = q.e->pats[pat];
    const brenix_note& cell = p->data[3 * p->data_xsize + 1];
    EXPECT_EQ(cell.note, BRENIX_CMD_SET_PITCH);
    // The cell holds the velocity and the module number one above the theremin's values.
    EXPECT_EQ(cell.vel, d->last_vel + 1);
    EXPECT_EQ(cell.mod, q.e->lgen + 1);
    EXPECT_EQ(cell.ctl_val, d->last_pitch);
    execute_undo(&q.e->undo);
    EXPECT_EQ(p->data[3 * p->data_xsize + 1].note, 0);

    // With no current pattern, a shift release must write nothing, so the undo level stays the
    // same.
    q.e->patn = -1;
    uint64_t level = q.e->undo.level;
    deliver(w, WM_EVT_MOUSE_UP, x, y, MOUSE_BUTTON_LEFT, WM_EVT_FLAG_SHIFT);
    EXPECT_EQ(q.e->undo.level, level) << "no pattern, nothing written";

    remove_window(q.run.data()->theremin, q.wm);
    // The run's pointer is cleared by hand after the window is removed.
    q.run.data()->theremin = nullptr;
    // Closing with untouched sliders leaves both keys absent.
    EXPECT_EQ(kprofile_get_str_value("th_oct", nullptr, nullptr), nullptr) << "untouched sliders store nothing";
    EXPECT_EQ(kprofile_get_str_value("th_off", nullptr, nullptr), nullptr);
}

TEST(theremin, stored_octaves_open_the_sliders_and_a_moved_slider_is_stored) {
    quiet_run q;
    ASSERT_NE(q.e, nullptr);
    kprofile_set_int_value("th_oct", 3, nullptr);
    kprofile_set_int_value("th_off", 0, nullptr);
    theremin_data* d = open_theremin(q);
    ASSERT_NE(d, nullptr);
    // A stored octave count of 3 opens the slider at 2, one below, like the default of 1 for 2
    // octaves.
    EXPECT_EQ(scrollbar_get_value(d->octaves), 2);
    EXPECT_EQ(scrollbar_get_value(d->first_octave), 0) << "a stored first octave of 0 is used";
    scrollbar_set_value_and_notify(d->first_octave, 6, q.wm);
    remove_window(q.run.data()->theremin, q.wm);
    q.run.data()->theremin = nullptr;
    // The moved first-octave slider is stored on close, and the unchanged count keeps its stored
    // 3.
    EXPECT_EQ(kprofile_get_int_value("th_off", -1, nullptr), 6);
    EXPECT_EQ(kprofile_get_int_value("th_oct", -1, nullptr), 3);
}

// [SECTION] Find-module

TEST(find_module, name_or_number_ignoring_case) {
    quiet_run q;
    ASSERT_NE(q.e, nullptr);
    // Module 0x1A is named "Zed", so "1a" can match by number and "zE" by name.
    int zed = q.add_at("Zed", 0x1A);
    ASSERT_EQ(zed, 0x1A);
    int bass = q.add("Басовый");
    show_brenix_find(q.mw);
    brenix_find_data* d = get_brenix_find_data(q.mw);
    ASSERT_NE(d, nullptr);
    // Opening the window gives focus to its text field.
    EXPECT_EQ(q.wm->focus_window, d->text);
    struct row {
        const char* typed;
        int selected;
    } rows[] = {
        {"1a", 0x1A},       // its number, though no name holds "1a"
        {"OUT", 0},         // "Output", lower-cased
        {"   ", 0},         // blanks change nothing
        {"  zE", 0x1A},
        {"басов", bass},    // Cyrillic lower-cased
        {"no such", bass},  // no match changes nothing
    };
    // The rows run in order; blank text and a missing name keep the selection the previous row
    // made.
    for (const row& r : rows) {
        SCOPED_TRACE(r.typed);
        text_set_text(d->text, r.typed, q.wm);
        text_call_action_handler(d->text);
        EXPECT_EQ(q.e->sels, r.selected);
    }
    deliver(d->win, WM_EVT_KEY_DOWN, 0, 0, KEY_ESCAPE);
    EXPECT_TRUE(turn_until(q.wm, [&] { return !q.run.data()->find_module->visible; }));
}

// [SECTION] CPU usage

TEST(cpu_usage, list_shows_each_load_once_and_follows_the_selection) {
    quiet_run q;
    ASSERT_NE(q.e, nullptr);
    // Only the module the list leaves out remains after this call, so the list starts empty.
    msynth_remove_all_modules(q.e->net);
    wm_window* win = new_window("CPU usage", 0, 0, 600, 400, q.wm->color1, q.wm->root, q.mw, cpu_usage_win_handler, q.wm);
    ASSERT_NE(win, nullptr);
    cpu_usage_data* d = (cpu_usage_data*)win->data;
    klist_data* items = list_get_items(d->list);
    // Opening the window turns CPU metering on; closing it turns metering off again.
    EXPECT_EQ(q.e->net->cpu_metering, 1);
    EXPECT_EQ(klist_get_items_num(items), 0u) << "the Output module is not listed";

    ASSERT_EQ(q.add_at("Delay", 0x1A3), 0x1A3);
    int gen = q.add("Synth");
    ASSERT_EQ(gen, 0x1A4);
    q.mod(gen)->flags |= MSYNTH_FLAG_GENERATOR;
    q.mod(0x1A3)->cpu_load = 2.5f;
    q.e->sels = gen;
    cpu_usage_refresh(d);
    // One row per module from 1 up, so module n is row n - 1.
    ASSERT_EQ(klist_get_items_num(items), 0x1A4u) << "modules 1 to 0x1A4";
    const uint32_t delay_row = 0x1A2, gen_row = 0x1A3;
    // Each row shows the number in hex with at least two digits, a dot, the name and the load to
    // one decimal.
    EXPECT_EQ(std::string(klist_get_item(delay_row, items)), "1A3.Delay: 2.5%");
    EXPECT_EQ(std::string(klist_get_item(0, items)), "01.Pad: 0.0%");
    // Generators get attribute 1 and other modules 0.
    EXPECT_EQ(klist_get_attr(gen_row, items), 1) << "a module that takes notes";
    EXPECT_EQ(klist_get_attr(delay_row, items), 0);
    EXPECT_EQ(list_get_selected(d->list), (int)gen_row);
    cpu_usage_refresh(d);
    // A load is shown for one refresh only; with no new load, the next refresh shows 0.0%.
    EXPECT_EQ(std::string(klist_get_item(delay_row, items)), "1A3.Delay: 0.0%") << "each load covers one period";

    q.e->sels = 0x1A3;
    cpu_usage_refresh(d);
    EXPECT_EQ(list_get_selected(d->list), (int)delay_row) << "a selection made elsewhere moves the list's";
    // Picking a row selects its module.
    list_select_item(d->list, 0, false);
    ((list_data*)d->list->data)->last_action = LIST_ACTION_CLICK;
    // A click is staged by selecting row 0 and marking the last action as a click; the handler
    // then selects module 1.
    cpu_usage_list_handler(d, d->list, q.wm);
    EXPECT_EQ(q.e->sels, 1);
    remove_window(win, q.wm);
    EXPECT_EQ(q.e->net->cpu_metering, 0);
}

// [SECTION] Controller properties

TEST(ctl_props, reset_all_sends_a_command_per_controller_and_the_binding_words) {
    quiet_run q;
    ASSERT_NE(q.e, nullptr);
    int amp = q.add(nullptr, msynth_amplifier);
    ASSERT_GT(amp, 0);
    msynth_module* m = q.mod(amp);
    ASSERT_GT(m->ctls_num, 1u);
    // -1 while no controller window exists.
    EXPECT_EQ(get_ctl_props_ctl(q.mw), -1);
    show_ctl_props(amp, 1, q.mw, 1);
    // With the last argument set to 1, the window is shown only if one already exists, so nothing
    // is made here.
    EXPECT_EQ(q.run.data()->ctl_props, nullptr) << "only-if-open without a window does nothing";
    show_ctl_props(amp, 1, q.mw, 0);
    ctl_props_data* d = get_ctl_props_data(q.mw);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(get_ctl_props_ctl(q.mw), 1);
    EXPECT_EQ(get_ctl_props_mod(q.mw), amp);

    uint64_t before = kring_buf_avail(q.e->commands);
    ctl_props_reset_all_handler(d, d->reset_all, q.wm);
    // Reset-all queues one command per controller in the engine's command ring.
    EXPECT_EQ(kring_buf_avail(q.e->commands) - before, m->ctls_num * sizeof(brenix_command));

    // Channel 3, CC 74, Min 10 %, Max 90 %.
    brenix_midi_event cc = {MSYNTH_MIDI_CONTROL_CHANGE, 74, 2};
    midi_evt_selector_set(d->midi_in, &cc, 0);
    scrollbar_set_value(d->min, 10, q.wm);
    scrollbar_set_value(d->max, 90, q.wm);
    ctl_props_store_midi_map(d);
    // The binding word is kind | channel << 8: channel 2 gives 0x200.
    EXPECT_EQ(m->ctls[1].midi_binding, (uint32_t)MSYNTH_MIDI_CONTROL_CHANGE | 0x200);
    // The parameter word is number | Min x 2 << 16 | Max x 2 << 24: 10 % gives 20 and 90 % gives
    // 180.
    EXPECT_EQ(m->ctls[1].midi_pars, 74u | 20u << 16 | 180u << 24);
    execute_undo(&q.e->undo);
    // Undo clears the kind byte of the binding.
    EXPECT_EQ(m->ctls[1].midi_binding & 0xFF, 0u);

    deliver(d->win, WM_EVT_KEY_DOWN, 0, 0, KEY_ESCAPE);
    EXPECT_TRUE(turn_until(q.wm, [&] { return !is_ctl_props_visible(q.mw); }));
    // A hidden window reports no controller, though its window is kept.
    EXPECT_EQ(get_ctl_props_ctl(q.mw), -1) << "hidden, though it exists";
    EXPECT_NE(q.run.data()->ctl_props, nullptr);
}

// [SECTION] MIDI selectors

TEST(midi_selector, flags_channels_options_and_mode) {
    quiet_run q;
    ASSERT_NE(q.e, nullptr);
    wm_window* port = new_window("Port", 0, 0, 300, 40, 0, q.wm->root, q.mw, midi_selector_handler, q.wm);
    ASSERT_NE(port, nullptr);
    // A selector made on its own starts with the NO_ANY flag and channel 0.
    EXPECT_EQ(midi_selector_get_flags(port), MIDI_SEL_NO_ANY);
    EXPECT_EQ(midi_selector_get_channel(port), 0);
    midi_selector_set_port_name(port, "Some device");
    EXPECT_STREQ(midi_selector_get_port_name(port), "Some device");
    midi_selector_set_port_name(port, nullptr);
    EXPECT_EQ(midi_selector_get_port_name(port), nullptr);
    for (int i = 0; i < 11; i++) midi_selector_add_option(port, ("option " + std::to_string(i)).c_str());
    midi_selector_set_flags(port, MIDI_SEL_OPTION_MODE);
    // Option 10 is the last of the eleven options.
    midi_selector_set_option(port, 10);
    midi_selector_data* pd = (midi_selector_data*)port->data;
    ASSERT_EQ(pd->options_count, 11u);
    int chx = port->screen_x + 1;
    deliver(port, WM_EVT_MOUSE_DOWN, chx, port->screen_y + 1);
    deliver(port, WM_EVT_MOUSE_UP, chx, port->screen_y + 1);
    // A click on the left part steps back from option 10 and wraps to option 0.
    EXPECT_EQ(midi_selector_get_option(port), 0) << "the left part wraps to the first option";
    remove_window(port, q.wm);

    wm_window* evt = new_window("Event", 0, 0, 300, 40, 0, q.wm->root, q.mw, midi_evt_selector_handler, q.wm);
    ASSERT_NE(evt, nullptr);
    midi_evt_selector_data* ed = (midi_evt_selector_data*)evt->data;
    midi_evt_selector_set(evt, nullptr, 5);
    ed->mode_button->action_handler(ed->mode_button->action_user_data, ed->mode_button, q.wm);
    int mode = -1;
    midi_evt_selector_get(evt, nullptr, &mode);
    // One press of the mode button moves mode 5 to 0.
    EXPECT_EQ(mode, 0) << "mode 5 wraps to 0";
    brenix_midi_event prog = {MSYNTH_MIDI_PROGRAM_CHANGE, 9, 3};
    midi_evt_selector_set(evt, &prog, 2);
    // The caption shows the channel one above the stored 3, then the kind and number.
    EXPECT_STREQ(ed->caption, "4:Prog9");
    remove_window(evt, q.wm);
}

}  // namespace
