// modules/control/multictl.cpp: MultiCtl. A change of controllers 0..3 sends "Value" through every
// row at once (Response 1000), or the render smooths towards it one control step at a time
// and sends each new whole value. Rows follow the output link slots, not the modules: a new
// link in a slot inherits the slot's row.
// Shared conventions: module_common.h; type answers: msynth/msynth_types.cpp (slot 34).
#include "modules/control/multictl.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "modules/module_common.h"
#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "msynth/msynth_types.h"
#include "app/brenix_text.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/fdialog.h"
#include "widgets/scrollbar.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm.h"
#include "wm/wm_draw.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// MultiCtl maps one input value through a table of rows, each holding a min, a max and a one-based
// target controller, and sends the results as global controller events to the modules in the
// matching output link slots. msynth_multictl dispatches the engine commands. Init registers the
// controls and the panel. Setup-finished gets or creates chunk 0 (rows) and chunk 1 (the shared
// curve) and stores the rows pointer, which is null before that call and after close, so nothing
// is sent then. Controller events either send at once or leave the gliding to render, which counts
// control steps through pos and step and glides smoothed towards Value. The panel edits rows and
// curve in place through module_panel_write and rebinds its slider groups whenever links change.
constexpr uint32_t TYPE_SLOT = 34;

static multictl_data* data_of(uint32_t mod, msynth_net* net) {
    return (multictl_data*)net->mods[mod].data;
}

// Control step in 1/256 frame; 1 when "Sample rate" gives none.
static int32_t control_step(int32_t rate, msynth_net* net) {
    // sample_rate*256/rate is the step length in 1/256 frame; for example, 44100 Hz and 150 gives
    // 75264, which is 294 frames. A rate of 0, or one so high that the quotient is 0, gives 1; the
    // result is capped at INT32_MAX.
    int64_t q = rate > 0 ? (int64_t)net->sample_rate * 256 / rate : 0;
    return q > 0 ? (int32_t)std::min<int64_t>(q, INT32_MAX) : 1;
}

// The slider of "Value" marks where the smoothed output is through its normal value.
static void show_value(msynth_module* m, int32_t v) { module_show_lfo_position(m, MULTICTL_VALUE, v); }

// Entry j holds j*128, so curve_at returns x unchanged; the last entry is set to 0x8000
// separately.
static void linear_curve(uint16_t* c) {
    for (int j = 0; j < MULTICTL_CURVE_POINTS - 1; j++) c[j] = (uint16_t)(j * 128);
    c[MULTICTL_CURVE_POINTS - 1] = 0x8000;
}

// Chunk 1 of MULTICTL_CURVE_SIZE bytes; every caller checks for null.
uint16_t* multictl_get_curve(uint32_t mod_num, msynth_net* net) {
    return (uint16_t*)module_sized_chunk(mod_num, 1, MULTICTL_CURVE_SIZE, net);
}

static int64_t multictl_init(uint32_t mod, msynth_net* net) {
    multictl_data* d = data_of(mod, net);
    const module_ctl_row rows[MULTICTL_CTLS] = {
        {79, "", 0, 32768, 0, MSYNTH_CTL_SCALED, 32768, 0},                       // Value
        {77, "", 0, 1024, 256, MSYNTH_CTL_SCALED, 256, 0},                        // Gain
        {76, msynth_get_text(38), 0, 32768, 32768, MSYNTH_CTL_SCALED, 32768, 0},  // Quantization, "levels"
        {302, "", 0, 32768, 16384, MSYNTH_CTL_SCALED, 16384, 0},                  // OUT offset
        {90, "", 0, 1000, 1000, MSYNTH_CTL_SCALED, 1000, 1},                      // Response
        {249, msynth_get_text(35), 1, 32768, 150, MSYNTH_CTL_SCALED, 50, 1},      // Sample rate, "Hz"
    };
    module_register_ctls(mod, rows, MULTICTL_CTLS, d->ctl, net);
    // With the show offset -16384, the OUT offset default of 16384 reads as 0, matching the
    // -0x4000 applied in multictl_row_value.
    msynth_set_ctl_show_offset(mod, MULTICTL_OUT_OFFSET, -16384, net);
    // d is read again after registering the controls and setting the show offset, instead of
    // keeping the earlier pointer.
    d = data_of(mod, net);
    // The event is cleared once here and reused by every send.
    memset(&d->evt, 0, sizeof(d->evt));
    d->evt.command = MSYNTH_CMD_SET_GLOBAL_CTL;
    d->rows = nullptr;
    d->pos = 0;
    d->step = control_step(d->ctl[MULTICTL_SAMPLE_RATE], net);
    // Starting smoothed at Value means render has nothing to glide through at first.
    d->smoothed = (float)d->ctl[MULTICTL_VALUE];
    wm_window* win = module_panel_new(mod, "MultiCtl GUI", multictl_gui_handler, &d->wm, net,
                                      &window_manager::button_color);
    net->mods[mod].gui_window = win;
    // g->mod_num stays -1, set by the panel's create handler, unless this runs; every panel
    // handler checks it and does nothing while it is negative.
    if (win && win->data) {
        multictl_gui_data* g = (multictl_gui_data*)win->data;
        g->data = d;
        g->mod_num = (int32_t)mod;
    }
    return 1;
}

static int64_t multictl_setup_finished(uint32_t mod, msynth_net* net) {
    // A chunk of another size from a damaged file is grown (zeros: rows without a target).
    int created = 0;
    auto* rows = (multictl_row*)msynth_get_or_new_chunk(mod, 0, MULTICTL_ROWS_SIZE, &created, 0, net);
    // A fresh rows chunk is zero apart from max: min 0 to max 0x8000 is the full range, and ctl 0
    // means no target.
    if (rows && created)
        for (int i = 0; i < MULTICTL_ROWS; i++) rows[i].max = 0x8000;
    created = 0;
    auto* curve = (uint16_t*)msynth_get_or_new_chunk(mod, 1, MULTICTL_CURVE_SIZE, &created, 0, net);
    if (curve && created) linear_curve(curve);
    multictl_data* d = data_of(mod, net);
    d->rows = rows;
    // Recomputed here because the controls may hold loaded values by now.
    d->step = control_step(d->ctl[MULTICTL_SAMPLE_RATE], net);
    d->smoothed = (float)d->ctl[MULTICTL_VALUE];
    return 1;
}

// The curve at x, read between its points.
static int64_t curve_at(const uint16_t* c, int32_t x) {
    // Above 0x7FFF the last point is returned. Otherwise x splits into point j = x>>7 and fraction
    // f of 128, and the result mixes c[j] and c[j+1]. Example on the linear curve with x = 200: j
    // = 1, f = 72, giving (128*56 + 256*72)>>7 = 200.
    if (x > 0x7FFF) return c[MULTICTL_CURVE_POINTS - 1];
    int32_t j = x >> 7, f = x & 127;
    return ((int64_t)c[j] * (128 - f) + (int64_t)c[j + 1] * f) >> 7;
}

int32_t multictl_row_value(const multictl_data* d, const multictl_row* row, const uint16_t* curve,
                           int32_t x) {
    // The pipeline is curve, then gain, then quantization, then the row range, then OUT offset.
    x = std::clamp<int32_t>(x, 0, 0x8000);
    int64_t lo = row->min, hi = row->max;
    int64_t y = x;
    // When min is not below max, the curve is point-mirrored: 0x8000 - curve(0x8000 - x). When min
    // equals max, the result is min either way.
    if (curve) y = lo < hi ? curve_at(curve, x) : 0x8000 - curve_at(curve, 0x8000 - x);
    int64_t g = y * d->ctl[MULTICTL_GAIN];
    // Gain 256 is unity and 1024 is four times. Anything above 0x8000FF saturates, so g never
    // exceeds 0x8000; for example, y = 0x4000 with gain 512 gives 0x8000.
    g = g > 0x8000FF ? 0x8000 : g / 256;
    int64_t v;
    int32_t q = d->ctl[MULTICTL_QUANTIZATION];
    // Quantization above 0x7FFF (the default 32768) maps linearly. Otherwise g is truncated to one
    // of q-1 steps.
    if (q > 0x7FFF) {
        v = lo + g * (hi - lo) / 0x8000;
    } else {
        // Example: q = 3 gives levels 2 and s = 16384. g = 20000 truncates to 1, so f = 0.5 and
        // the output is halfway between min and max. A q of 2 or less gives a single level, so f
        // is 0 or 1 only.
        double levels = q - 1 > 0 ? (double)(q - 1) : 1.0;
        double s = 32768.0 / levels;
        double f = std::trunc((double)g / s) * (s / 32768.0);
        v = lo + (int64_t)(std::min(f, 1.0) * (double)(hi - lo));
    }
    // OUT offset is centred at 0x4000, so the default adds nothing; the sum is clamped to
    // 0..0x8000.
    return (int32_t)std::clamp<int64_t>(v + d->ctl[MULTICTL_OUT_OFFSET] - 0x4000, 0, 0x8000);
}

// x through every row with a target, at frame t.
static void multictl_send(uint32_t mod, int32_t x, int32_t t, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    multictl_data* d = (multictl_data*)m->data;
    // There are no rows before setup-finished or after close.
    if (!d->rows) return;
    const uint16_t* curve = multictl_get_curve(mod, net);
    // Only slots that exist both as output links and as rows are visited.
    int32_t slots = std::min(MULTICTL_ROWS, m->output_links_num);
    for (int32_t i = 0; i < slots; i++) {
        const multictl_row* row = &d->rows[i];
        int32_t r = module_output_target(mod, i, net);
        // A row is skipped unless its slot has a target and its ctl is 1..255. The stored number
        // is one-based, so ctl 5 addresses controller 4.
        if (r < 0 || row->ctl < 1 || row->ctl > 255) continue;
        // The command is written on every send so the shared event always carries it.
        d->evt.command = MSYNTH_CMD_SET_GLOBAL_CTL;
        d->evt.offset = t;
        d->evt.ctl.num = (uint16_t)(row->ctl - 1);
        d->evt.ctl.val = (uint16_t)multictl_row_value(d, row, curve, x);
        module_send_ctl((uint32_t)r, &d->evt, net);
    }
}

static int64_t multictl_set_ctl(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    multictl_data* d = (multictl_data*)m->data;
    // A silenced module ignores the event and returns 0.
    if (module_silenced(m)) return 0;
    // Controllers 0..3 are stored through msynth_set_ctl.
    if (evt->ctl.num <= MULTICTL_OUT_OFFSET) {
        msynth_set_ctl(m, evt);
        // With Response at 1000 the new value goes out at once at the event's frame offset.
        // smoothed follows it so a later drop of Response starts gliding from here.
        if (d->ctl[MULTICTL_RESPONSE] > 999) {
            d->smoothed = (float)d->ctl[MULTICTL_VALUE];
            multictl_send(mod, d->ctl[MULTICTL_VALUE], evt->offset, net);
        }
        return 1;
    }
    // Response and Sample rate return 0 here. A Sample rate change only bumps rate_changes, and
    // the next render recomputes step from the controller's value at that time.
    if (evt->ctl.num == MULTICTL_SAMPLE_RATE) d->rate_changes++;
    return 0;
}

static int64_t multictl_render(uint32_t mod, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    multictl_data* d = (multictl_data*)m->data;
    // This comes before the silence check so a rate change made while silenced is not lost.
    if (d->rate_changes) {
        d->step = control_step(d->ctl[MULTICTL_SAMPLE_RATE], net);
        d->rate_changes = 0;
    }
    if (module_silenced(m)) return MSYNTH_RENDER_NOTHING;
    if (d->ctl[MULTICTL_RESPONSE] >= 1000) {
        // In immediate mode nothing glides; the marker is set from the Value control's max field,
        // when that control exists.
        if (m->ctls_num > MULTICTL_VALUE) show_value(m, m->ctls[MULTICTL_VALUE].max);
        return MSYNTH_RENDER_NOTHING;
    }
    // k = (Response/1000)², with Response clamped to at least 1. For example, 500 gives k = 0.25,
    // so each control step covers a quarter of the remaining distance; Response 1 gives 0.000001.
    float r = (float)std::max(d->ctl[MULTICTL_RESPONSE], 1) * 0.001f;
    float k = r * r;
    int32_t offset = m->render_offset, frames = m->render_frames;
    int32_t last = (int32_t)d->smoothed;
    int32_t done = 0;
    while (done < frames) {
        // pos counts 1/256 frames since the last step, and n is the number of whole frames until
        // the next one, capped to what is left of the block. Example with step 75264 and a
        // 128-frame block from pos 0: n = 128, pos becomes 32768, and no step happens in this
        // block.
        int64_t left = (int64_t)d->step - d->pos;
        int32_t n = (int32_t)std::clamp<int64_t>((left + 255) / 256, 0, frames - done);
        done += n;
        d->pos += n * 256;
        if (d->pos < d->step) continue;
        d->smoothed = d->smoothed * (1.0f - k) + (float)d->ctl[MULTICTL_VALUE] * k;
        // The modulo keeps the overshoot so steps stay evenly spaced. With step 1, pos is always 0
        // here and one step happens per frame.
        d->pos %= d->step;
        int32_t whole = (int32_t)d->smoothed;
        // Only a change of the whole part is sent. Its time is the last frame consumed so far.
        if (whole == last) continue;
        multictl_send(mod, whole, done > 0 ? offset + done - 1 : offset, net);
        last = whole;
    }
    // The marker shows the last whole value, whether or not it was sent in this block.
    show_value(&net->mods[mod], last);
    return MSYNTH_RENDER_NOTHING;
}

static int64_t multictl_clean(uint32_t mod, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    multictl_data* d = (multictl_data*)m->data;
    // After a clean, the output stands at Value with no glide pending; nothing is sent.
    d->pos = 0;
    d->smoothed = (float)d->ctl[MULTICTL_VALUE];
    if (m->ctls_num > MULTICTL_VALUE) show_value(m, m->ctls[MULTICTL_VALUE].max);
    return 1;
}

// Links change on the main thread, also while the module is being removed: after
// MSYNTH_CMD_CLOSE the private data and the panel are gone and nothing is touched.
static int64_t multictl_links_changed(uint32_t mod, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod, net);
    if (!m || !m->data) return 0;
    if (m->gui_window && m->gui_window->data) ((multictl_gui_data*)m->gui_window->data)->relayout = 1;
    // The counter is bumped through atomic_ref, relaxed, and wraps as a uint16_t.
    std::atomic_ref<uint16_t>(m->ctls_set_counter).fetch_add(1, std::memory_order_relaxed);
    return 1;
}

static int64_t multictl_close(uint32_t mod, msynth_net* net) {
    multictl_data* d = data_of(mod, net);
    // Clearing rows first stops sends; the panel goes next, and its gui data is no longer reached
    // from here.
    d->rows = nullptr;
    module_panel_remove(mod, d->wm, net);
    d->wm = nullptr;
    return 1;
}

// Curve 0 between the chunk and the caller's floats 0..1.
static int64_t multictl_curve_io(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    uint16_t* c = multictl_get_curve(mod, net);
    // Only curve id 0 exists; a missing chunk or value buffer answers 0.
    if (evt->id != 0 || !c || !evt->values) return 0;
    int32_t n = evt->offset;
    // evt->offset is the point count; a count of 0 or less, or one above the table size, means all
    // points. The count used is returned.
    if (n <= 0 || n > MULTICTL_CURVE_POINTS) n = MULTICTL_CURVE_POINTS;
    for (int32_t j = 0; j < n; j++) {
        // Reading divides by 32768, so 0x8000 reads as 1.0. Writing scales back and clips to
        // 0..32768, so 0.5 is stored as 16384.
        if (evt->command == MSYNTH_CMD_READ_CURVE) evt->values[j] = (float)c[j] / 32768.0f;
        else c[j] = (uint16_t)module_clip_to_int(evt->values[j] * 32768.0f, 0, 32768);
    }
    return n;
}

int64_t msynth_multictl(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE:        return sizeof(multictl_data);
    case MSYNTH_CMD_GET_INFO:
        // The info text's pointer is returned as the result.
        return (int64_t)module_info_text(
            "With MultiCtl module you can control multiple controllers at once.",
            "С помощью модуля MultiCtl можно управлять несколькими контроллерами одновременно.");
    case MSYNTH_CMD_INIT:                 return multictl_init(mod, net);
    case MSYNTH_CMD_SETUP_FINISHED:       return multictl_setup_finished(mod, net);
    case MSYNTH_CMD_CLEAN:                return multictl_clean(mod, net);
    case MSYNTH_CMD_RENDER:               return multictl_render(mod, net);
    case MSYNTH_CMD_SET_LOCAL_CTL:
    case MSYNTH_CMD_SET_GLOBAL_CTL:       return multictl_set_ctl(mod, evt, net);
    case MSYNTH_CMD_OUTPUT_LINKS_CHANGED: return multictl_links_changed(mod, net);
    case MSYNTH_CMD_CLOSE:                return multictl_close(mod, net);
    case MSYNTH_CMD_READ_CURVE:
    case MSYNTH_CMD_WRITE_CURVE:          return multictl_curve_io(mod, evt, net);
    // All other commands get the shared type answer for slot 34.
    default:                              return msynth_type_answer(TYPE_SLOT, evt);
    }
}

// [SECTION] Panel commands

void multictl_curve_stroke(uint32_t mod_num, int a_point, int a_value, int point, int value,
                           msynth_net* net) {
    uint16_t* c = multictl_get_curve(mod_num, net);
    if (!c) return;
    // Point indices and values are clamped before drawing the line between the two points. The
    // change is counted so the curve is saved with the module.
    auto p = [](int j) { return std::clamp(j, 0, MULTICTL_CURVE_POINTS - 1); };
    auto v = [](int x) { return std::clamp(x, 0, 0x8000); };
    module_curve_line(c, p(a_point), v(a_value), p(point), v(value));
    msynth_count_change((int32_t)mod_num, net);
}

void multictl_curve_reset(uint32_t mod_num, msynth_net* net) {
    uint16_t* c = multictl_get_curve(mod_num, net);
    if (!c) return;
    linear_curve(c);
    msynth_count_change((int32_t)mod_num, net);
}

void multictl_curve_smooth(uint32_t mod_num, msynth_net* net) {
    uint16_t* c = multictl_get_curve(mod_num, net);
    if (!c) return;
    module_curve_smooth(c, MULTICTL_CURVE_POINTS);
    msynth_count_change((int32_t)mod_num, net);
}

int multictl_curve_load(uint32_t mod_num, const char* path, msynth_net* net) {
    uint16_t* c = multictl_get_curve(mod_num, net);
    // A missing chunk reports -1, and only a successful load (0) counts as a change.
    int r = c ? module_curve_load(path, c, MULTICTL_CURVE_SIZE) : -1;
    if (r == 0) msynth_count_change((int32_t)mod_num, net);
    return r;
}

int multictl_curve_save(uint32_t mod_num, const char* path, msynth_net* net) {
    const uint16_t* c = multictl_get_curve(mod_num, net);
    return c ? module_curve_save(path, c, MULTICTL_CURVE_SIZE) : -1;
}

// [SECTION] Panel

enum { SLIDER_MIN, SLIDER_MAX, SLIDER_CTL };

// The top holds two text lines: the header and the first row's line. Each group then takes one
// text line, a slider and a space. The row line is drawn at group_y - text_ysize.
static int group_y(int k, window_manager* wm) {
    int line = wm->text_ysize;
    return 2 * line + wm->ui_space + k * (line + wm->slider_ysize + wm->ui_space);
}

static multictl_row* panel_rows(const multictl_gui_data* g) {
    // Null until init has filled data and mod_num, and again after close clears rows.
    return g->data && g->mod_num >= 0 ? g->data->rows : nullptr;
}

// The module in output link slot i, or -1.
static int32_t link_target(const multictl_gui_data* g, int i) {
    msynth_module* m = msynth_get_module((uint32_t)g->mod_num, g->net);
    if (!m || i >= m->output_links_num) return -1;
    int32_t t = m->output_links[i];
    // A slot holding a module number that no longer resolves counts as empty.
    return t >= 0 && msynth_get_module((uint32_t)t, g->net) ? t : -1;
}

// Binds the slider groups to the rows of the existing links and places the buttons below.
static void multictl_relayout(multictl_gui_data* g, window_manager* wm) {
    // Group h shows row group_row[h], so the groups stay packed even when slots in between are
    // empty.
    g->relayout = 0;
    multictl_row* rows = panel_rows(g);
    int h = 0;
    for (int i = 0; i < MULTICTL_ROWS && rows; i++) {
        if (link_target(g, i) < 0) continue;
        g->group_row[h] = (uint8_t)i;
        const multictl_row& r = rows[i];
        const int32_t values[3] = {r.min, r.max, r.ctl};
        for (int k = 0; k < 3; k++) {
            wm_window* s = g->sliders[h][k];
            if (!s) continue;
            bool ctl = k == SLIDER_CTL;
            // min and max are clamped to 0..32768 and ctl to 0..255 before being shown.
            scrollbar_set_parameters(s, std::clamp(values[k], 0, ctl ? 255 : 32768), ctl ? 255 : 32768, 1, 1, wm);
            scrollbar_set_normal_value(s, ctl ? 255 : 32768, wm);
            if (ctl) scrollbar_set_hex_mode(s, 2, wm);  // decimal and hex of the value
            clear_window_hidden(s);
        }
        h++;
    }
    int shown = h;
    for (; h < MULTICTL_ROWS; h++) {
        // 255 marks an unbound group, which the slider handler ignores.
        g->group_row[h] = 255;
        for (wm_window* s : g->sliders[h])
            if (s) set_window_hidden(s);
    }
    // The buttons go below the last shown group, or to the top when none is shown. The module's
    // gui height leaves four control sizes for the buttons and the curve.
    int y = shown ? group_y(shown - 1, wm) + wm->slider_ysize + wm->ui_space : 0;
    for (wm_window* b : {g->reset, g->smooth, g->load, g->save})
        if (b) b->y = (int16_t)y;
    if (msynth_module* m = msynth_get_module((uint32_t)g->mod_num, g->net)) m->gui_height = y + 4 * wm->control_size;
    recalc_regions(wm);
}

int multictl_slider_handler(void* user_data, wm_window* slider, window_manager* wm) {
    multictl_gui_data* g = (multictl_gui_data*)user_data;
    multictl_row* rows = g ? panel_rows(g) : nullptr;
    if (!rows) return 0;
    for (int h = 0; h < MULTICTL_ROWS; h++)
        for (int k = 0; k < 3; k++) {
            if (g->sliders[h][k] != slider) continue;
            // A slider of an unbound group writes nothing.
            if (g->group_row[h] >= MULTICTL_ROWS) return 0;
            multictl_row& r = rows[g->group_row[h]];
            // Slider column k selects min, max or ctl of the row bound to the group.
            int32_t* field = k == SLIDER_MIN ? &r.min : k == SLIDER_MAX ? &r.max : &r.ctl;
            module_panel_write(*field, (int32_t)scrollbar_get_value(slider));
            msynth_count_change(g->mod_num, g->net);  // the rows are saved with the module
            draw_window(g->win, wm);
            return 0;
        }
    return 0;
}

int multictl_reset_handler(void* user_data, wm_window*, window_manager* wm) {
    multictl_gui_data* g = (multictl_gui_data*)user_data;
    if (!g || g->mod_num < 0) return 0;
    multictl_curve_reset((uint32_t)g->mod_num, g->net);
    draw_window(g->win, wm);
    return 0;
}

int multictl_smooth_handler(void* user_data, wm_window*, window_manager* wm) {
    multictl_gui_data* g = (multictl_gui_data*)user_data;
    if (!g || g->mod_num < 0) return 0;
    multictl_curve_smooth((uint32_t)g->mod_num, g->net);
    draw_window(g->win, wm);
    return 0;
}

// Load (save = false) or Save through the file dialog; goes on only while the panel and the
// module remain, and reports a file that cannot be read or written.
static int curve_file(multictl_gui_data* g, bool save, window_manager* wm) {
    if (!g || g->mod_num < 0) return 0;
    char title[128];
    snprintf(title, sizeof(title), "%s (%d x 16bit unsigned int)", msynth_get_text(save ? 177 : 176),
             MULTICTL_CURVE_POINTS);
    // The reference is taken before the dialog so that whether the panel and module still exist
    // can be checked after it returns. The module number and net are then taken from kept, not
    // from g.
    module_panel_ref kept = module_panel_keep(g->win, (uint32_t)g->mod_num, g->net);
    const char* path = save ? fdialog(title, "curve16bit", ".brenix_savesample", nullptr, 0, wm)
                            : fdialog(title, nullptr, ".brenix_opensample", nullptr, FDIALOG_FLAG_MUST_EXIST, wm);
    if (!path || !module_panel_kept(&kept)) return 0;
    int r = save ? multictl_curve_save(kept.mod_num, path, kept.net) : multictl_curve_load(kept.mod_num, path, kept.net);
    // Strings 438 and 437 report a failed save and a failed load.
    if (r != 0) edialog(brenix_get_string(save ? 438 : 437), path, wm);
    if (module_panel_kept(&kept)) draw_window(kept.win, wm);
    return 0;
}

int multictl_load_handler(void* user_data, wm_window*, window_manager* wm) {
    return curve_file((multictl_gui_data*)user_data, false, wm);
}
int multictl_save_handler(void* user_data, wm_window*, window_manager* wm) {
    return curve_file((multictl_gui_data*)user_data, true, wm);
}

static int multictl_gui_create(wm_window* win, multictl_gui_data* g, window_manager* wm) {
    g->win = win;
    g->net = (msynth_net*)win->host;
    g->mod_num = -1;
    const char* captions[3] = {brenix_get_string(65), brenix_get_string(66), brenix_get_string(252)};
    for (int h = 0; h < MULTICTL_ROWS; h++) {
        g->group_row[h] = 255;
        for (int k = 0; k < 3; k++) {
            // The expanded flag is set before every slider is created.
            wm->opt_scrollbar_flags |= SCROLLBAR_FLAG_EXPANDED;
            wm_window* s = new_window(captions[k], 0, group_y(h, wm), 1, wm->slider_ysize, wm->scroll_color, win,
                                      scrollbar_handler, wm);
            g->sliders[h][k] = s;
            if (!s) continue;
            scrollbar_set_name(s, captions[k], wm);
            // The three sliders of a group split the width at 0-33, 33-66 and 66-100 percent; the
            // second and third start ui_space further right.
            static constexpr int starts[3] = {0, 33, 66}, ends[3] = {33, 66, 100};
            if (k == 0) set_window_controller(s, 0, wm, 0, WCTL_END);
            else set_window_controller(s, 0, wm, WCTL_PERCENT, starts[k], WCTL_ADD, wm->ui_space, WCTL_END);
            set_window_controller(s, 2, wm, WCTL_PERCENT, ends[k], WCTL_END);
            set_action_handler(s, multictl_slider_handler, g, wm);
            // Every group starts hidden until the first relayout binds it.
            set_window_hidden(s);
        }
    }
    const module_panel_button buttons[4] = {
        {wm_get_string(9), multictl_reset_handler, &g->reset, false},
        {msynth_get_text(42), multictl_smooth_handler, &g->smooth, true},
        {wm_get_string(11), multictl_load_handler, &g->load, false},
        {wm_get_string(12), multictl_save_handler, &g->save, false},
    };
    module_panel_button_row(win, buttons, 4, g, wm);
    // Binding happens on the first draw, once init has filled the module data.
    g->relayout = 1;
    return 1;
}

// The text line of row i above its slider group: "NN.name", and with a target its
// controller, what it gets for the present "Value" and the row's range.
static void draw_row_line(const multictl_gui_data* g, int i, int32_t target, int y, window_manager* wm) {
    const multictl_data* d = g->data;
    const multictl_row& r = d->rows[i];
    msynth_module* t = &g->net->mods[target];
    int32_t c = module_panel_read(r.ctl), lo = module_panel_read(r.min), hi = module_panel_read(r.max);
    char text[MSYNTH_NAME_LEN * 2 + 64];
    int n = snprintf(text, sizeof(text), "%02X.%s", (unsigned)target, t->name);
    // The line is computed from a copy of the row, read through module_panel_read, with the
    // present Value.
    multictl_row row = {lo, hi, c, {}};
    int32_t v = multictl_row_value(d, &row, multictl_get_curve((uint32_t)g->mod_num, g->net),
                                   module_panel_read(d->ctl[MULTICTL_VALUE]));
    bool range = false;
    if (c >= 1 && (uint32_t)c <= t->ctls_num) {
        const msynth_ctl& k = t->ctls[c - 1];
        // Direct controls show v clamped to their range. Scaled controls map 0..32768 onto
        // min..max. Both add the show offset.
        int32_t shown = k.type == MSYNTH_CTL_DIRECT ? std::clamp(v, k.min, k.max) + k.show_offset
                                                    : k.min + k.show_offset + (int32_t)((int64_t)v * (k.max - k.min) / 32768);
        snprintf(text + n, sizeof(text) - (size_t)n, ".%s = %d / ", k.name ? k.name : "", shown);
        range = true;
    } else if (c > 127) {
        int cc = c - 128;
        int32_t shown = cc >= 32 ? (v * 128) >> 15 : (v * 0x4000) >> 15;
        snprintf(text + n, sizeof(text) - (size_t)n, ".MIDI %d = %d / ", cc, shown);
        range = true;
    }
    draw_string(text, 0, y, wm);
    if (range)
        module_draw_out_ctl_info(target, g->net, c, lo, hi, module_panel_read(d->ctl[MULTICTL_OUT_OFFSET]) - 0x4000,
                                 font_string_width(text, g->win->font, wm), y, MODULE_OUT_CTL_COMPACT, g->win);
}

static int multictl_gui_draw(wm_window* win, multictl_gui_data* g, window_manager* wm) {
    if (!panel_rows(g)) return 0;
    // Relayout runs before drawing so the lines and the groups agree.
    if (g->relayout) multictl_relayout(g, wm);
    wbd_lock(win);
    draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
    wm->draw_color = wm->color3;
    int h = 0;
    for (int i = 0; i < MULTICTL_ROWS; i++) {
        int32_t t = link_target(g, i);
        if (t < 0) continue;
        wm->draw_color = wm->color3;
        draw_row_line(g, i, t, group_y(h, wm) - wm->text_ysize, wm);
        h++;
    }
    wm->draw_color = wm->color3;
    if (h) draw_string(msynth_get_text(82), 0, 0, wm);
    int m = wm->control_size, w = win->xsize;
    g->curve_top = (g->reset ? g->reset->y : 0) + wm->button_ysize + wm->ui_space;
    // The curve area starts below the buttons and is at most six control sizes high.
    g->curve_height = std::min(6 * m, win->ysize - g->curve_top);
    const uint16_t* c = multictl_get_curve((uint32_t)g->mod_num, g->net);
    int H = g->curve_height, top = g->curve_top, bottom = top + H;
    if (c && H > 0 && w > m) {
        uint32_t col = widget_mix(win->color, wm->color3, 150);
        for (int j = 0; j < MULTICTL_CURVE_POINTS; j++) {
            // Each point is a bar between margins of m/2. The first bar extends to the left edge
            // and the last one by m to the right edge.
            int x1 = j ? m / 2 + (int)((int64_t)j * (w - m) / MULTICTL_CURVE_POINTS) : 0;
            int x2 = m / 2 + (int)((int64_t)(j + 1) * (w - m) / MULTICTL_CURVE_POINTS);
            if (j == MULTICTL_CURVE_POINTS - 1) x2 += m;
            int hj = (int)((int64_t)module_panel_read(c[j]) * H / 32768);
            draw_frect(x1, bottom - hj, x2 - x1, hj, col, wm);
        }
        module_draw_curve_grid(m / 2, top, w - m, H, win);
        draw_string(msynth_get_text(80), 0, top, wm);
        draw_string(msynth_get_text(81), 0, top + wm->text_ysize, wm);
    }
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

// One pointer position of a curve stroke (panel pixels); nothing while the area or the
// width beyond the margins is empty.
static void multictl_stroke(multictl_gui_data* g, int x, int y, int width, int m, bool press) {
    // x maps to a point across the width between the margins, and y maps to a value with the
    // area's top at 32768. Example: H = 100 and y at 25 below the top gives 75*32768/100 = 24576.
    int H = g->curve_height, w = width - m;
    if (H <= 0 || w <= 0) return;
    int j = std::clamp((int)((int64_t)(x - m / 2) * MULTICTL_CURVE_POINTS / w), 0, MULTICTL_CURVE_POINTS - 1);
    int v = std::clamp((int)((int64_t)(H - (y - g->curve_top)) * 32768 / H), 0, 32768);
    // A press, or a move within one point, sets a single point. Other moves draw a line from the
    // previous point so fast strokes leave no gaps.
    if (press || j == g->last_point) multictl_curve_stroke((uint32_t)g->mod_num, j, v, j, v, g->net);
    else multictl_curve_stroke((uint32_t)g->mod_num, g->last_point, g->last_value, j, v, g->net);
    g->last_point = j;
    g->last_value = v;
}

static int multictl_gui_pointer(wm_event* evt, wm_window* win, multictl_gui_data* g, window_manager* wm) {
    int x = evt->x - win->screen_x, y = evt->y - win->screen_y, m = wm->control_size;
    switch (evt->type) {
    case WM_EVT_MOUSE_DOWN:
        // Strokes start only with the left button, inside the curve area, and once rows exist.
        if (evt->key != MOUSE_BUTTON_LEFT || !panel_rows(g) || y < g->curve_top || y >= g->curve_top + g->curve_height)
            return 1;
        g->drawing = 1;
        multictl_stroke(g, x, y, win->xsize, m, true);
        draw_window(win, wm);
        return 1;
    case WM_EVT_MOUSE_MOVE:
        if (!g->drawing) return 1;
        multictl_stroke(g, x, y, win->xsize, m, false);
        draw_window(win, wm);
        return 1;
    case WM_EVT_MOUSE_UP: g->drawing = 0; return 1;
    default: return module_panel_pointer_event(evt) ? 1 : 0;
    }
}

int multictl_gui_handler(wm_event* evt, window_manager* wm) {
    // The data size is answered before any gui data exists.
    if (evt->type == WM_EVT_GET_DATA_SIZE) return (int)sizeof(multictl_gui_data);
    wm_window* win = evt->window;
    multictl_gui_data* g = win ? (multictl_gui_data*)win->data : nullptr;
    if (!g) return widget_no_data(evt, wm);
    switch (evt->type) {
    case WM_EVT_AFTER_CREATE: return multictl_gui_create(win, g, wm);
    case WM_EVT_DRAW:         return multictl_gui_draw(win, g, wm);
    case WM_EVT_BEFORE_CLOSE: return 1;
    default:                  return multictl_gui_pointer(evt, win, g, wm);
    }
}
