// modules/control/multictl.cpp: MultiCtl. A change of controllers 0..3 sends "Value" through every
// row at once (Response 1000), or the render smooths towards it one control step at a time
// and sends each new whole value. Rows follow the output link slots, not the modules: a new
// link in a slot inherits the slot's row.
// Shared conventions: module_common.h; type answers: msynth/msynth_types.cpp (slot 34).
#include "modules/control/multictl.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "modules/module_common.h"
#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "msynth/msynth_types.h"
#include "wm/wm.h"
#include "wm/wm_window.h"

constexpr uint32_t TYPE_SLOT = 34;

static multictl_data* data_of(uint32_t mod, msynth_net* net) {
    return (multictl_data*)net->mods[mod].data;
}

// Control step in 1/256 frame; 1 when "Sample rate" gives none.
static int32_t control_step(int32_t rate, msynth_net* net) {
    int64_t q = rate > 0 ? (int64_t)net->sample_rate * 256 / rate : 0;
    return q > 0 ? (int32_t)std::min<int64_t>(q, INT32_MAX) : 1;
}

// The slider of "Value" marks where the smoothed output is through its normal value.
static void show_value(msynth_module* m, int32_t v) { module_show_lfo_position(m, MULTICTL_VALUE, v); }

static void linear_curve(uint16_t* c) {
    for (int j = 0; j < MULTICTL_CURVE_POINTS - 1; j++) c[j] = (uint16_t)(j * 128);
    c[MULTICTL_CURVE_POINTS - 1] = 0x8000;
}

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
    msynth_set_ctl_show_offset(mod, MULTICTL_OUT_OFFSET, -16384, net);
    d = data_of(mod, net);
    memset(&d->evt, 0, sizeof(d->evt));
    d->evt.command = MSYNTH_CMD_SET_GLOBAL_CTL;
    d->rows = nullptr;
    d->pos = 0;
    d->step = control_step(d->ctl[MULTICTL_SAMPLE_RATE], net);
    d->smoothed = (float)d->ctl[MULTICTL_VALUE];
    net->mods[mod].gui_window = module_panel_new(mod, "MultiCtl GUI", multictl_gui_handler, &d->wm, net);
    return 1;
}

static int64_t multictl_setup_finished(uint32_t mod, msynth_net* net) {
    // A chunk of another size from a damaged file is grown (zeros: rows without a target).
    int created = 0;
    auto* rows = (multictl_row*)msynth_get_or_new_chunk(mod, 0, MULTICTL_ROWS_SIZE, &created, 0, net);
    if (rows && created)
        for (int i = 0; i < MULTICTL_ROWS; i++) rows[i].max = 0x8000;
    created = 0;
    auto* curve = (uint16_t*)msynth_get_or_new_chunk(mod, 1, MULTICTL_CURVE_SIZE, &created, 0, net);
    if (curve && created) linear_curve(curve);
    multictl_data* d = data_of(mod, net);
    d->rows = rows;
    d->step = control_step(d->ctl[MULTICTL_SAMPLE_RATE], net);
    d->smoothed = (float)d->ctl[MULTICTL_VALUE];
    return 1;
}

// The curve at x, read between its points.
static int64_t curve_at(const uint16_t* c, int32_t x) {
    if (x > 0x7FFF) return c[MULTICTL_CURVE_POINTS - 1];
    int32_t j = x >> 7, f = x & 127;
    return ((int64_t)c[j] * (128 - f) + (int64_t)c[j + 1] * f) >> 7;
}

int32_t multictl_row_value(const multictl_data* d, const multictl_row* row, const uint16_t* curve,
                           int32_t x) {
    x = std::clamp<int32_t>(x, 0, 0x8000);
    int64_t lo = row->min, hi = row->max;
    int64_t y = x;
    if (curve) y = lo < hi ? curve_at(curve, x) : 0x8000 - curve_at(curve, 0x8000 - x);
    int64_t g = y * d->ctl[MULTICTL_GAIN];
    g = g > 0x8000FF ? 0x8000 : g / 256;
    int64_t v;
    int32_t q = d->ctl[MULTICTL_QUANTIZATION];
    if (q > 0x7FFF) {
        v = lo + g * (hi - lo) / 0x8000;
    } else {
        double levels = q - 1 > 0 ? (double)(q - 1) : 1.0;
        double s = 32768.0 / levels;
        double f = std::trunc((double)g / s) * (s / 32768.0);
        v = lo + (int64_t)(std::min(f, 1.0) * (double)(hi - lo));
    }
    return (int32_t)std::clamp<int64_t>(v + d->ctl[MULTICTL_OUT_OFFSET] - 0x4000, 0, 0x8000);
}

// x through every row with a target, at frame t.
static void multictl_send(uint32_t mod, int32_t x, int32_t t, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    multictl_data* d = (multictl_data*)m->data;
    if (!d->rows) return;
    const uint16_t* curve = multictl_get_curve(mod, net);
    int32_t slots = std::min(MULTICTL_ROWS, m->output_links_num);
    for (int32_t i = 0; i < slots; i++) {
        const multictl_row* row = &d->rows[i];
        int32_t r = module_output_target(mod, i, net);
        if (r < 0 || row->ctl < 1 || row->ctl > 255) continue;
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
    if (module_silenced(m)) return 0;
    if (evt->ctl.num <= MULTICTL_OUT_OFFSET) {
        msynth_set_ctl(m, evt);
        if (d->ctl[MULTICTL_RESPONSE] > 999) {
            d->smoothed = (float)d->ctl[MULTICTL_VALUE];
            multictl_send(mod, d->ctl[MULTICTL_VALUE], evt->offset, net);
        }
        return 1;
    }
    if (evt->ctl.num == MULTICTL_SAMPLE_RATE) d->rate_changes++;
    return 0;
}

static int64_t multictl_render(uint32_t mod, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    multictl_data* d = (multictl_data*)m->data;
    if (d->rate_changes) {
        d->step = control_step(d->ctl[MULTICTL_SAMPLE_RATE], net);
        d->rate_changes = 0;
    }
    if (module_silenced(m)) return MSYNTH_RENDER_NOTHING;
    if (d->ctl[MULTICTL_RESPONSE] >= 1000) {
        if (m->ctls_num > MULTICTL_VALUE) show_value(m, m->ctls[MULTICTL_VALUE].max);
        return MSYNTH_RENDER_NOTHING;
    }
    float r = (float)std::max(d->ctl[MULTICTL_RESPONSE], 1) * 0.001f;
    float k = r * r;
    int32_t offset = m->render_offset, frames = m->render_frames;
    int32_t last = (int32_t)d->smoothed;
    int32_t done = 0;
    while (done < frames) {
        int64_t left = (int64_t)d->step - d->pos;
        int32_t n = (int32_t)std::clamp<int64_t>((left + 255) / 256, 0, frames - done);
        done += n;
        d->pos += n * 256;
        if (d->pos < d->step) continue;
        d->smoothed = d->smoothed * (1.0f - k) + (float)d->ctl[MULTICTL_VALUE] * k;
        d->pos %= d->step;
        int32_t whole = (int32_t)d->smoothed;
        if (whole == last) continue;
        multictl_send(mod, whole, done > 0 ? offset + done - 1 : offset, net);
        last = whole;
    }
    show_value(&net->mods[mod], last);
    return MSYNTH_RENDER_NOTHING;
}

static int64_t multictl_clean(uint32_t mod, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    multictl_data* d = (multictl_data*)m->data;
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
    std::atomic_ref<uint16_t>(m->ctls_set_counter).fetch_add(1, std::memory_order_relaxed);
    return 1;
}

static int64_t multictl_close(uint32_t mod, msynth_net* net) {
    multictl_data* d = data_of(mod, net);
    d->rows = nullptr;
    module_panel_remove(mod, d->wm, net);
    d->wm = nullptr;
    return 1;
}

// Curve 0 between the chunk and the caller's floats 0..1.
static int64_t multictl_curve_io(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    uint16_t* c = multictl_get_curve(mod, net);
    if (evt->id != 0 || !c || !evt->values) return 0;
    int32_t n = evt->offset;
    if (n <= 0 || n > MULTICTL_CURVE_POINTS) n = MULTICTL_CURVE_POINTS;
    for (int32_t j = 0; j < n; j++) {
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
    default:                              return msynth_type_answer(TYPE_SLOT, evt);
    }
}

// [SECTION] Panel commands

void multictl_curve_stroke(uint32_t mod_num, int a_point, int a_value, int point, int value,
                           msynth_net* net) {
    uint16_t* c = multictl_get_curve(mod_num, net);
    if (!c) return;
    auto p = [](int j) { return std::clamp(j, 0, MULTICTL_CURVE_POINTS - 1); };
    auto v = [](int x) { return std::clamp(x, 0, 0x8000); };
    module_curve_line(c, p(a_point), v(a_value), p(point), v(value));
}

void multictl_curve_reset(uint32_t mod_num, msynth_net* net) {
    uint16_t* c = multictl_get_curve(mod_num, net);
    if (c) linear_curve(c);
}

void multictl_curve_smooth(uint32_t mod_num, msynth_net* net) {
    uint16_t* c = multictl_get_curve(mod_num, net);
    if (c) module_curve_smooth(c, MULTICTL_CURVE_POINTS);
}

int multictl_curve_load(uint32_t mod_num, const char* path, msynth_net* net) {
    uint16_t* c = multictl_get_curve(mod_num, net);
    return c ? module_curve_load(path, c, MULTICTL_CURVE_SIZE) : -1;
}

int multictl_curve_save(uint32_t mod_num, const char* path, msynth_net* net) {
    const uint16_t* c = multictl_get_curve(mod_num, net);
    return c ? module_curve_save(path, c, MULTICTL_CURVE_SIZE) : -1;
}

// Until windows exist the panel only sizes its data and keeps pointer and touch events to
// itself; its sliders, curve drawing and buttons come with the widgets.
int multictl_gui_handler(wm_event* evt, window_manager*) {
    if (evt->type == WM_EVT_GET_DATA_SIZE) return (int)sizeof(multictl_gui_data);
    return module_panel_pointer_event(evt) ? 1 : 0;
}
