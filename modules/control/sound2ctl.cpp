// modules/control/sound2ctl.cpp: Sound2Ctl. The render walks its range period by period (the period
// is sample rate / "Sample rate" frames in 1/256 frame); at each period end the level becomes
// a value, is sent to the first linked module at the period's last frame and, while the song
// records with "Record values" on, goes into the record ring. Periods run across blocks.
// Shared conventions: module_common.h; type answers: msynth/msynth_types.cpp (slot 37).
#include "modules/control/sound2ctl.h"

#include <algorithm>

#include "engine/brenix_record.h"
#include "engine/brenix_render.h"
#include "modules/module_common.h"
#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "msynth/msynth_types.h"
#include "app/brenix_main.h"
#include "engine/brenix_engine.h"
#include "widgets/button.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

constexpr uint32_t TYPE_SLOT = 37;

static sound2ctl_data* data_of(uint32_t mod, msynth_net* net) {
    return (sound2ctl_data*)net->mods[mod].data;
}

static void reset_period(sound2ctl_data* d) {
    d->pos = 0;
    d->acc = 0.0f;
    d->count = 0;
    d->first = 1;
    d->first_value = 1;
}

static int64_t sound2ctl_init(uint32_t mod, msynth_net* net) {
    sound2ctl_data* d = data_of(mod, net);
    const module_ctl_row rows[SOUND2CTL_CTLS] = {
        {249, msynth_get_text(35), 1, 32768, 50, MSYNTH_CTL_SCALED, 50, 0},  // Sample rate
        {59, msynth_get_text(2), 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 0},          // Channels
        {86, msynth_get_text(0), 0, 1, 1, MSYNTH_CTL_DIRECT, 1, 0},          // Absolute
        {77, "", 0, 1024, 256, MSYNTH_CTL_SCALED, 256, 0},                   // Gain
        {42, "", 0, 256, 128, MSYNTH_CTL_SCALED, 256, 0},                    // Smooth
        {53, "LQ;HQ", 0, 1, 1, MSYNTH_CTL_DIRECT, 1, 0},                     // Mode
        {300, "", 0, 32768, 0, MSYNTH_CTL_SCALED, 32768, 1},                 // OUT min
        {301, "", 0, 32768, 32768, MSYNTH_CTL_SCALED, 32768, 1},             // OUT max
        {303, "", 0, 255, 0, MSYNTH_CTL_DIRECT, 255, 1},                     // OUT controller
    };
    module_register_ctls(mod, rows, SOUND2CTL_CTLS, d->ctl, net);
    d = data_of(mod, net);
    reset_period(d);
    d->evt.command = MSYNTH_CMD_SET_GLOBAL_CTL;
    wm_window* win = module_panel_new(mod, "Sound2Ctl GUI", sound2ctl_gui_handler, &d->wm, net,
                                      &window_manager::button_color);
    net->mods[mod].gui_window = win;
    if (win && win->data) {
        sound2ctl_gui_data* g = (sound2ctl_gui_data*)win->data;
        g->data = d;
        g->mod_num = (int32_t)mod;
    }
    return 1;
}

static int64_t sound2ctl_setup_finished(uint32_t mod, msynth_net* net) {
    // A chunk of another size from a damaged file is grown, so the byte is always there.
    data_of(mod, net)->opt =
        (uint8_t*)msynth_get_or_new_chunk(mod, 0, SOUND2CTL_OPTIONS_SIZE, nullptr, 0, net);
    return 1;
}

// Channel 0 over [o, o + n) becomes what is measured: the stereo mean, rectified when
// "Absolute" is on. The input buffers are changed in place, their signal starts kept true.
static void prepare_input(uint32_t mod, int32_t o, int32_t n, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    const sound2ctl_data* d = (const sound2ctl_data*)m->data;
    bool stereo = d->ctl[SOUND2CTL_CHANNELS] != 0;
    if (m->input_num != (stereo ? 2 : 1)) msynth_set_number_of_inputs(stereo ? 2 : 1, mod, net);
    float* x = m->inputs[0];
    float* y = m->inputs[1];
    if (stereo && y) {
        int32_t from = std::max(o, std::min(m->in_start[0], m->in_start[1]));
        for (int32_t i = from; i < o + n; i++) x[i] = (x[i] + y[i]) * 0.5f;
        m->in_start[0] = std::min(m->in_start[0], m->in_start[1]);
    }
    if (d->ctl[SOUND2CTL_ABSOLUTE])
        for (int32_t i = std::max(o, m->in_start[0]); i < o + n; i++) x[i] = x[i] < 0.0f ? -x[i] : x[i];
}

// The value of the period that just ended: scaled, ranged and smoothed.
static int32_t period_value(sound2ctl_data* d) {
    const int32_t* c = d->ctl;
    float a = d->acc;
    if (c[SOUND2CTL_MODE] == SOUND2CTL_HQ) a = d->count > 0 ? a / (float)d->count : 0.0f;
    if (c[SOUND2CTL_GAIN] != 256) a = a * (float)c[SOUND2CTL_GAIN] / 256.0f;
    int64_t v = module_clip_to_int(a * 32768.0f, -32768, 32767);
    if (!c[SOUND2CTL_ABSOLUTE]) v = (v + 0x8000) >> 1;  // silence gives the middle
    int64_t lo = c[SOUND2CTL_OUT_MIN], hi = c[SOUND2CTL_OUT_MAX];
    v = lo + v * (hi - lo) / 32767;
    if (c[SOUND2CTL_SMOOTH]) {
        int64_t k = std::min(c[SOUND2CTL_SMOOTH], 255);
        if (d->first_value) d->first_value = 0;
        else v = (v * (256 - k) + (int64_t)d->prev * k) / 256;
        d->prev = (int32_t)v;
    }
    return (int32_t)std::clamp<int64_t>(v, 0, MSYNTH_CTL_VALUE_MAX);
}

// A record of the value at frame of the block: the line heard then, the controller, the value
// and the receiver.
static void record_value(const sound2ctl_data* d, int32_t frame, int32_t v, int32_t receiver,
                         msynth_net* net) {
    brenix_engine* e = net->host;
    if (!d->opt || !d->opt[0] || !e || !brenix_record_has_room(e)) return;
    uint32_t t = (uint32_t)net->block_time + (uint32_t)((int64_t)frame * 50000 / net->sample_rate);
    int32_t line = (int32_t)brenix_get_snapshot_value(BRENIX_SNAPSHOT_LINE, t, e);
    brenix_record_write_time(BRENIX_REC_PAT_SOUND2CTL, line, 0, e);
    brenix_record_write_byte(BRENIX_REC_SOUND2CTL, e);
    brenix_record_write_varint((uint32_t)(d->ctl[SOUND2CTL_OUT_CTL] - 1), e);
    brenix_record_write_varint((uint32_t)v, e);
    brenix_record_write_varint((uint32_t)receiver, e);
}

// Only the first linked module gets the value.
static void send_value(uint32_t mod, int32_t frame, int32_t v, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    sound2ctl_data* d = (sound2ctl_data*)m->data;
    for (int32_t s = 0; s < m->output_links_num; s++) {
        int32_t r = module_output_target(mod, s, net);
        if (r < 0) continue;
        d->evt.command = MSYNTH_CMD_SET_GLOBAL_CTL;
        d->evt.offset = frame;
        d->evt.ctl.num = (uint16_t)(d->ctl[SOUND2CTL_OUT_CTL] - 1);
        d->evt.ctl.val = (uint16_t)v;
        // A value the target cannot take is not recorded either.
        if (module_send_ctl((uint32_t)r, &d->evt, net)) record_value(d, frame, v, r, net);
        return;
    }
}

static int64_t sound2ctl_render(uint32_t mod, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    sound2ctl_data* d = (sound2ctl_data*)m->data;
    int32_t o = m->render_offset, frames = m->render_frames;
    if (d->ctl[SOUND2CTL_OUT_CTL] == 0 || module_silenced(m) || !m->inputs[0] || frames <= 0)
        return MSYNTH_RENDER_NOTHING;
    prepare_input(mod, o, frames, net);
    const float* x = m->inputs[0];
    bool silent = m->in_start[0] >= o + frames;  // zeros add nothing to the sum
    bool hq = d->ctl[SOUND2CTL_MODE] == SOUND2CTL_HQ;
    int64_t rate = std::max(d->ctl[SOUND2CTL_SAMPLE_RATE], 1);
    int64_t period = std::max<int64_t>((int64_t)net->sample_rate * 256 / rate, 1);
    int32_t i = 0;
    while (i < frames) {
        int64_t left = period - d->pos;
        int32_t n = (int32_t)std::clamp<int64_t>((left + 255) / 256, 0, frames - i);
        if (hq) {
            if (!silent)
                for (int32_t k = o + i; k < o + i + n; k++) d->acc += x[k];
            d->count += n;
        } else if (d->first) {
            d->acc = x[o + i];
        }
        d->pos += n * 256;
        d->first = 0;
        i += n;
        if (d->pos < period) continue;
        send_value(mod, i > 0 ? o + i - 1 : o, period_value(d), net);
        d->pos = (int32_t)(d->pos % period);
        d->acc = 0.0f;
        d->count = 0;
        d->first = 1;
    }
    return MSYNTH_RENDER_NOTHING;
}

int64_t msynth_sound2ctl(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE:  return sizeof(sound2ctl_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text(
            "Sound2Ctl converts the audio signal to the numeric value of any selected controller.\n"
            "Ways to disable this module:\n 1) mute it;\n 2) set OUT Controller to 0.",
            "Sound2Ctl преобразует звуковой сигнал в числовое значение любого выбранного "
            "контроллера.\nКак отключить этот модуль:\n 1) заглушить его (mute);\n 2) установить "
            "OUT Controller в 0.");
    case MSYNTH_CMD_INIT:           return sound2ctl_init(mod, net);
    case MSYNTH_CMD_SETUP_FINISHED: return sound2ctl_setup_finished(mod, net);
    case MSYNTH_CMD_CLEAN:
        reset_period(data_of(mod, net));
        return 1;
    case MSYNTH_CMD_RENDER:         return sound2ctl_render(mod, net);
    case MSYNTH_CMD_CLOSE: {
        sound2ctl_data* d = data_of(mod, net);
        d->opt = nullptr;
        module_panel_remove(mod, d->wm, net);
        d->wm = nullptr;
        return 1;
    }
    default:                        return msynth_type_answer(TYPE_SLOT, evt);
    }
}

// [SECTION] Panel

// The Options menu: "Record values", flipped when chosen.
static int sound2ctl_options_action(void* user_data, wm_window* button, window_manager*) {
    const sound2ctl_gui_data* g = (const sound2ctl_gui_data*)user_data;
    if (!g || !g->data || g->mod_num < 0 || !g->data->opt) return 0;
    opt_menu* menu = opt_menu_new(button);
    if (!menu) return 0;
    opt_menu_add_text_item(menu, 304, module_panel_read(g->data->opt[0]));
    // The popup runs its own event loop: the panel, its data and the module may go meanwhile.
    module_panel_ref kept = module_panel_keep(g->win, (uint32_t)g->mod_num, g->net);
    int32_t chosen = opt_menu_show(menu);
    opt_menu_remove(menu);
    if (chosen != 0 || !module_panel_kept(&kept)) return 0;
    uint8_t* o = ((sound2ctl_data*)kept.data)->opt;
    if (!o) return 0;
    // The render reads the byte: one store.
    module_panel_write(o[0], (uint8_t)(module_panel_read(o[0]) ? 0 : 1));
    msynth_count_change((int32_t)kept.mod_num, kept.net);  // the option is saved with the module
    draw_window(kept.win, kept.win->wm);
    return 0;
}

static int sound2ctl_gui_create(wm_window* win, sound2ctl_gui_data* g, window_manager* wm) {
    g->win = win;
    g->net = (msynth_net*)win->host;
    g->mod_num = -1;
    brenix_engine* host = g->net ? g->net->host : nullptr;
    set_button_icon(0, host ? host->win : nullptr);
    wm->opt_button_flags = BUTTON_FLAG_NO_FRAME;
    int m = wm->control_size;
    wm_window* b = new_window(wm_get_string(97), 0, 0, 1, m, wm->button_color, win, button_handler, wm);
    g->options = b;
    if (!b) return 1;
    set_action_handler(b, sound2ctl_options_action, g, wm);
    set_window_controller(b, 0, wm, WCTL_PERCENT, 100, WCTL_SUB, m, WCTL_END);
    set_window_controller(b, 2, wm, WCTL_PERCENT, 100, WCTL_END);
    return 1;
}

int sound2ctl_gui_handler(wm_event* evt, window_manager* wm) {
    if (evt->type == WM_EVT_GET_DATA_SIZE) return (int)sizeof(sound2ctl_gui_data);
    wm_window* win = evt->window;
    sound2ctl_gui_data* g = win ? (sound2ctl_gui_data*)win->data : nullptr;
    if (!g) return widget_no_data(evt, wm);
    switch (evt->type) {
    case WM_EVT_AFTER_CREATE: return sound2ctl_gui_create(win, g, wm);
    case WM_EVT_DRAW: {
        if (!g->data || g->mod_num < 0) return 0;
        // The controllers change on the audio thread as events arrive.
        const int32_t* c = g->data->ctl;
        module_draw_out_ctl_panel((uint32_t)g->mod_num, g->net, module_panel_read(c[SOUND2CTL_OUT_CTL]),
                                  module_panel_read(c[SOUND2CTL_OUT_MIN]), module_panel_read(c[SOUND2CTL_OUT_MAX]), 0,
                                  win);
        return 1;
    }
    default: return module_panel_pointer_event(evt) ? 1 : 0;
    }
}
