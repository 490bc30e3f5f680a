// modules/effects/waveshaper.cpp: the WaveShaper effect and its curve commands.
//
// Render of one range: channel count -> silent tail (one second) -> per channel: input gain
// into the output, every sample through the curve (HQ interpolates between two points, LQ
// takes the nearest below; symmetric curves mirror the positive half), dry/wet mix, output
// gain, DC blocker. Samples become integers on a clipped scale first, so no input value
// reaches an integer conversion out of range.
#include "modules/effects/waveshaper.h"

#include <algorithm>
#include <cstring>

#include "base/kfs.h"
#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "msynth/msynth_types.h"
#include "wm/wm.h"

constexpr uint32_t TYPE_SLOT = 28;
constexpr uint64_t CURVE_BYTES = WAVESHAPER_POINTS * sizeof(uint16_t);

enum { MODE_HQ, MODE_HQ_MONO, MODE_LQ, MODE_LQ_MONO };

static waveshaper_data* data_of(uint32_t mod, msynth_net* net) {
    return (waveshaper_data*)net->mods[mod].data;
}

// [SECTION] Transfer curves

// Y is the sample x 32768, clipped to +-65536 (every branch holds the curve's end beyond 1).
template <bool HQ, bool SYMMETRIC>
static inline float shape(const uint16_t* c, int32_t Y) {
    if (HQ && SYMMETRIC) {
        if (Y >= 32768) return (float)((c[255] * 127) >> 8) / 32768.0f;
        if (Y < -32639) return (float)(-((c[255] * 127) / 256)) / 32768.0f;
        int32_t a = std::min(Y > 0 ? Y : -Y, 32639), i = a >> 7, f = a & 127;
        int32_t v = (127 - f) * c[i] + f * c[i + 1];
        return (float)(Y > 0 ? v >> 8 : v / -256) / 32768.0f;
    }
    if (HQ) {
        if (Y >= 32768) return (float)(((255 * c[255]) >> 8) - 32768) / 32768.0f;
        if (Y < -32768) return (float)(((c[0] * 255) >> 8) - 32768) / 32768.0f;
        int32_t i = (Y + 32768) >> 8, b = Y & 255;
        int32_t next = i == 255 ? c[255] : c[i + 1];
        return (float)((((255 - b) * c[i] + b * next) >> 8) - 32768) / 32768.0f;
    }
    if (SYMMETRIC) {
        if (Y >= 32768) return (float)(c[255] >> 1) / 32768.0f;
        if (Y > 0) return (float)(c[Y >> 7] >> 1) / 32768.0f;
        if (Y > -32768) return (float)(-(c[-Y >> 7] / 2)) / 32768.0f;
        return (float)(-(c[255] / 2)) / 32768.0f;
    }
    Y = std::clamp(Y, -32768, 32767);
    return (float)(c[(Y + 32768) >> 8] - 32768) / 32768.0f;
}

template <bool HQ, bool SYMMETRIC>
static void shape_block(const uint16_t* c, const float* in, float* out, int32_t n) {
    for (int32_t i = 0; i < n; i++)
        out[i] = shape<HQ, SYMMETRIC>(c, (int32_t)module_clip_to_int(in[i] * 32768.0f, -65536, 65536));
}

typedef void (*shape_fn)(const uint16_t*, const float*, float*, int32_t);
static constexpr shape_fn shapers[2][2] = {
    {shape_block<false, false>, shape_block<false, true>},
    {shape_block<true, false>, shape_block<true, true>},
};

// [SECTION] Render

static int64_t waveshaper_render(uint32_t mod, msynth_net* net) {
    waveshaper_data* d = data_of(mod, net);
    int mode = std::clamp(d->ctl[WAVESHAPER_MODE], 0, 3);
    int channels = mode == MODE_HQ_MONO || mode == MODE_LQ_MONO ? 1 : 2;
    module_set_channels(mod, channels, net);
    msynth_module* m = &net->mods[mod];
    if (!d->curve) return MSYNTH_RENDER_NOTHING;
    int32_t off = m->render_offset, n = m->render_frames;
    if (module_in_signal(m, 0) || (channels == 2 && module_in_signal(m, 1))) d->silent = 0;
    else if (d->silent >= d->tail) return MSYNTH_RENDER_NOTHING;
    else d->silent += n;

    const int32_t in_vol = d->ctl[WAVESHAPER_INPUT_VOLUME], mix = d->ctl[WAVESHAPER_MIX];
    const int32_t out_vol = d->ctl[WAVESHAPER_OUTPUT_VOLUME];
    shape_fn shaper = shapers[mode < MODE_LQ][d->ctl[WAVESHAPER_SYMMETRIC] != 0];
    for (int ch = 0; ch < channels; ch++) {
        const float* in = m->inputs[ch] + off;
        float* out = m->outputs[ch] + off;
        const float* src = in;
        if (in_vol != 256) {
            float k = (float)in_vol / 256.0f;
            for (int32_t i = 0; i < n; i++) out[i] = in[i] * k;
            src = out;
        }
        shaper(d->curve, src, out, n);
        if (mix != 256) {
            float wet = (float)mix, dry = (float)(256 - mix);
            for (int32_t i = 0; i < n; i++) out[i] = (in[i] * dry + out[i] * wet) / 256.0f;
        }
        if (out_vol != 256) {
            float k = (float)out_vol / 256.0f;
            for (int32_t i = 0; i < n; i++) out[i] *= k;
        }
        if (d->ctl[WAVESHAPER_DC_BLOCKER]) dc_filter_run(&d->dc, ch, out, out, n);
    }
    return MSYNTH_RENDER_SIGNAL;
}

// [SECTION] Curve chunk

// Chunk 0 as the curve: made with the identity curve when missing; a stored curve shorter
// than 256 points (a damaged file) is completed with the identity.
static int64_t waveshaper_setup(uint32_t mod, msynth_net* net) {
    uint64_t size = 0;
    bool exists = msynth_get_chunk_info(mod, 0, net, &size, nullptr, nullptr) == 0;
    int created = 0;
    uint16_t* c = (uint16_t*)msynth_get_or_new_chunk(mod, 0, CURVE_BYTES, &created, 0, net);
    if (c) {
        uint64_t kept = exists && !created ? std::min(size, CURVE_BYTES) / sizeof(uint16_t) : 0;
        for (uint64_t i = kept; i < WAVESHAPER_POINTS; i++) c[i] = (uint16_t)(i * 256);
    }
    data_of(mod, net)->curve = c;
    return 1;
}

// MSYNTH_CMD_READ_CURVE / MSYNTH_CMD_WRITE_CURVE: curve 0 as floats 0..1.
static int64_t waveshaper_curve_io(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    waveshaper_data* d = data_of(mod, net);
    int32_t n = evt->offset;
    if (n < 0) return n;
    if (n == 0 || n > WAVESHAPER_POINTS) n = WAVESHAPER_POINTS;
    if (evt->id != 0 || !d->curve || !evt->values) return 0;
    for (int32_t k = 0; k < n; k++) {
        if (evt->command == MSYNTH_CMD_READ_CURVE)
            evt->values[k] = (float)((double)d->curve[k] * 65537.0 / 4294967296.0);
        else
            d->curve[k] = (uint16_t)module_clip_to_int(evt->values[k] * 65535.0f, 0, 65535);
    }
    return n;
}

// [SECTION] Panel commands

void waveshaper_reset_curve(uint16_t* curve) {
    for (int i = 0; i < WAVESHAPER_POINTS; i++) curve[i] = (uint16_t)(i * 256);
}

void waveshaper_smooth_curve(uint16_t* curve) {
    for (int pass = 0; pass < 4; pass++)
        for (int i = 1; i < WAVESHAPER_POINTS - 1; i++) curve[i] = (uint16_t)((curve[i - 1] + curve[i + 1]) >> 1);
}

int waveshaper_load_curve(uint16_t* curve, const char* path) {
    kfs_fd f = kfs_open(path, "rb");
    if (!f) return -1;
    uint8_t bytes[CURVE_BYTES];
    int points = (int)kfs_read(bytes, 2, WAVESHAPER_POINTS, f);
    kfs_close(f);
    for (int i = 0; i < points; i++) curve[i] = (uint16_t)(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return points;
}

int waveshaper_save_curve(const uint16_t* curve, const char* path) {
    uint8_t bytes[CURVE_BYTES];
    for (int i = 0; i < WAVESHAPER_POINTS; i++) {
        bytes[2 * i] = (uint8_t)(curve[i] & 0xFF);
        bytes[2 * i + 1] = (uint8_t)(curve[i] >> 8);
    }
    kfs_fd f = kfs_open(path, "wb");
    if (!f) return -1;
    bool whole = kfs_write(bytes, 2, WAVESHAPER_POINTS, f) == WAVESHAPER_POINTS;
    return kfs_close(f) == 0 && whole ? 0 : -1;
}

void waveshaper_edit_curve(waveshaper_gui_data* g, int32_t x, int32_t y, int32_t width,
                           int32_t small, int press) {
    int32_t H = g->area_height, w = width - small;
    if (H <= 0 || w <= 0 || !g->data || !g->data->curve) return;
    uint16_t* c = g->data->curve;
    int32_t i = std::clamp((int32_t)(((int64_t)(x - small / 2) << 8) / w), 0, 255);
    int32_t v = std::clamp((int32_t)(((int64_t)(H + g->area_top - y) << 16) / H), 0, 65535);
    if (press || i == g->last_point) {
        c[i] = (uint16_t)v;
    } else {
        int32_t from = std::clamp(g->last_point, 0, 255), steps = i > from ? i - from : from - i;
        int32_t dir = i > from ? 1 : -1;
        int64_t slope = ((int64_t)(v - g->last_value) << 15) / steps;  // 15-bit fixed point
        for (int32_t k = 0; k <= steps; k++)
            c[from + k * dir] = (uint16_t)std::clamp<int64_t>(g->last_value + ((slope * k) >> 15), 0, 65535);
    }
    g->last_point = i;
    g->last_value = v;
}

// [SECTION] Commands

static int64_t waveshaper_init(uint32_t mod, msynth_net* net) {
    waveshaper_data* d = data_of(mod, net);
    const module_ctl_row rows[WAVESHAPER_CTLS] = {
        {321, "", 0, 512, 256, MSYNTH_CTL_SCALED, 256, 0},
        {99, "", 0, 256, 256, MSYNTH_CTL_SCALED, 256, 0},
        {322, "", 0, 512, 256, MSYNTH_CTL_SCALED, 256, 0},
        {323, msynth_get_text(0), 0, 1, 1, MSYNTH_CTL_DIRECT, 1, 0},
        {53, "HQ;HQmono;LQ;LQmono", 0, 3, 0, MSYNTH_CTL_DIRECT, 3, 0},
        {324, msynth_get_text(0), 0, 1, 1, MSYNTH_CTL_DIRECT, 1, 0},
    };
    module_register_ctls(mod, rows, WAVESHAPER_CTLS, d->ctl, net);
    d = data_of(mod, net);
    dc_filter_init(&d->dc, net->sample_rate);
    d->silent = d->tail = net->sample_rate;
    net->mods[mod].gui_window = module_panel_new(mod, "WaveShaper GUI", waveshaper_gui_handler, &d->wm, net);
    return 1;
}

int64_t msynth_waveshaper(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE:  return sizeof(waveshaper_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text(
            "WaveShaper is an audio effect that changes an audio signal by mapping an input signal "
            "to the output signal by applying the user-defined curve",
            "WaveShaper - звуковой эффект, изменяющий сигнал отображением входного сигнала в "
            "выходной по заданной пользователем кривой");
    case MSYNTH_CMD_INIT:           return waveshaper_init(mod, net);
    case MSYNTH_CMD_SETUP_FINISHED: return waveshaper_setup(mod, net);
    case MSYNTH_CMD_CLEAN: {
        waveshaper_data* d = data_of(mod, net);
        dc_filter_reset(&d->dc);
        d->silent = d->tail;
        return 1;
    }
    case MSYNTH_CMD_RENDER:         return waveshaper_render(mod, net);
    case MSYNTH_CMD_READ_CURVE:
    case MSYNTH_CMD_WRITE_CURVE:    return waveshaper_curve_io(mod, evt, net);
    case MSYNTH_CMD_CLOSE: {
        waveshaper_data* d = data_of(mod, net);
        module_panel_remove(mod, d->wm, net);
        d->wm = nullptr;
        return 1;
    }
    default:                        return msynth_type_answer(TYPE_SLOT, evt);
    }
}

// Until windows exist the panel only sizes its data; the buttons, the curve drawing and the
// pointer strokes (waveshaper_edit_curve) are wired to the window manager's calls then.
int waveshaper_gui_handler(wm_event* evt, window_manager*) {
    switch (evt->type) {
    case WM_EVT_GET_DATA_SIZE: return (int)sizeof(waveshaper_gui_data);
    default:                   return 0;
    }
}
