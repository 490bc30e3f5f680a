// modules/effects/dc_blocker.cpp: the DC Blocker effect: each channel through the DC-blocking filter,
// which plays a one-second tail after the input falls silent. Filter: module_common.cpp.
#include "modules/effects/dc_blocker.h"

#include <cstring>

#include "modules/module_text.h"
#include "msynth/msynth_types.h"

constexpr uint32_t TYPE_SLOT = 13;

// Registers the single channel-mode controller (range 0..1, default 0) into d->ctl and sizes the
// DC filter for the net's sample rate, so a rate change needs a new init.
static int64_t dc_blocker_init(uint32_t mod, msynth_net* net) {
    dc_blocker_data* d = (dc_blocker_data*)net->mods[mod].data;
    msynth_resize_ctls_storage(mod, DC_BLOCKER_CTLS, net);
    msynth_register_ctl(mod, msynth_get_text(59), msynth_get_text(1), 0, 1, 0, MSYNTH_CTL_DIRECT,
                        &d->ctl[DC_BLOCKER_CHANNELS], 1, 0, net);
    dc_filter_init(&d->filter, net->sample_rate);
    return 1;
}

static int64_t dc_blocker_render(uint32_t mod, msynth_net* net) {
    dc_blocker_data* d = (dc_blocker_data*)net->mods[mod].data;
    // Controller value 1 gives one channel (mono), 0 gives two (stereo), and the output count
    // follows it on every render.
    int channels = d->ctl[DC_BLOCKER_CHANNELS] ? 1 : 2;
    module_set_channels(mod, channels, net);
    msynth_module* m = &net->mods[mod];
    int32_t off = m->render_offset, n = m->render_frames;
    // Only the inputs of channels in use count: in mono, a signal on input 1 is ignored.
    bool input = module_in_signal(m, 0) || (channels == 2 && module_in_signal(m, 1));
    // With no input, the filter keeps running on null input until channel 0's silent count reaches
    // the tail length, and only then does the module report nothing and skip writing outputs.
    if (!input && d->filter.silent[0] >= d->filter.tail) return MSYNTH_RENDER_NOTHING;
    for (int c = 0; c < channels; c++) {
        float* out = m->outputs[c] + off;
        // A channel whose own tail has ended (after a mono spell) writes zeros.
        if (dc_filter_run(&d->filter, c, input ? m->inputs[c] + off : nullptr, out, n))
            memset(out, 0, (size_t)n * sizeof(float));
    }
    return MSYNTH_RENDER_SIGNAL;
}

int64_t msynth_dc_blocker(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE: return sizeof(dc_blocker_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text("DC Blocking Filter",
                                         "Фильтр, удаляющий постоянную составляющую (смещение) "
                                         "из сигнала");
    case MSYNTH_CMD_INIT:          return dc_blocker_init((uint32_t)mod_num, net);
    case MSYNTH_CMD_CLEAN:
        // Resetting the filter restarts its history and silent counts, so a cleaned module renders
        // nothing until input arrives.
        dc_filter_reset(&((dc_blocker_data*)net->mods[mod_num].data)->filter);
        return 1;
    case MSYNTH_CMD_RENDER:        return dc_blocker_render((uint32_t)mod_num, net);
    case MSYNTH_CMD_CLOSE:         return 1;
    default:                       return msynth_type_answer(TYPE_SLOT, evt);
    }
}
