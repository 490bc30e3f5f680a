// modules/synths/input.cpp: the Input module. It holds one audio input request with the song engine
// that owns its net from INIT to CLOSE, and each render copies the net's block of input
// (interleaved 16-bit or float frames, set by msynth_prepare_render) to its outputs at the
// same position of the block. Type answers: msynth/msynth_types.cpp (slot 5).
#include "modules/synths/input.h"

#include <cstring>

#include "engine/brenix_engine.h"
#include "modules/module_common.h"
#include "modules/module_text.h"
#include "msynth/msynth_types.h"

constexpr uint32_t TYPE_SLOT = 5;
constexpr int32_t  UNITY = 256;
constexpr float    INT16_SCALE = 1.0f / 32768.0f;

static_assert(sizeof(input_data) == INPUT_CTLS * sizeof(int32_t), "the data is the controllers");

// Tells the host engine (when it has a callback) that this module wants, or no longer wants,
// the audio input; the sound stream counts the requests.
static void request_input(uint32_t code, msynth_net* net) {
    brenix_engine* e = net->host;
    if (e && e->callback) e->callback(code, e->callback_data, e);
}

static int64_t input_init(uint32_t mod, msynth_net* net) {
    input_data* d = (input_data*)net->mods[mod].data;
    const module_ctl_row rows[INPUT_CTLS] = {
        {43, "", 0, 1024, UNITY, MSYNTH_CTL_SCALED, UNITY, 0},       // Volume
        {59, msynth_get_text(2), 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 0},  // Channels, "mono;stereo"
    };
    module_register_ctls(mod, rows, INPUT_CTLS, d->ctl, net);
    request_input(BRENIX_CB_INPUT_ON, net);
    return 1;
}

// n frames of one channel of c-channel interleaved input (in: its first sample) into out.
static void copy_channel(const int16_t* in, int c, float* out, int32_t n, int32_t vol) {
    if (vol == UNITY) {
        for (int32_t i = 0; i < n; i++) out[i] = (float)in[(size_t)i * c] * INT16_SCALE;
    } else {
        for (int32_t i = 0; i < n; i++) out[i] = (float)(in[(size_t)i * c] * vol / UNITY) * INT16_SCALE;
    }
}

static void copy_channel(const float* in, int c, float* out, int32_t n, int32_t vol) {
    float g = (float)vol * 0.00390625f;
    if (vol == UNITY) {
        for (int32_t i = 0; i < n; i++) out[i] = in[(size_t)i * c];
    } else {
        for (int32_t i = 0; i < n; i++) out[i] = in[(size_t)i * c] * g;
    }
}

// The outputs over the module's render range, read from the same frames of the block's input.
template <typename T>
static void copy_input(const T* in, int c, msynth_module* m, int outputs, int32_t vol) {
    int32_t off = m->render_offset, n = m->render_frames;
    for (int ch = 0; ch < outputs; ch++) {
        float* out = m->outputs[ch] + off;
        if (ch >= c)  // a mono input feeding the stereo setting: the channel before, again
            memcpy(out, m->outputs[ch - 1] + off, (size_t)n * sizeof(float));
        else
            copy_channel(in + (size_t)off * c + ch, c, out, n, vol);
    }
}

static int64_t input_render(uint32_t mod, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    const int32_t* ctl = ((input_data*)m->data)->ctl;
    int32_t        vol = ctl[INPUT_VOLUME];
    int            c = net->in_channels;
    if (!net->in_buf || vol == 0 || c < 1) return MSYNTH_RENDER_NOTHING;
    int outputs = ctl[INPUT_CHANNELS] ? 2 : 1;
    if (m->output_num != outputs) msynth_set_number_of_outputs(outputs, mod, net);
    if (net->in_type == 2)
        copy_input((const float*)net->in_buf, c, m, outputs, vol);
    else
        copy_input((const int16_t*)net->in_buf, c, m, outputs, vol);
    return MSYNTH_RENDER_SIGNAL;
}

int64_t msynth_input(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE: return sizeof(input_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text("Audio input (from microphone or Line-in)",
                                         "Input транслирует сигнал с микрофона или line-in входа");
    case MSYNTH_CMD_INIT:          return input_init((uint32_t)mod_num, net);
    case MSYNTH_CMD_RENDER:        return input_render((uint32_t)mod_num, net);
    case MSYNTH_CMD_CLEAN:         return 1;
    case MSYNTH_CMD_CLOSE:         request_input(BRENIX_CB_INPUT_OFF, net); return 1;
    default:                       return msynth_type_answer(TYPE_SLOT, evt);
    }
}
