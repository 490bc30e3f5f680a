// app/module_ctls.cpp: the module controllers panel: controller sliders set up from the
// controller records, and the panel's rebuild, which waits for the main window.
// Declarations: module_ctls.h.
#include "app/module_ctls.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "app/brenix_main.h"
#include "engine/brenix_engine.h"
#include "widgets/scrollbar.h"
#include "wm/wm_window.h"

// Index 0 is never read: group 0 takes the theme's color2, as any group outside 1..6 does.
static constexpr uint32_t group_colors[7] = {0, 0xFF0000, 0x4080FF, 0xFFC800, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

uint32_t module_ctl_group_color(int group, const window_manager* wm) {
    return group >= 1 && group <= 6 ? group_colors[group] : wm->color2;
}

// Scaled controllers show plain numbers; selectors their items (from 0, or with their offset).
static int hex_mode_of(const msynth_ctl& c) {
    if (c.type == MSYNTH_CTL_SCALED) return 1;
    if (c.type == MSYNTH_CTL_DIRECT) return c.min != 0 ? 3 : 2;
    return 0;
}

static void set_caption(uint32_t ctl, const msynth_ctl& c, wm_window* slider, window_manager* wm) {
    const char* label = c.label ? c.label : "";
    // A ";" in the label makes it a list of value names instead of a unit: label "Hz" on
    // controller 0 named Freq gives "01.Freq (Hz)", label "Off;On" gives "01.Freq" and the slider
    // shows the names.
    bool items = strchr(label, ';') != nullptr;
    char caption[256];
    if (label[0] && !items) snprintf(caption, sizeof(caption), "%02X.%s (%s)", ctl + 1, c.name ? c.name : "", label);
    else snprintf(caption, sizeof(caption), "%02X.%s", ctl + 1, c.name ? c.name : "");
    scrollbar_set_name(slider, caption, wm);
    scrollbar_set_values(slider, items ? label : nullptr, ';');
}

void module_ctl_scrollbar_setup(uint32_t mod_num, uint32_t ctl, wm_window* slider, brenix_engine* e,
                                window_manager* wm) {
    msynth_module* m = e ? msynth_get_module(mod_num, e->net) : nullptr;
    if (!m || !slider || ctl >= m->ctls_num) return;
    const msynth_ctl& c = m->ctls[ctl];
    // The audio thread stores controller values while the user interface reads them.
    int32_t cur = c.val ? std::atomic_ref<int32_t>(*c.val).load(std::memory_order_relaxed) : c.min;
    // The span is worked out in 64 bits, since max - min of two int32 values can pass INT32_MAX; a
    // maximum below the minimum gives an empty range.
    int64_t max = std::clamp<int64_t>((int64_t)c.max - c.min, 0, INT32_MAX);
    int64_t value = std::clamp<int64_t>((int64_t)cur - c.min, 0, max);
    // Min -100, max 100, current 0: range 200, position 100, page 50, step 1.
    scrollbar_set_parameters(slider, (int)value, (int)max, max < 8 ? 1 : (int)(max / 4), max <= 32768 ? 1 : 2, wm);
    scrollbar_set_showing_offset(slider, c.show_offset + c.min, wm);
    scrollbar_set_normal_value(slider, c.normal - c.min, wm);
    scrollbar_set_hex_mode(slider, hex_mode_of(c), wm);
    uint32_t look = scrollbar_get_flags(slider);
    uint32_t want = (c.midi_binding & 0xFF) ? look | SCROLLBAR_LOOK_MARKER | SCROLLBAR_LOOK_TINTED
                                            : (look & ~SCROLLBAR_LOOK_MARKER) | SCROLLBAR_LOOK_TINTED;
    // The flags are written only when they change; the tint is always set and the marker follows
    // the low byte of midi_binding.
    if (want != look) scrollbar_set_flags(slider, want);
    slider->color = module_ctl_group_color(c.group, wm);
    set_caption(ctl, c, slider, wm);
}

void module_ctls_reinit(wm_window* main_win, int values_only) {
    (void)values_only;
    if (!check_brenix_win(main_win, "module_ctls_reinit")) return;
}
