// modules/control/velocity2ctl.cpp: Velocity2Ctl. Notes are kept in 16 held-note slots as Pitch2Ctl
// keeps them; every note-on, release or velocity change of the latest note sends the new
// value, one MSYNTH_CMD_SET_GLOBAL_CTL per linked module, at the frame of its event.
// Shared conventions: module_common.h; type answers: msynth/msynth_types.cpp (slot 38).
#include "modules/control/velocity2ctl.h"

#include <algorithm>

#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "msynth/msynth_types.h"
#include "wm/wm.h"

constexpr uint32_t TYPE_SLOT = 38;

static velocity2ctl_data* data_of(uint32_t mod, msynth_net* net) {
    return (velocity2ctl_data*)net->mods[mod].data;
}

static int64_t velocity2ctl_init(uint32_t mod, msynth_net* net) {
    velocity2ctl_data* d = data_of(mod, net);
    const module_ctl_row rows[VELOCITY2CTL_CTLS] = {
        {336, msynth_get_text(28), 0, 2, 0, MSYNTH_CTL_DIRECT, 2, 0},  // Note OFF action
        {300, "", 0, 32768, 0, MSYNTH_CTL_SCALED, 32768, 1},           // OUT min
        {301, "", 0, 32768, 32768, MSYNTH_CTL_SCALED, 32768, 1},       // OUT max
        {302, "", 0, 32768, 16384, MSYNTH_CTL_SCALED, 16384, 1},       // OUT offset
        {303, "", 0, 255, 0, MSYNTH_CTL_DIRECT, 255, 1},               // OUT controller
    };
    module_register_ctls(mod, rows, VELOCITY2CTL_CTLS, d->ctl, net);
    msynth_set_ctl_show_offset(mod, VELOCITY2CTL_OUT_OFFSET, -16384, net);
    // The data pointer is read again from the module after the controllers are registered, and the
    // fields below are written through it.
    d = data_of(mod, net);
    d->mod_num = (int32_t)mod;
    d->net = net;
    module_held_notes_reset(&d->notes);
    // The command is set once here, and velocity2ctl_send sets it again before each send.
    d->evt.command = MSYNTH_CMD_SET_GLOBAL_CTL;
    wm_window* win = module_panel_new(mod, "Velocity2Ctl GUI", velocity2ctl_gui_handler, &d->wm, net,
                                      &window_manager::button_color);
    net->mods[mod].gui_window = win;
    // The panel may fail to open or may lack data, so its back-pointers are filled only when both
    // the window and its data exist.
    if (win && win->data) {
        velocity2ctl_gui_data* g = (velocity2ctl_gui_data*)win->data;
        g->data = d;
        g->mod_num = (int32_t)mod;
    }
    return 1;
}

// With notes held, the value is lo + (hi - lo) * velocity / 256, e.g. 0..32768 at velocity 128
// gives 16384. When no note is held, release action 1 sends lo and action 2 sends hi. A reversed
// range works too: lo 32768, hi 0 and velocity 64 give 24576.
static void velocity2ctl_send(uint32_t mod, int32_t id, int32_t offset, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    velocity2ctl_data* d = (velocity2ctl_data*)m->data;
    int32_t out = d->ctl[VELOCITY2CTL_OUT_CTL], action = d->ctl[VELOCITY2CTL_NOTE_OFF];
    // Nothing is sent while the module is silenced, while the output controller is 0 (off), or
    // after the last release when the release action is 0.
    if (module_silenced(m) || out == 0 || (!d->notes.mask && action == 0)) return;
    int64_t lo = d->ctl[VELOCITY2CTL_OUT_MIN], hi = d->ctl[VELOCITY2CTL_OUT_MAX];
    int64_t v;
    if (d->notes.mask) v = lo + (hi - lo) * d->notes.slots[d->notes.latest].value / 256;
    else v = action == 1 ? lo : hi;
    // The offset is centred on 0x4000, so its default 16384 adds nothing and 20000 adds 3616. The
    // result is clamped between the smaller and larger ends, so reversed ranges clamp correctly.
    v = std::clamp(v + d->ctl[VELOCITY2CTL_OUT_OFFSET] - 0x4000, std::min(lo, hi), std::max(lo, hi));
    d->evt.command = MSYNTH_CMD_SET_GLOBAL_CTL;
    d->evt.id = id;
    d->evt.offset = offset;
    // The stored value is the target controller + 1, so 1 addresses controller 0.
    d->evt.ctl.num = (uint16_t)(out - 1);
    d->evt.ctl.val = (uint16_t)v;
    // One event goes to every output link, and any link whose target resolves below 0 is skipped.
    for (int32_t s = 0; s < m->output_links_num; s++) {
        int32_t r = module_output_target(mod, s, net);
        if (r >= 0) module_send_ctl((uint32_t)r, &d->evt, net);
    }
}

static int64_t note_event(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    bool send;
    // The helper records the note with its velocity as the slot value and reports whether the
    // latest value changed. Its answer becomes the handler's result.
    int64_t answer = module_held_notes_event(&data_of(mod, net)->notes, evt, evt->note.velocity, &send);
    if (send) velocity2ctl_send(mod, evt->id, evt->offset, net);
    return answer;
}

int64_t msynth_velocity2ctl(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE: return sizeof(velocity2ctl_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text(
            "Velocity2Ctl converts the velocity parameter of the incoming notes to the controller "
            "values (in some another connected module).",
            "Velocity2Ctl преобразует громкость (velocity) входящих нот в значения контроллера "
            "(в другом подключенном модуле).");
    case MSYNTH_CMD_INIT:          return velocity2ctl_init(mod, net);
    case MSYNTH_CMD_CLEAN:
        // Clean forgets the held notes without sending anything.
        module_held_notes_reset(&data_of(mod, net)->notes);
        return 1;
    case MSYNTH_CMD_ALL_NOTES_OFF:
        // Resetting first empties the mask, so the send that follows applies the release action,
        // or sends nothing when that action is 0.
        module_held_notes_reset(&data_of(mod, net)->notes);
        velocity2ctl_send(mod, evt->id, evt->offset, net);
        return 1;
    case MSYNTH_CMD_NOTE_ON:
    case MSYNTH_CMD_SET_VELOCITY:
    case MSYNTH_CMD_NOTE_OFF:      return note_event(mod, evt, net);
    case MSYNTH_CMD_CLOSE: {
        velocity2ctl_data* d = data_of(mod, net);
        module_panel_remove(mod, d->wm, net);
        d->wm = nullptr;
        return 1;
    }
    // Every other command is answered from the shared type table at this module's slot.
    default:                       return msynth_type_answer(TYPE_SLOT, evt);
    }
}

// [SECTION] Panel

// The controllers change on the audio thread as events arrive.
static module_out_ctl velocity2ctl_out(const velocity2ctl_gui_data& g) {
    const int32_t* c = g.data->ctl;
    // The offset is shifted by 0x4000 exactly as in velocity2ctl_send, so the panel shows the
    // offset that is actually added.
    return {module_panel_read(c[VELOCITY2CTL_OUT_CTL]), module_panel_read(c[VELOCITY2CTL_OUT_MIN]),
            module_panel_read(c[VELOCITY2CTL_OUT_MAX]), module_panel_read(c[VELOCITY2CTL_OUT_OFFSET]) - 0x4000};
}

int velocity2ctl_gui_handler(wm_event* evt, window_manager* wm) {
    return module_out_ctl_gui_handler<velocity2ctl_gui_data, velocity2ctl_out>(evt, wm);
}
