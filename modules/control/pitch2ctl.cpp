// modules/control/pitch2ctl.cpp: Pitch2Ctl. Notes are kept in 16 held-note slots; every note-on,
// release or pitch change of the latest note sends the new value, one
// MSYNTH_CMD_SET_GLOBAL_CTL per linked module, at the frame of the event that caused it.
// Shared conventions: module_common.h; type answers: msynth/msynth_types.cpp (slot 36).
#include "modules/control/pitch2ctl.h"

#include <algorithm>

#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "msynth/msynth_dsp.h"
#include "msynth/msynth_types.h"
#include "wm/wm.h"

constexpr uint32_t TYPE_SLOT = 36;

static pitch2ctl_data* data_of(uint32_t mod, msynth_net* net) {
    return (pitch2ctl_data*)net->mods[mod].data;
}

uint32_t pitch2ctl_frequency(int32_t pitch) {
    // The table gives 32 x Hz; five octaves down (3840 table steps) make it Hz.
    return msynth_freq_of_step((int64_t)(pitch / 4) + 3840);
}

static int64_t pitch2ctl_init(uint32_t mod, msynth_net* net) {
    pitch2ctl_data* d = data_of(mod, net);
    const module_ctl_row rows[PITCH2CTL_CTLS] = {
        {53, msynth_get_text(26), 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 0},   // Mode
        {336, msynth_get_text(27), 0, 2, 0, MSYNTH_CTL_DIRECT, 2, 0},  // Note OFF action
        {334, "", 0, 256, 0, MSYNTH_CTL_DIRECT, 256, 1},               // First note
        {335, "", 0, 256, 120, MSYNTH_CTL_DIRECT, 120, 1},             // Number of semitones
        {300, "", 0, 32768, 0, MSYNTH_CTL_SCALED, 32768, 2},           // OUT min
        {301, "", 0, 32768, 32768, MSYNTH_CTL_SCALED, 32768, 2},       // OUT max
        {303, "", 0, 255, 0, MSYNTH_CTL_DIRECT, 255, 2},               // OUT controller
    };
    module_register_ctls(mod, rows, PITCH2CTL_CTLS, d->ctl, net);
    d = data_of(mod, net);
    d->mod_num = (int32_t)mod;
    d->net = net;
    module_held_notes_reset(&d->notes);
    d->evt.command = MSYNTH_CMD_SET_GLOBAL_CTL;
    wm_window* win = module_panel_new(mod, "Pitch2Ctl GUI", pitch2ctl_gui_handler, &d->wm, net,
                                      &window_manager::button_color);
    net->mods[mod].gui_window = win;
    if (win && win->data) {
        pitch2ctl_gui_data* g = (pitch2ctl_gui_data*)win->data;
        g->data = d;
        g->mod_num = (int32_t)mod;
    }
    return 1;
}

// The value for receiver r of the latest note's pitch p, between OUT min and OUT max.
static int32_t value_of(const pitch2ctl_data* d, uint32_t r, int32_t p, msynth_net* net) {
    int64_t lo = d->ctl[PITCH2CTL_OUT_MIN], hi = d->ctl[PITCH2CTL_OUT_MAX];
    int64_t v;
    if (d->ctl[PITCH2CTL_MODE] == PITCH2CTL_FREQUENCY) {
        // The target's own scale: a frequency controller gets the note's frequency in Hz.
        int64_t f = std::min<uint32_t>(pitch2ctl_frequency(p), INT32_MAX);
        int64_t n = msynth_normalize_ctl_value(r, d->ctl[PITCH2CTL_OUT_CTL] - 1, (int)f, 0, net);
        v = lo == 0 && hi == 32768 ? n : lo + (hi - lo) * n / 32768;
    } else {
        int64_t semis = std::max(1, d->ctl[PITCH2CTL_SEMITONES]);
        int64_t dist = 0x7800 - (int64_t)p - (int64_t)d->ctl[PITCH2CTL_FIRST_NOTE] * 256;
        v = lo + (hi - lo) * dist / (semis * 256);
    }
    return (int32_t)std::clamp(v, std::min(lo, hi), std::max(lo, hi));
}

static void pitch2ctl_send(uint32_t mod, int32_t id, int32_t offset, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    pitch2ctl_data* d = (pitch2ctl_data*)m->data;
    int32_t out = d->ctl[PITCH2CTL_OUT_CTL];
    if (module_silenced(m) || out == 0) return;
    int32_t action = d->ctl[PITCH2CTL_NOTE_OFF];
    if (!d->notes.mask && action == 0) return;
    d->evt.command = MSYNTH_CMD_SET_GLOBAL_CTL;
    d->evt.id = id;
    d->evt.offset = offset;
    d->evt.ctl.num = (uint16_t)(out - 1);
    int32_t pitch = d->notes.slots[d->notes.latest].value;
    int32_t off_value = action == 1 ? d->ctl[PITCH2CTL_OUT_MIN] : d->ctl[PITCH2CTL_OUT_MAX];
    for (int32_t s = 0; s < m->output_links_num; s++) {
        int32_t r = module_output_target(mod, s, net);
        if (r < 0) continue;
        int32_t v = d->notes.mask ? value_of(d, (uint32_t)r, pitch, net) : off_value;
        d->evt.ctl.val = (uint16_t)v;
        module_send_ctl((uint32_t)r, &d->evt, net);
    }
}

static int64_t note_event(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    bool send;
    int64_t answer = module_held_notes_event(&data_of(mod, net)->notes, evt, evt->note.pitch, &send);
    if (send) pitch2ctl_send(mod, evt->id, evt->offset, net);
    return answer;
}

int64_t msynth_pitch2ctl(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE: return sizeof(pitch2ctl_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text(
            "Pitch2Ctl converts the incoming notes to the controller values (in some another "
            "connected module).",
            "Pitch2Ctl преобразует входящие ноты в значения контроллера (в другом подключенном "
            "модуле).");
    case MSYNTH_CMD_INIT:          return pitch2ctl_init(mod, net);
    case MSYNTH_CMD_CLEAN:
        module_held_notes_reset(&data_of(mod, net)->notes);
        return 1;
    case MSYNTH_CMD_ALL_NOTES_OFF:
        module_held_notes_reset(&data_of(mod, net)->notes);
        pitch2ctl_send(mod, evt->id, evt->offset, net);
        return 1;
    case MSYNTH_CMD_NOTE_ON:
    case MSYNTH_CMD_SET_PITCH:
    case MSYNTH_CMD_NOTE_OFF:      return note_event(mod, evt, net);
    case MSYNTH_CMD_CLOSE: {
        pitch2ctl_data* d = data_of(mod, net);
        module_panel_remove(mod, d->wm, net);
        d->wm = nullptr;
        return 1;
    }
    default:                       return msynth_type_answer(TYPE_SLOT, evt);
    }
}

// [SECTION] Panel

// The controllers change on the audio thread as events arrive.
static module_out_ctl pitch2ctl_out(const pitch2ctl_gui_data& g) {
    const int32_t* c = g.data->ctl;
    return {module_panel_read(c[PITCH2CTL_OUT_CTL]), module_panel_read(c[PITCH2CTL_OUT_MIN]),
            module_panel_read(c[PITCH2CTL_OUT_MAX]), 0};
}

int pitch2ctl_gui_handler(wm_event* evt, window_manager* wm) {
    return module_out_ctl_gui_handler<pitch2ctl_gui_data, pitch2ctl_out>(evt, wm);
}
