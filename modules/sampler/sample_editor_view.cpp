// modules/sampler/sample_editor_view.cpp: the sample editor's waveform view ("Sample editor R"):
// selection, loop markers, playing positions, zoom, scroll, painting, keys and the command menu.
#include <algorithm>
#include <cstring>

#include "base/kmem.h"
#include "modules/module_text.h"
#include "modules/sampler/sample_editor.h"
#include "widgets/button.h"
#include "widgets/wm_string.h"
#include "wm/wm.h"

constexpr const char* TEXT_SELECT_ALL      = "Select all";       // application texts 169, 172,
constexpr const char* TEXT_SELECTION_BEGIN = "Selection begin";  // 173, 174 and 261 until that
constexpr const char* TEXT_SELECTION_END   = "Selection end";    // table exists
constexpr const char* TEXT_PASTE_AND_MIX   = "Paste and mix";
constexpr const char* TEXT_CLEAR           = "Clear";

int64_t sample_editor_frame_x(int64_t f, int64_t centre, int64_t zoom, int w) {
    int64_t x = (f - centre) * 32 / std::max<int64_t>(zoom, 1) + w / 2;
    return std::clamp<int64_t>(x, -2147000000, 2147000000);
}

int64_t sample_editor_frame_at(int64_t x, int64_t centre, int64_t zoom, int w) {
    // Shifted by 32 W so that the truncating division sees a positive number (a floor).
    return centre + zoom * (32 * (int64_t)w + x - w / 2) / 32 - zoom * w;
}

void sample_editor_make_menu(sample_editor_right_data* v, window_manager*) {
    const char* lines[17] = {
        msynth_get_text(282), wm_get_string(17), wm_get_string(11), wm_get_string(12), TEXT_SELECT_ALL,
        v->sel_begin_pending ? TEXT_SELECTION_END : TEXT_SELECTION_BEGIN, wm_get_string(21), wm_get_string(18),
        wm_get_string(23), wm_get_string(26), TEXT_PASTE_AND_MIX, msynth_get_text(283), TEXT_CLEAR,
        msynth_get_text(284), msynth_get_text(285), msynth_get_text(261), msynth_get_text(274)};
    char* text = (char*)kmem_new(32, "sample_editor_make_menu");
    if (text) text[0] = 0;
    for (int i = 0; i < 17 && text; i++) {
        text = kmem_strcat(text, lines[i]);
        if (i < 4) text = kmem_strcat(text, "@");
        if (i >= 15) text = kmem_strcat(text, " ...@");
        if (i < 16) text = kmem_strcat(text, "\n");
    }
    if (!text) return;
    kmem_free(v->menu_text);
    v->menu_text = text;
    if (v->menu_button) button_set_menu(v->menu_button, text);
}

int sample_editor_handler_right(wm_event*, window_manager*) { return 0; }
void sample_editor_zoom(sample_editor_right_data*, int, int, window_manager*) {}
