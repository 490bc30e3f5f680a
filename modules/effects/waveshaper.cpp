// modules/effects/waveshaper.cpp: the WaveShaper effect and its curve commands.
//
// Render of one range: channel count -> silent tail (one second) -> per channel: input gain
// into the output, every sample through the curve (HQ interpolates between two points, LQ
// takes the nearest below; symmetric curves mirror the positive half), dry/wet mix, output
// gain, DC blocker. Samples become integers on a clipped scale first, so no input value
// reaches an integer conversion out of range.
#include "modules/effects/waveshaper.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/kfs.h"
#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "msynth/msynth_types.h"
#include "app/brenix_text.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/fdialog.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm.h"
#include "wm/wm_draw.h"
#include "wm/wm_window.h"

// Passed to msynth_type_answer for every command the dispatcher does not handle itself.
constexpr uint32_t TYPE_SLOT = 28;
// One curve is 256 points of two bytes, 512 bytes in all. This is the size of chunk 0, of the raw
// curve files and of the byte buffers used to load and save them.
constexpr uint64_t CURVE_BYTES = WAVESHAPER_POINTS * sizeof(uint16_t);

// Same order as the mode control's "HQ;HQmono;LQ;LQmono" list. The render picks the interpolating
// shapers with mode < MODE_LQ, and one channel for the two mono values.
enum { MODE_HQ, MODE_HQ_MONO, MODE_LQ, MODE_LQ_MONO };

static waveshaper_data* data_of(uint32_t mod, msynth_net* net) {
    return (waveshaper_data*)net->mods[mod].data;
}

// [SECTION] Transfer curves

// Y is the sample x 32768, clipped to +-65536 (every branch holds the curve's end beyond 1).
template <bool HQ, bool SYMMETRIC>
static inline float shape(const uint16_t* c, int32_t Y) {
    // Mirrored and interpolated: the magnitude a picks point a >> 7 (0..254), and the weight a &
    // 127 blends it with the next point. The weights sum to 127 and the product is shifted by 8,
    // so the full curve value 65535 gives about 0.992. With the identity curve, Y = 16384 gives i
    // = 128, f = 0, v = 127 x 32768, and 4161536 >> 8 = 16256, about 0.496.
    if (HQ && SYMMETRIC) {
        if (Y >= 32768) return (float)((c[255] * 127) >> 8) / 32768.0f;
        if (Y < -32639) return (float)(-((c[255] * 127) / 256)) / 32768.0f;
        int32_t a = std::min(Y > 0 ? Y : -Y, 32639), i = a >> 7, f = a & 127;
        int32_t v = (127 - f) * c[i] + f * c[i + 1];
        // Negative inputs divide by -256, rounding toward zero, so the negative half is the exact
        // mirror of the positive one.
        return (float)(Y > 0 ? v >> 8 : v / -256) / 32768.0f;
    }
    // Full-range curve: point 0 is input -1 and point 255 is near +1, and 32768 is subtracted so a
    // curve value of 32768 is output 0. Y = 0 gives i = 128 and b = 0, so the identity curve
    // yields (255 x 32768 >> 8) - 32768 = -128, about -0.004.
    if (HQ) {
        if (Y >= 32768) return (float)(((255 * c[255]) >> 8) - 32768) / 32768.0f;
        if (Y < -32768) return (float)(((c[0] * 255) >> 8) - 32768) / 32768.0f;
        // Y & 255 equals (Y + 32768) & 255 because 32768 is a multiple of 256, so b is the
        // position between points also for negative Y.
        int32_t i = (Y + 32768) >> 8, b = Y & 255;
        // The last point has no right neighbour and blends with itself.
        int32_t next = i == 255 ? c[255] : c[i + 1];
        return (float)((((255 - b) * c[i] + b * next) >> 8) - 32768) / 32768.0f;
    }
    // Nearest point below, without interpolation. The curve value is halved, so 65535 gives 32767,
    // just under 1.0, and negative inputs take the same point negated.
    if (SYMMETRIC) {
        if (Y >= 32768) return (float)(c[255] >> 1) / 32768.0f;
        if (Y > 0) return (float)(c[Y >> 7] >> 1) / 32768.0f;
        if (Y > -32768) return (float)(-(c[-Y >> 7] / 2)) / 32768.0f;
        return (float)(-(c[255] / 2)) / 32768.0f;
    }
    // Clamped so (Y + 32768) >> 8 stays in 0..255.
    Y = std::clamp(Y, -32768, 32767);
    return (float)(c[(Y + 32768) >> 8] - 32768) / 32768.0f;
}

template <bool HQ, bool SYMMETRIC>
static void shape_block(const uint16_t* c, const float* in, float* out, int32_t n) {
    // The sample times 32768 is clipped to +-65536 before the integer conversion, which is the
    // range every branch of shape handles.
    for (int32_t i = 0; i < n; i++)
        out[i] = shape<HQ, SYMMETRIC>(c, (int32_t)module_clip_to_int(in[i] * 32768.0f, -65536, 65536));
}

typedef void (*shape_fn)(const uint16_t*, const float*, float*, int32_t);
// Indexed [HQ][symmetric]: the first index is whether the mode is HQ or HQmono, the second whether
// the symmetric switch is on.
static constexpr shape_fn shapers[2][2] = {
    {shape_block<false, false>, shape_block<false, true>},
    {shape_block<true, false>, shape_block<true, true>},
};

// [SECTION] Render

static int64_t waveshaper_render(uint32_t mod, msynth_net* net) {
    waveshaper_data* d = data_of(mod, net);
    int mode = std::clamp(d->ctl[WAVESHAPER_MODE], 0, 3);
    int channels = mode == MODE_HQ_MONO || mode == MODE_LQ_MONO ? 1 : 2;
    // The channel count follows the mode on every render, also before a curve exists.
    module_set_channels(mod, channels, net);
    msynth_module* m = &net->mods[mod];
    // Without a curve (before setup, or when the chunk could not be had) nothing is rendered.
    if (!d->curve) return MSYNTH_RENDER_NOTHING;
    int32_t off = m->render_offset, n = m->render_frames;
    // Input on either used channel restarts the tail. Without input the module keeps rendering
    // whole blocks until silent reaches tail (one second of frames), then reports nothing.
    if (module_in_signal(m, 0) || (channels == 2 && module_in_signal(m, 1))) d->silent = 0;
    else if (d->silent >= d->tail) return MSYNTH_RENDER_NOTHING;
    else d->silent += n;

    const int32_t in_vol = d->ctl[WAVESHAPER_INPUT_VOLUME], mix = d->ctl[WAVESHAPER_MIX];
    const int32_t out_vol = d->ctl[WAVESHAPER_OUTPUT_VOLUME];
    // Chosen once per block; the symmetric switch only picks the shaper, and the curve data is the
    // same.
    shape_fn shaper = shapers[mode < MODE_LQ][d->ctl[WAVESHAPER_SYMMETRIC] != 0];
    for (int ch = 0; ch < channels; ch++) {
        const float* in = m->inputs[ch] + off;
        float* out = m->outputs[ch] + off;
        const float* src = in;
        // With a gain other than x1, the scaled input is written to out first and shaped in place.
        // Each output sample depends only on the same input sample, so the overwrite does not
        // disturb later samples.
        if (in_vol != 256) {
            float k = (float)in_vol / 256.0f;
            for (int32_t i = 0; i < n; i++) out[i] = in[i] * k;
            src = out;
        }
        shaper(d->curve, src, out, n);
        // The dry part is the original input before the input gain. Example: mix 192 gives 192/256
        // shaped plus 64/256 dry.
        if (mix != 256) {
            float wet = (float)mix, dry = (float)(256 - mix);
            for (int32_t i = 0; i < n; i++) out[i] = (in[i] * dry + out[i] * wet) / 256.0f;
        }
        if (out_vol != 256) {
            float k = (float)out_vol / 256.0f;
            for (int32_t i = 0; i < n; i++) out[i] *= k;
        }
        // Filter state is kept per channel index. out is passed as the filter's input, so it
        // always runs its input branch.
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
    // Whether chunk 0 existed is checked before it is fetched or made 512 bytes long, so a newly
    // created chunk is filled entirely with the identity.
    uint16_t* c = (uint16_t*)msynth_get_or_new_chunk(mod, 0, CURVE_BYTES, &created, 0, net);
    if (c) {
        // kept counts the stored points. A stored chunk of 512 bytes or more keeps all 256; one of
        // 300 bytes keeps 150, and points 150..255 become i x 256.
        uint64_t kept = exists && !created ? std::min(size, CURVE_BYTES) / sizeof(uint16_t) : 0;
        for (uint64_t i = kept; i < WAVESHAPER_POINTS; i++) c[i] = (uint16_t)(i * 256);
    }
    // Set even when no chunk could be had, so curve stays NULL; then render, the panel handlers
    // and curve I/O do nothing.
    data_of(mod, net)->curve = c;
    return 1;
}

// MSYNTH_CMD_READ_CURVE / MSYNTH_CMD_WRITE_CURVE: curve 0 as floats 0..1.
static int64_t waveshaper_curve_io(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    waveshaper_data* d = data_of(mod, net);
    // The event's offset carries the point count: negative counts are returned as they are, and 0
    // or more than 256 mean all 256.
    int32_t n = evt->offset;
    if (n < 0) return n;
    if (n == 0 || n > WAVESHAPER_POINTS) n = WAVESHAPER_POINTS;
    // Only curve 0 exists; a different id, no curve or no value buffer transfers nothing and
    // returns 0.
    if (evt->id != 0 || !d->curve || !evt->values) return 0;
    for (int32_t k = 0; k < n; k++) {
        // Reading maps 0..65535 to 0..1: 65535 x 65537 / 2^32 is just under 1 and rounds to 1.0 as
        // a float. Writing scales by 65535 and clips to 0..65535.
        if (evt->command == MSYNTH_CMD_READ_CURVE)
            evt->values[k] = (float)((double)d->curve[k] * 65537.0 / 4294967296.0);
        else
            d->curve[k] = (uint16_t)module_clip_to_int(evt->values[k] * 65535.0f, 0, 65535);
    }
    // The number of points transferred.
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
    // Items of two bytes are counted, so a file of odd length drops its last byte. A short file
    // fills only the first points, and the rest of the curve keeps its values.
    int points = (int)kfs_read(bytes, 2, WAVESHAPER_POINTS, f);
    kfs_close(f);
    // Least significant byte first, as the save writes them.
    for (int i = 0; i < points; i++) curve[i] = (uint16_t)(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return points;
}

int waveshaper_save_curve(const uint16_t* curve, const char* path) {
    uint8_t bytes[CURVE_BYTES];
    for (int i = 0; i < WAVESHAPER_POINTS; i++) {
        bytes[2 * i] = (uint8_t)(curve[i] & 0xFF);
        bytes[2 * i + 1] = (uint8_t)(curve[i] >> 8);
    }
    // Goes through the replace-on-success save, so a failed write leaves the old file whole.
    return module_curve_save(path, bytes, CURVE_BYTES);
}

void waveshaper_edit_curve(waveshaper_gui_data* g, int32_t x, int32_t y, int32_t width,
                           int32_t small, int press) {
    int32_t H = g->area_height, w = width - small;
    if (H <= 0 || w <= 0 || !g->data || !g->data->curve) return;
    uint16_t* c = g->data->curve;
    // The point under x: the curve area starts small / 2 pixels in and is width - small wide.
    // Example: width 600, small 40 and x 300 give (280 << 8) / 560 = 128.
    int32_t i = std::clamp((int32_t)(((int64_t)(x - small / 2) << 8) / w), 0, 255);
    // Height above the area's bottom as a 16-bit value: the top row gives 65536, clamped to 65535,
    // and the bottom row gives 0.
    int32_t v = std::clamp((int32_t)(((int64_t)(H + g->area_top - y) << 16) / H), 0, 65535);
    // A press starts a stroke at one point; moving within the same point only replaces its value.
    if (press || i == g->last_point) {
        c[i] = (uint16_t)v;
    } else {
        // A straight line is drawn from the last point to the new one, both ends included, so fast
        // moves leave no gaps. Example: last point 10 at 0 and new point 14 at 4000 give slope
        // 1000 per point, and points 10..14 become 0, 1000, 2000, 3000, 4000.
        int32_t from = std::clamp(g->last_point, 0, 255), steps = i > from ? i - from : from - i;
        int32_t dir = i > from ? 1 : -1;
        int64_t slope = ((int64_t)(v - g->last_value) << 15) / steps;  // 15-bit fixed point
        for (int32_t k = 0; k <= steps; k++)
            c[from + k * dir] = (uint16_t)std::clamp<int64_t>(g->last_value + ((slope * k) >> 15), 0, 65535);
    }
    // Remembered for the next move of the stroke.
    g->last_point = i;
    g->last_value = v;
    msynth_count_change(g->mod_num, g->net);
}

// [SECTION] Commands

static int64_t waveshaper_init(uint32_t mod, msynth_net* net) {
    waveshaper_data* d = data_of(mod, net);
    // Rows follow the order of the WAVESHAPER_ controls. The volumes (0..512) and the mix (0..256)
    // default to 256, that is x1 and fully shaped; the two 0..1 switches (symmetric and DC
    // blocker) default on; the mode defaults to HQ.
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
    // silent starts at tail, so a new module renders nothing until input arrives.
    d->silent = d->tail = net->sample_rate;
    wm_window* win = module_panel_new(mod, "WaveShaper GUI", waveshaper_gui_handler, &d->wm, net);
    net->mods[mod].gui_window = win;
    // The panel is tied to this module's data and number here, and its height becomes the module's
    // panel height.
    if (win && win->data) {
        waveshaper_gui_data* g = (waveshaper_gui_data*)win->data;
        g->data = d;
        g->mod_num = (int32_t)mod;
        net->mods[mod].gui_height = g->panel_height;
    }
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
    // The DC filter state is zeroed and silent set to tail, so no tail plays until new input
    // arrives.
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
        // Removes the panel and forgets its window manager pointer.
        module_panel_remove(mod, d->wm, net);
        d->wm = nullptr;
        return 1;
    }
    default:                        return msynth_type_answer(TYPE_SLOT, evt);
    }
}

// [SECTION] Panel

// The panel after a modal call, when it and its module remain; else NULL.
static waveshaper_gui_data* panel_kept(const module_panel_ref* kept) {
    return module_panel_kept(kept) ? (waveshaper_gui_data*)kept->win->data : nullptr;
}

// Taken before a modal file dialog, so panel_kept can tell afterwards whether the panel and its
// module are still there.
static module_panel_ref keep(const waveshaper_gui_data* g) {
    return module_panel_keep(g->win, (uint32_t)g->mod_num, g->net);
}

int waveshaper_reset_curve_handler(void* user_data, wm_window*, window_manager* wm) {
    waveshaper_gui_data* g = (waveshaper_gui_data*)user_data;
    if (!g || !g->data || !g->data->curve) return 0;
    waveshaper_reset_curve(g->data->curve);
    msynth_count_change(g->mod_num, g->net);
    draw_window(g->win, wm);
    return 0;
}

int waveshaper_smooth_handler(void* user_data, wm_window*, window_manager* wm) {
    waveshaper_gui_data* g = (waveshaper_gui_data*)user_data;
    if (!g || !g->data || !g->data->curve) return 0;
    waveshaper_smooth_curve(g->data->curve);
    msynth_count_change(g->mod_num, g->net);
    draw_window(g->win, wm);
    return 0;
}

// The file dialog's title: "%s (%d x 16bit unsigned int)".
static void raw_title(uint32_t text, char* buf, size_t size) {
    snprintf(buf, size, "%s (%d x 16bit unsigned int)", msynth_get_text(text), WAVESHAPER_POINTS);
}

int waveshaper_load_curve_handler(void* user_data, wm_window*, window_manager* wm) {
    waveshaper_gui_data* g = (waveshaper_gui_data*)user_data;
    if (!g || !g->data) return 0;
    char title[128];
    raw_title(176, title, sizeof(title));
    module_panel_ref kept = keep(g);
    // The dialog is modal, so g is looked up again through kept afterwards. The load stops when no
    // path was chosen or when the panel or module went away.
    const char* path = fdialog(title, nullptr, ".brenix_opensample", nullptr, FDIALOG_FLAG_MUST_EXIST, wm);
    g = path ? panel_kept(&kept) : nullptr;
    if (!g || !g->data->curve) return 0;
    // Only a file that cannot be opened is reported; a short file loads partially.
    if (waveshaper_load_curve(g->data->curve, path) < 0) {
        edialog(brenix_get_string(437), path, wm);
        return 0;
    }
    msynth_count_change(g->mod_num, g->net);
    if (module_panel_kept(&kept)) draw_window(kept.win, wm);
    return 0;
}

int waveshaper_save_curve_handler(void* user_data, wm_window*, window_manager* wm) {
    waveshaper_gui_data* g = (waveshaper_gui_data*)user_data;
    if (!g || !g->data) return 0;
    char title[128];
    raw_title(177, title, sizeof(title));
    module_panel_ref kept = keep(g);
    const char* path = fdialog(title, "waveform16bit", ".brenix_savesample", nullptr, 0, wm);
    g = path ? panel_kept(&kept) : nullptr;
    // A save failure shows an error with the path; a cancelled dialog or a vanished panel saves
    // nothing.
    if (g && g->data->curve && waveshaper_save_curve(g->data->curve, path) != 0)
        edialog(brenix_get_string(438), path, wm);
    return 0;
}

static int waveshaper_gui_create(wm_window* win, waveshaper_gui_data* g, window_manager* wm) {
    g->win = win;
    g->net = (msynth_net*)win->host;
    // Stays -1 until the module's init fills in mod_num and data.
    g->mod_num = -1;
    g->drawing = 0;
    g->area_height = 0;
    // The four buttons from left to right, in the order of buttons[] in the panel data. Only the
    // second caption comes from the module texts.
    static constexpr struct {
        bool              module_text;
        uint32_t          text;
        wm_action_handler action;
    } buttons[4] = {
        {false, 9, waveshaper_reset_curve_handler},
        {true, 42, waveshaper_smooth_handler},
        {false, 11, waveshaper_load_curve_handler},
        {false, 12, waveshaper_save_curve_handler},
    };
    int x = 0;
    for (int i = 0; i < 4; i++) {
        const char* caption = buttons[i].module_text ? msynth_get_text(buttons[i].text) : wm_get_string(buttons[i].text);
        int w = button_get_optimal_xsize(caption, win->font, 1, wm);
        // Set only before the second button is created, giving that button the autorepeat flag.
        if (i == 1) wm->opt_button_flags = BUTTON_FLAG_AUTOREPEAT;
        wm_window* b = new_window(caption, x, 0, w, wm->button_ysize, wm->button_color, win, button_handler, wm);
        g->buttons[i] = b;
        if (b) set_action_handler(b, buttons[i].action, g, wm);
        // Buttons sit in one row, each as wide as its caption needs, separated by ui_space.
        x += w + wm->ui_space;
    }
    // The button row, a gap and four control heights.
    g->panel_height = wm->button_ysize + wm->ui_space + 4 * wm->control_size;
    return 1;
}

static int waveshaper_gui_draw(wm_window* win, waveshaper_gui_data* g, window_manager* wm) {
    const uint16_t* c = g->data ? g->data->curve : nullptr;
    int m = wm->control_size, w = win->xsize;
    // The curve area's place is computed on every draw. Before the first draw area_height is 0, so
    // pointer presses and edits are ignored.
    g->area_top = wm->ui_space + wm->button_ysize;
    g->area_height = std::min(6 * m, win->ysize - wm->ui_space - g->area_top);
    wbd_lock(win);
    draw_frect(0, 0, w, win->ysize, win->color, wm);
    int H = g->area_height, top = g->area_top, bottom = top + H;
    if (c && H > 0 && w > m) {
        uint32_t col = widget_mix(win->color, wm->color2, 150);
        // Fixed point with 15 fraction bits: u is the left margin (control_size / 2) and v is the
        // width of one point, (w - control_size) / 256. Example: w 600 and control size 40 give
        // bars starting at 20, about 2.19 pixels each, ending at 580.
        int64_t u = (int64_t)(m / 2) << 15, v = ((int64_t)(w - m) << 15) / WAVESHAPER_POINTS;
        // A value's bar height. 65535 fills the area exactly, because H x 65535 >> 16 would fall
        // one pixel short.
        auto height = [&](int i) { return c[i] == 65535 ? H : (int)(((int64_t)H * c[i]) >> 16); };
        int h0 = height(0);
        // The margins left and right of the area are filled at the height of the end points.
        draw_frect(0, bottom - h0, (int)(u >> 15) - 1, h0, col, wm);
        for (int i = 0; i < WAVESHAPER_POINTS; i++) {
            int x1 = (int)((u + v * i) >> 15), x2 = (int)((u + v * (i + 1)) >> 15), hi = height(i);
            draw_frect(x1, bottom - hi, x2 - x1, hi, col, wm);
        }
        int right = (int)((u + v * WAVESHAPER_POINTS) >> 15), hl = height(WAVESHAPER_POINTS - 1);
        draw_frect(right + 1, bottom - hl, m, hl, col, wm);
        // The grid covers the curve area only.
        module_draw_curve_grid((int)(u >> 15), top, right - (int)(u >> 15), H, win);
    }
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

static int waveshaper_gui_pointer(wm_event* evt, wm_window* win, waveshaper_gui_data* g, window_manager* wm) {
    int m = wm->control_size, x = evt->x - win->screen_x, y = evt->y - win->screen_y;
    switch (evt->type) {
    case WM_EVT_MOUSE_DOWN:
        // A stroke starts only with the left button inside the curve area.
        if (evt->key != MOUSE_BUTTON_LEFT || x < 0 || x >= win->xsize || y < g->area_top ||
            y >= g->area_top + g->area_height)
            return 1;
        g->drawing = 1;
        waveshaper_edit_curve(g, x, y, win->xsize, m, 1);
        draw_window(win, wm);
        return 1;
    case WM_EVT_MOUSE_MOVE:
        // Moves keep drawing anywhere while the stroke lasts; edit_curve clamps the point and the
        // value.
        if (!g->drawing) return 1;
        waveshaper_edit_curve(g, x, y, win->xsize, m, 0);
        draw_window(win, wm);
        return 1;
    case WM_EVT_MOUSE_UP: g->drawing = 0; return 1;
    // Other events go to the shared panel handling.
    default: return module_panel_pointer_event(evt) ? 1 : 0;
    }
}

int waveshaper_gui_handler(wm_event* evt, window_manager* wm) {
    // Answered before any window data exists, so the window manager can size it.
    if (evt->type == WM_EVT_GET_DATA_SIZE) return (int)sizeof(waveshaper_gui_data);
    wm_window* win = evt->window;
    waveshaper_gui_data* g = win ? (waveshaper_gui_data*)win->data : nullptr;
    if (!g) return widget_no_data(evt, wm);
    switch (evt->type) {
    case WM_EVT_AFTER_CREATE: return waveshaper_gui_create(win, g, wm);
    case WM_EVT_DRAW:         return waveshaper_gui_draw(win, g, wm);
    default:                  return waveshaper_gui_pointer(evt, win, g, wm);
    }
}
