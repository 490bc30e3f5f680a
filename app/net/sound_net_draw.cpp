// app/net/sound_net_draw.cpp: the module-net view's drawing and hit test (sound_net_redraw: one
// geometry for both, so what is clicked is what was drawn), its meters, scopes, spectrum
// panel and layer column, and the decibel and frequency scales the Filter Pro panel shares.
// Records: sound_net.h; windows and pointer: sound_net.cpp.
//
// Index: [SECTION] Scales, Geometry, Meters, Scopes, Spectrum, Boxes, Overlays, Looks, Redraw.
//
// One sound_net_redraw call: build_boxes (the box cache from the net and the view transform)
// -> hit test -> (draw) step: meters, peaks, MIDI marks, spectrum -> background, links, boxes
// with their meters and scopes, highlight, selection, link mode, spectrum handle and panel,
// layer column -> present. The scope rings and the FFT capture are written by the audio
// thread and copied out without a lock: a torn read disturbs one frame only.
//
// Every frame tick (sound_net_activity_redraw): build_boxes -> step -> the scene's look (a
// hash of all that does not move by itself) and the moving parts (rectangle and look each).
// A changed scene draws everything; otherwise the rectangles of the parts whose look changed
// (where they were and where they are) are drawn again, each alone with the view's region cut
// to it (draw_window_parts), so drawing and the present touch only them; when nothing changed
// nothing is drawn.
// The drawing itself only reads: stepping twice in one frame would age meters twice.
#include "app/net/sound_net_draw.h"

#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/net/sound_net.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/ktime.h"
#include "msynth/msynth.h"
#include "msynth/msynth_dsp.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm.h"
#include "wm/wm_draw.h"
#include "wm/wm_font.h"
#include "wm/wm_image.h"
#include "wm/wm_window.h"

constexpr int      IMG_SHIFT          = 11;      // wm_image_scaled source rectangles: 1/2048 pixel
constexpr uint32_t PEAK_HOLD_TICKS    = 150000;  // 3 s
constexpr uint32_t HIGHLIGHT_MS       = 1000;
constexpr int      FFT_DB_ZERO        = 2048;    // magnitude of 0 dB; 0 = -80 dB
constexpr int      FFT_MAG_MAX        = 8192;

// [SECTION] Scales

void draw_db_scale(int x, int y, int xsize, int ysize, int top_db, int bottom_db, int step_db,
                   window_manager* wm) {
    // Nothing is drawn when the area is smaller than one control in either direction, when the
    // step is not positive, or when the range is empty or upside down.
    if (ysize < wm->control_size || xsize < wm->control_size) return;
    if (step_db <= 0 || top_db <= bottom_db) return;
    // Pixels between two lines: 0 to -60 dB in steps of 10 over 300 pixels gives 10 * 300 / 60 =
    // 50 pixels a step.
    float pixels = (float)step_db * (float)ysize / (float)(top_db - bottom_db);
    // Labels are written only when every step has room for one text row; with the numbers above,
    // six steps need six rows within 300 pixels.
    bool labels = ysize >= char_height(wm) * ((top_db - bottom_db) / step_db);
    int k = 1;
    // Lines fall strictly between top and bottom: for 0 to -60 in steps of 10 they sit at -10 ..
    // -50, at y + 50 .. y + 250, and neither edge gets one.
    for (int v = top_db - step_db; v > bottom_db; v -= step_db, k++) {
        int ly = y + (int)(pixels * (float)k);
        wm->draw_opacity = 64;
        draw_frect(x, ly, xsize, 1, wm->color3, wm);
        wm->draw_opacity = 255;
        // The 0 dB line keeps its line but gets no label, so only the negative steps carry numbers
        // when the range spans zero.
        if (!labels || v == 0) continue;
        char text[32];
        // The suffix comes from the window manager's string table; every dB label in this file
        // uses the same entry.
        snprintf(text, sizeof(text), "%d%s", v, wm_get_string(45));
        wm->draw_color = wm->color3;
        draw_string(text, x, ly - char_height(wm) / 2, wm);
    }
}

// The same size guard as draw_db_scale, then the lines; draw_spectrum calls draw_freq_scale_lines
// directly so that its panel skips this guard.
void draw_freq_scale(int x, int y, int xsize, int ysize, double top, window_manager* wm, double lowest) {
    if (ysize < wm->control_size || xsize < wm->control_size) return;
    draw_freq_scale_lines(x, y, xsize, ysize, top, wm, lowest);
}

// Vertical lines at each power-of-two frequency strictly between lowest and top, placed on a log2
// scale whose left edge is lowest and whose right edge is top.
void draw_freq_scale_lines(int x, int y, int xsize, int ysize, double top, window_manager* wm,
                           double lowest) {
    // The negated comparisons also reject NaN: a lowest that is zero, negative or NaN, or a top
    // not above it, draws nothing.
    if (!(lowest > 0.0) || !(top > lowest) || xsize <= 0) return;
    // The width covers this many octaves, so each octave gets xsize / octaves pixels.
    double octaves = std::log2(top / lowest);
    constexpr int64_t R_MAX = (int64_t)1 << 52;  // far above any audio frequency; no overflow
    // Starting from 1 and doubling finds the first line: for lowest 20 Hz, r stops at 32; for
    // lowest 46.875 Hz, at 64.
    int64_t r = 1;
    while ((double)r <= lowest && r < R_MAX) r *= 2;  // the smallest power of two above the lowest
    // Every octave needs room for a three-character label, so need is the width all the labels
    // would take side by side.
    int digits = string_width("###", wm);
    double need = digits * octaves;
    bool labels = !(need / 2 > xsize) && !(ysize <= char_height(wm) && need <= xsize);
    // When the labels do not all fit, only every second one is written; when even half of them
    // would not fit (need / 2 > xsize), none are.
    bool every_second = need > xsize;
    // With lowest 20 and top 20000, lines are drawn at 32, 64, .. 16384: ten lines across about
    // 9.97 octaves, numbered n = 0..9.
    for (int n = 0; (double)r < top && r < R_MAX; r *= 2, n++) {
        // The x of a line is its octave distance from lowest scaled to the width: r = 40 with
        // lowest 20, top 20480 (10 octaves) and xsize 500 lands 50 pixels in.
        int lx = x + (int)(std::log2((double)r / lowest) * xsize / octaves);
        wm->draw_opacity = 64;
        draw_frect(lx, y, 1, ysize, wm->color3, wm);
        wm->draw_opacity = 255;
        if (!labels || (every_second && (n & 1))) continue;
        char text[32];
        // Frequencies of 1000 and above print as whole thousands with a K, truncated: 2048 gives
        // 2K and 16384 gives 16K.
        if (r < 1000) snprintf(text, sizeof(text), "%d", (int)r);
        else snprintf(text, sizeof(text), "%dK", (int)(r / 1000));
        int shown = every_second ? n / 2 : n;  // the written labels alternate their colours
        wm->draw_color = (shown & 1) ? wm->color2 : wm->color3;
        draw_string(text, lx - string_width(text, wm) / 2, y + 1, wm);
    }
}

// [SECTION] Geometry

int module_number_to_hex(char* buf, size_t size, uint32_t num) {
    // The buffer needs room for four digits and the terminator; a smaller or null buffer returns
    // -1 and writes nothing.
    if (!buf || size < 5) return -1;
    // Only the low 16 bits are shown, with at least two digits: 5 prints as 05, 0x1A3 as 1A3,
    // 0xFFFF as FFFF, and 0x12345 as 2345.
    num &= 0xFFFF;
    int digits = num < 256 ? 2 : (num < 4096 ? 3 : 4);
    snprintf(buf, size, "%0*X", digits, num);
    return 0;
}

// Samples in ms milliseconds at rate: 20 ms at 48000 gives 960. Negative inputs count as 0, the
// product is taken in 64 bits, and the result never exceeds MSYNTH_SCOPE_SIZE.
int32_t sound_net_scope_span(int32_t ms, int32_t rate) {
    int64_t span = (int64_t)std::max(ms, 0) * std::max(rate, 0) / 1000;
    return (int32_t)std::clamp<int64_t>(span, 0, MSYNTH_SCOPE_SIZE);
}

namespace {

// A window-pixel rectangle: has excludes the right and bottom edges, and meets is true only when
// two rectangles share pixels, so rectangles that merely touch do not meet.
struct rect {
    int x, y, xs, ys;
    bool has(int px, int py) const { return px >= x && px < x + xs && py >= y && py < y + ys; }
    bool meets(const rect& o) const { return x < o.x + o.xs && o.x < x + xs && y < o.y + o.ys && o.y < y + ys; }
    // Adds m pixels on every side; a negative m shrinks the rectangle.
    rect grown(int m) const { return rect{x - m, y - m, xs + 2 * m, ys + 2 * m}; }
};

// What one sound_net_redraw call works with.
struct net_view {
    // The view's own state: box cache, scope and FFT buffers, and the two item lists of moving
    // parts that the frame tick compares.
    sound_net_data*   d;
    brenix_main_data* md;
    brenix_engine*    e;
    msynth_net*       net;
    window_manager*   wm;
    int               w;       // view size, pixels
    int               h;
    // At least 1, taken from the window manager's control size in make_view; the handle, the layer
    // column and the box margins are measured in it.
    int               s;       // button size
    uint32_t          back;    // the view's colour
    uint32_t          now;     // ticks
    // make_view sets sel only to an index below the net's mods_num; any other selection becomes
    // -1.
    int32_t           sel;     // selected module, -1 = none
    uint32_t          now_ms;  // ms clock
    rect              clip;    // what the current drawing reaches, window pixels
};

// A 64-bit hash of the bytes of the values added, eight at a step: the scope samples of
// every box go through it each frame. Each step maps the state one to one, so a single
// differing word always changes the result.
struct hasher {
    uint64_t h = 0xCBF29CE484222325ull;
    // The xor, the multiplication by an odd constant (invertible modulo 2^64) and the fold of the
    // high half into the low half are each one to one.
    void word(uint64_t w) {
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 32;
    }
    void bytes(const void* p, size_t n) {
        const uint8_t* b = (const uint8_t*)p;
        uint64_t       w;
        for (; n >= 8; b += 8, n -= 8) {
            memcpy(&w, b, 8);
            word(w);
        }
        // A tail of 1..7 bytes is zero-padded into one last word, and the length is not mixed in,
        // so a tail's trailing zero bytes do not change the hash.
        if (n == 0) return;
        w = 0;
        memcpy(&w, b, n);
        word(w);
    }
    // Each argument's bytes are added in order, so the same values passed in another order give
    // another hash.
    template <typename... T> void add(const T&... v) { (bytes(&v, sizeof(v)), ...); }
    // A null text adds nothing, just like an empty one.
    void text(const char* t) { bytes(t, t ? strlen(t) : 0); }
};

}  // namespace

static rect box_rect(const sound_net_box& b) {
    // The box is centred on (x, y); an odd width puts the extra pixel on the right: xsize 5 at x =
    // 10 covers 8..12.
    return rect{b.x - b.xsize / 2, b.y - b.ysize / 2, b.xsize, b.ysize};
}

// The box may show something inside the view (margin for shadows, frames and numbers).
static bool box_near_view(const net_view& v, const sound_net_box& b) {
    rect r = box_rect(b);
    // The margin is half the box width plus one button and 4 pixels; a box 40 wide with s = 20
    // counts as near up to 44 pixels outside. The top gets one more button for the module number.
    int m = r.xs / 2 + v.s + 4;
    return r.x + r.xs + m > 0 && r.x - m < v.w && r.y + r.ys + m > 0 && r.y - m - v.s < v.h;
}

static bool reserve_boxes(sound_net_data* d, uint32_t n) {
    // The array only grows; a count that fits leaves it untouched.
    if (n <= d->boxes_cap) return true;
    // The capacity rounds up to a multiple of 8: asking for 9 boxes gives 16.
    uint32_t cap = (n + 7) & ~7u;  // grown in steps of 8
    void* p = d->boxes ? kmem_resize2(d->boxes, (uint64_t)cap * sizeof(sound_net_box))
                       : kmem_new((uint64_t)cap * sizeof(sound_net_box), "sound net boxes");
    // When memory runs out, the old array and capacity stay as they were, and build_boxes stops
    // adding boxes.
    if (!p) return false;
    // Only a first allocation is zeroed; after a resize the old boxes keep their meters.
    if (!d->boxes) memset(p, 0, (uint64_t)cap * sizeof(sound_net_box));
    // New slots get module -1, which no module index matches, so build_boxes clears each one
    // before its first use.
    for (uint32_t i = d->boxes_cap; i < cap; i++) ((sound_net_box*)p)[i].module = -1;
    d->boxes = (sound_net_box*)p;
    d->boxes_cap = cap;
    return true;
}

// Box base width in pixels from the view width, MSCL and the zoom.
static int64_t box_base(const net_view& v) {
    // Both the divider and the maximum are at least 1: with a view 800 wide, divider 10 and
    // maximum 120, the base is 80.
    int64_t base = std::min<int64_t>(v.w / std::max(1, v.d->box_divider), std::max(1, v.d->box_max));
    // MSCL is a scale in 256ths: 256 leaves the base alone, 512 doubles it, and the clamp keeps it
    // within 0..65536.
    int64_t mscl = std::clamp<int64_t>(v.e->mscl, 0, 65536);
    if (mscl != 256) base = base * mscl / 256;
    int64_t z = sound_net_zoom(v.e);
    // The zoom is also in 256ths; at 256 the multiplication is skipped.
    if (z != 256) base = z * base / 256;
    // The base is bounded before build_boxes multiplies it by each module's scale.
    return std::min<int64_t>(base, (int64_t)SOUND_NET_BOX_MAX * 256);
}

// One box for each module that exists and is not a preview, in module order, so the boxes' order
// is their drawing order. A box slot keeps its meter state across frames as long as the same
// module lands in it.
static void build_boxes(net_view& v) {
    sound_net_data* d = v.d;
    msynth_net* net = v.net;
    int64_t base = box_base(v);
    uint32_t n = 0;
    for (uint32_t i = 0; i < net->mods_num; i++) {
        msynth_module* m = &net->mods[i];
        if (!(m->flags & MSYNTH_FLAG_EXISTS) || (m->flags & MSYNTH_FLAG_PREVIEW)) continue;
        // When memory runs out the loop stops, and boxes_num counts only the boxes built so far.
        if (!reserve_boxes(d, n + 1)) break;
        sound_net_box& b = d->boxes[n++];
        if (b.module != (int32_t)i) {  // another module took this place: its meters start anew
            memset(&b, 0, sizeof(b));
            b.module = (int32_t)i;
        }
        // The module's scale is in 256ths of the base; base 80 with scale 384 gives 120 pixels,
        // raised to box_min if smaller and capped at SOUND_NET_BOX_MAX.
        int64_t xs = std::max<int64_t>((int64_t)m->scale * base / 256, std::max(1, d->box_min));
        xs = std::min<int64_t>(xs, SOUND_NET_BOX_MAX);
        // The height is the width times box_ymul in 128ths: box_ymul 64 makes a box half as tall
        // as it is wide, and the result stays within 1..SOUND_NET_BOX_MAX.
        int64_t ys = std::clamp<int64_t>(xs * d->box_ymul / 128, 1, SOUND_NET_BOX_MAX);
        b.xsize = (uint16_t)xs;
        b.ysize = (uint16_t)ys;
        sound_net_to_screen(m->x, m->y, v.w, v.h, v.e, &b.x, &b.y);
        b.layer = m->z;
        // Only the low three bits of z name the layer, so layers 0..7 index lmsk and layer_colors.
        int layer = m->z & 7;
        // Module 0, the selected module and modules on the current layer are never hidden; any
        // other module shows only when its layer's bit in lmsk is set.
        b.hidden = i != 0 && (int32_t)i != v.sel && layer != v.e->curl && !((v.e->lmsk >> layer) & 1);
        // The module's three colour bytes packed as 0xRRGGBB.
        b.color = ((uint32_t)m->color[0] << 16) | ((uint32_t)m->color[1] << 8) | m->color[2];
        b.flags = m->flags;
        b.vstate = m->vstate;
    }
    d->boxes_num = n;
}

// The spectrum handle: 2 x 1 buttons centred on the handle x, its bottom on the panel's top;
// in the top button row it keeps left of the view's buttons.
static rect handle_rect(const net_view& v) {
    const sound_net_data* d = v.d;
    // The handle's centre is spectrum_x as a fraction of the view width, clamped to
    // 0..SOUND_NET_FRACTION.
    int64_t hx = (int64_t)std::clamp(d->spectrum_x, 0, SOUND_NET_FRACTION) * v.w / SOUND_NET_FRACTION;
    int64_t panel = (int64_t)std::max(0, v.h - v.s) * std::clamp(d->spectrum_ysize, 0, SOUND_NET_FRACTION) /
                    SOUND_NET_FRACTION;
    // Two buttons wide and one tall, its bottom touching the panel's top edge; with the panel
    // closed it sits on the view's bottom edge.
    rect r{(int)(hx - v.s), (int)(v.h - panel - v.s), 2 * v.s, v.s};
    // When the panel is raised so far that the handle would reach the top button row, the handle
    // is pushed left of that row's buttons: with w = 800, s = 20 and three buttons present, its x
    // is at most 800 - 60 - 40 = 700.
    if (r.y < v.s) {
        // Only the buttons that exist take room.
        int buttons = 0;
        for (wm_window* b : {d->menu_button, d->patterns_button, d->link_button, d->zoom_in_button, d->zoom_out_button})
            buttons += b != nullptr;
        r.x = std::min(r.x, v.w - buttons * v.s - r.xs);
    }
    return r;
}

static int panel_height(const net_view& v) {
    // The panel height is spectrum_ysize as a fraction of the view height minus one button row, so
    // the panel never covers the top s pixels.
    return (int)((int64_t)std::max(0, v.h - v.s) * std::clamp(v.d->spectrum_ysize, 0, SOUND_NET_FRACTION) /
                 SOUND_NET_FRACTION);
}

// The later tests override the earlier ones: the layer column wins over the handle, the handle
// over any box, and among boxes the one drawn last wins. Hidden boxes cannot be hit.
static int hit_test(const net_view& v, int px, int py) {
    int hit = SOUND_NET_HIT_NONE;
    for (uint32_t i = 0; i < v.d->boxes_num; i++) {
        const sound_net_box& b = v.d->boxes[i];
        if (!b.hidden && box_rect(b).has(px, py)) hit = b.module;  // the last hit wins
    }
    if (handle_rect(v).has(px, py)) hit = SOUND_NET_HIT_SPECTRUM;
    // The layer column is two buttons wide and one button tall per layer, and counts only while it
    // is shown.
    if (v.d->show_layers && px >= 0 && py >= 0 && px < 2 * v.s && py < SOUND_NET_LAYERS * v.s)
        hit = SOUND_NET_HIT_LAYERS;
    return hit;
}

// [SECTION] Meters

namespace {
// Samples of one box's scope rings, copied out once for the meter and the scope.
struct box_signal {
    const float* ch[2];     // NULL when the channel is absent
    int          channels;  // 0..2
    int32_t      span;      // samples, at most MSYNTH_SCOPE_SIZE
};
}  // namespace

// Copies up to span samples of each channel's scope ring for the box's module. The copies go into
// two buffers owned by the view, reused for every box, so a box_signal stays valid only until the
// next copy_signal call.
static box_signal copy_signal(const net_view& v, const sound_net_box& b) {
    box_signal sig{{nullptr, nullptr}, 0, 0};
    msynth_module* m = &v.net->mods[b.module];
    // Bits 16..23 of visualizer_pars hold the scope length in ms, 0..255.
    int32_t ms = (m->visualizer_pars >> 16) & 255;
    sig.span = sound_net_scope_span(ms, v.net->sample_rate);
    // A zero length copies nothing and returns zero channels.
    if (sig.span <= 0) return sig;
    for (int c = 0; c < 2; c++) {
        // Each channel's buffer is allocated once, at MSYNTH_SCOPE_SIZE floats; if that fails, the
        // channels copied so far are returned.
        if (!v.d->scope_buf[c]) {
            v.d->scope_buf[c] = (float*)kmem_new(MSYNTH_SCOPE_SIZE * sizeof(float), "sound net scope");
            if (!v.d->scope_buf[c]) return sig;
        }
        int32_t pos = 0, size = 0;
        float* ring = msynth_get_scope_buffer(c, &pos, &size, (uint32_t)b.module, v.now, v.net);
        // A channel without a ring ends the copy: a missing second ring leaves a mono signal, and
        // a missing first ring leaves none.
        if (!ring || size <= 0) break;
        // The span shrinks to the ring's size; a shorter second ring shortens the span for both
        // channels, and the first still holds at least that many samples.
        int32_t span = std::min(sig.span, std::min(size, MSYNTH_SCOPE_SIZE));
        sig.span = span;
        // The copy starts span samples before the ring's position pos.
        msynth_copy_scope(v.d->scope_buf[c], ring, pos - span, span);
        sig.ch[c] = v.d->scope_buf[c];
        sig.channels = c + 1;
    }
    if (sig.channels == 0) sig.span = 0;
    return sig;
}

// Peak or RMS of one channel over the span, every stride-th sample.
static float channel_level(const float* x, int32_t span, int32_t stride, bool rms) {
    float peak = 0, sum = 0;
    int32_t n = 0;
    for (int32_t i = 0; i < span; i += stride, n++) {
        float a = std::fabs(x[i]);
        peak = std::max(peak, a);
        sum += a * a;
    }
    if (!rms) return peak;
    return n ? std::sqrt(sum / (float)n) : 0.0f;
}

// Meter units go from 0 to 32768. On the linear scale 1.0 is full. On the log scale 8192 units are
// one decade, so 1.0 (0 dB) is 32768, 0.1 (-20 dB) is 24576, and 0.0001 (-80 dB) or less is 0.
static int32_t level_units(float value, bool log_scale) {
    if (!log_scale) return (int32_t)std::min(32768.0f, value * 32768.0f);
    if (value <= 0) return 0;
    return (int32_t)std::clamp(8192.0f * std::log10(value) + 32768.0f, 0.0f, 32768.0f);
}

// The displayed level falls 65536 units a second from where the fall started.
static void update_level(sound_net_box& b, int c, int32_t v, uint32_t now) {
    // The fall line: 512 units per 3125/8 ticks. Since 150000 ticks are the 3 s peak hold, 25000
    // ticks (half a second) give 25000 * 8 / 3125 = 64 steps, a fall of 32768 from fall_start.
    int64_t fall = (int64_t)b.fall_start[c] - (int64_t)(((now - b.fall_time[c]) * 8ull) / 3125) * 512;
    // A new value below both the shown level and the fall line lets the level keep falling, never
    // below 0. Anything else makes the level jump to the value and starts a new fall from there.
    if (v < b.level[c] && v < fall) {
        b.level[c] = (int32_t)std::max<int64_t>(fall, 0);
        return;
    }
    b.level[c] = b.fall_start[c] = v;
    b.fall_time[c] = now;
}

static void update_peak(sound_net_box& b, int c, float value, uint32_t now) {
    // A held peak is replaced by any value at least as high, or by whatever value comes next once
    // it has been held for PEAK_HOLD_TICKS, even a lower one.
    if (value >= b.peak[c] || now - b.peak_time[c] > PEAK_HOLD_TICKS) {
        b.peak[c] = value;
        b.peak_time[c] = now;
    }
}

// Tints the whole image with color and stretches it to xs by ys at the given opacity, capped at
// 255; nothing is drawn for a missing image, an empty size or a zero opacity.
static void draw_glow(const net_view& v, wm_image* img, int x, int y, int xs, int ys, uint32_t color,
                      int opacity) {
    if (!img || xs <= 0 || ys <= 0 || opacity <= 0) return;
    img->color = color;
    // The source is the image's full size in 1/2048 pixels.
    wm_image_scaled part{img, 0, 0, img->xsize << IMG_SHIFT, img->ysize << IMG_SHIFT, xs, ys};
    v.wm->draw_opacity = (uint8_t)std::min(opacity, 255);
    draw_image_scaled(x, y, &part, v.wm);
    v.wm->draw_opacity = 255;
}

static void draw_peak_mark(const net_view& v, const rect& r, bool vertical, int c, int channels, float peak,
                           bool log_scale) {
    window_manager* wm = v.wm;
    int len = vertical ? r.ys : r.xs;
    // The position uses the same scale as level_units: on the log scale 0.25 * log10(peak) + 1
    // gives 1.0 at 0 dB and 0 at -80 dB; on the linear scale it is the peak itself.
    double pos = log_scale ? (peak > 0 ? (0.25 * std::log10(peak) + 1) * len : 0) : peak * len;
    int p = (int)std::clamp(pos, 0.0, (double)len);
    int m = std::max(1, wm->ppi_2px / 2);
    // A peak within m pixels of the end counts as over: it is drawn red at full opacity, twice as
    // thick, and pinned inside the end.
    bool over = p > len - m;
    int t = over ? 2 * m : m;
    if (over) p = len - t;
    int across = vertical ? r.xs : r.ys, off = 0;
    // With two channels each gets half the meter's width across, the second channel in the second
    // half.
    if (channels == 2) {
        across /= 2;
        off = c * across;
    }
    wm->draw_opacity = over ? 255 : 128;
    uint32_t color = over ? wm->red : wm->color3;
    if (vertical) draw_frect(r.x + off, r.y + r.ys - p - t, across, t, color, wm);
    else draw_frect(r.x + p, r.y + off, t, across, color, wm);
    wm->draw_opacity = 255;
}

static void draw_peak_values(const net_view& v, const rect& r, const sound_net_box& b, int channels, bool log_scale) {
    window_manager* wm = v.wm;
    int th = char_height(wm);
    // At least two text rows must fit, and at most one fewer row than fits is used: a box 3 rows
    // tall shows at most 2 values.
    if (th <= 0 || r.ys < 2 * th) return;
    int rows = std::min(channels, r.ys / th - 1);
    for (int c = 0; c < rows; c++) {
        char text[32];
        bool alt;
        float p = b.peak[c];
        if (log_scale) {
            // A zero peak gives -200 dB, which the -80 dB floor then drops.
            double db = p > 0 ? 20 * std::log10(p) : -200;
            if (db < -80) continue;
            snprintf(text, sizeof(text), "%.1f%s", db, wm_get_string(45));
            // Values above 0 dB, or above 100 % on the linear scale, use the alternate colour.
            alt = db > 0;
        } else {
            int pct = (int)(100 * p);
            if (pct <= 0) continue;
            snprintf(text, sizeof(text), "%d%%", pct);
            alt = pct > 100;
        }
        int tw = string_width(text, wm);
        // A value wider than the box is left out rather than clipped.
        if (tw > r.xs) continue;
        wm->draw_color = alt ? wm->alt_color : wm->color3;
        // Values are right-aligned in the bottom rows, the first channel above the second.
        draw_string(text, r.x + r.xs - tw, r.y + r.ys - (rows - c) * th, wm);
    }
}

// One frame of the meter: levels and held peaks from the signal; b.channels = what is shown.
static void step_meter(const net_view& v, sound_net_box& b, const box_signal& sig, uint32_t vp) {
    // Bits of visualizer_pars read here: 0..4 meter mode, 6 log scale, 7 peak hold, 31 RMS instead
    // of peak.
    int mode = vp & 31;
    bool log_scale = (vp >> 6) & 1, peak_on = (vp >> 7) & 1, rms = (vp >> 31) & 1;
    // With peaks on, about 256 samples are read, otherwise about 128, but never every sample: a
    // 960-sample span gives stride 3 with peaks and 7 without.
    int32_t stride = std::max(2, sig.span / (peak_on ? 256 : 128));
    float level[2] = {0, 0};
    for (int c = 0; c < sig.channels; c++) level[c] = channel_level(sig.ch[c], sig.span, stride, rms);
    // Only mode 2 shows the channels apart; any other mode shows one level, the louder of the two.
    int channels = mode == 2 ? sig.channels : 1;
    if (mode != 2) level[0] = std::max(level[0], level[1]);
    for (int c = 0; c < channels; c++) {
        update_level(b, c, level_units(level[c], log_scale), v.now);
        if (peak_on) update_peak(b, c, level[c], v.now);
    }
    // b.channels stays 0 when there was no signal, which draw_box takes to mean no meter this
    // frame.
    b.channels = (uint8_t)channels;
}

static void draw_meter(const net_view& v, const sound_net_box& b, const rect& r, uint32_t vp) {
    window_manager* wm = v.wm;
    int mode = vp & 31;
    // Bit 5 makes the bars vertical; bit 30 set hides the peak values.
    bool vertical = (vp >> 5) & 1, log_scale = (vp >> 6) & 1, peak_on = (vp >> 7) & 1;
    bool values = !((vp >> 30) & 1);
    int channels = b.channels;
    // The fill and glow colour mixes color3 with the box's colour via widget_mix at 128.
    uint32_t avg = widget_mix(wm->color3, b.color, 128);
    // Modes 1 and 2 draw bars at opacity 64, their length the level's share of 32768.
    if (mode == 1 || mode == 2) {
        wm->draw_opacity = 64;
        for (int c = 0; c < channels; c++) {
            if (vertical) {
                // With two channels each bar gets half the width; a full level of 32768 fills the
                // whole height.
                int across = channels == 2 ? r.xs / 2 : r.xs, len = (int)((int64_t)r.ys * b.level[c] / 32768);
                draw_frect(r.x + c * across, r.y + r.ys - len, across, len, wm->color3, wm);
            } else {
                int across = channels == 2 ? r.ys / 2 : r.ys, len = (int)((int64_t)r.xs * b.level[c] / 32768);
                draw_frect(r.x, r.y + c * across, len, across, wm->color3, wm);
            }
        }
        wm->draw_opacity = 255;
    } else if (mode == 3) {
        // Mode 3 tints the whole box, at an opacity that reaches 140 when the level is full.
        wm->draw_opacity = (uint8_t)((b.level[0] * 140) >> 15);
        draw_frect(r.x, r.y, r.xs, r.ys, avg, wm);
        wm->draw_opacity = 255;
    } else if (mode == 4) {
        int grow = (int)(((int64_t)b.level[0] * (r.xs / 2)) >> 15);  // the whole size grows by this
        // Mode 4 draws the glow image, centred on the box and up to 220 opaque at full level.
        draw_glow(v, v.md ? v.md->glow : nullptr, r.x - grow / 2, r.y - grow / 2, r.xs + grow, r.ys + grow, avg,
                  (b.level[0] * 220) >> 15);
    }
    if (!peak_on) return;
    for (int c = 0; c < channels; c++) draw_peak_mark(v, r, vertical, c, channels, b.peak[c], log_scale);
    if (values) draw_peak_values(v, r, b, channels, log_scale);
}

// [SECTION] Scopes

static int32_t scope_sample(const box_signal& sig, int c, int32_t i) {
    // A missing second channel reads the first; samples become integers clamped to -32768..32767.
    const float* x = sig.ch[std::min(c, sig.channels - 1)];
    return (int32_t)std::clamp(x[i] * 32768.0f, -32768.0f, 32767.0f);
}

static int32_t mono_sample(const box_signal& sig, int32_t i) {
    // With two channels, the mono sample is their average.
    if (sig.channels < 2) return scope_sample(sig, 0, i);
    return (scope_sample(sig, 0, i) + scope_sample(sig, 1, i)) / 2;
}

// Appends one (x, y) pair of 16-bit values to the view's point buffer. The capacity doubles,
// starting at 256 points. When memory runs out, the points added so far remain and false is
// returned.
static bool add_point(sound_net_data* d, int32_t* n, int x, int y) {
    if (*n >= d->scope_points_cap) {
        int32_t cap = std::max(256, d->scope_points_cap * 2);
        void* p = d->scope_points ? kmem_resize(d->scope_points, (uint64_t)cap * 2 * sizeof(int16_t))
                                  : kmem_new((uint64_t)cap * 2 * sizeof(int16_t), "sound net scope points");
        if (!p) return false;
        d->scope_points = (int16_t*)p;
        d->scope_points_cap = cap;
    }
    d->scope_points[*n * 2] = (int16_t)x;
    d->scope_points[*n * 2 + 1] = (int16_t)y;
    (*n)++;
    return true;
}

static void draw_phase_scope(const net_view& v, const rect& r, const box_signal& sig, int mode) {
    if (sig.span < r.xs) return;  // at least one sample per pixel
    int m = std::min(r.xs, r.ys);
    // Mode 5 draws at half the scale of mode 6.
    float k = mode == 5 ? 0.25f : 0.5f;
    float cx = r.x + r.xs / 2.0f, cy = r.y + r.ys / 2.0f;
    int32_t n = 0;
    for (int32_t i = 0; i < sig.span; i++) {
        // A missing second channel repeats the first; samples where both channels are silent add
        // no point.
        float l = sig.ch[0][i], rr = sig.channels > 1 ? sig.ch[1][i] : l;
        if (l == 0 && rr == 0) continue;
        float px, py;
        // Mode 7 plots left against right: left moves the point sideways, right moves it up.
        if (mode == 7) {
            px = cx + 0.5f * m * l;
            py = cy - 0.5f * m * rr;
        } else if (sig.channels > 1) {
            // Modes 5 and 6 with two channels plot the side signal (right - left) across and the
            // sum upwards; a mono signal stays on the vertical centre line.
            px = cx + m * k * (rr - l);
            py = cy - m * k * (l + rr);
        } else {
            px = cx;
            py = cy - 2 * l * m * k;
        }
        // Points outside the box are dropped.
        if (!(px >= r.x && px < r.x + r.xs && py >= r.y && py < r.y + r.ys)) continue;
        if (!(px >= 0 && px < v.w && py >= 0 && py < v.h)) continue;  // points are 16-bit
        if (!add_point(v.d, &n, (int)px, (int)py)) break;
    }
    // All points of the span are drawn in one call.
    draw_points(v.d->scope_points, v.wm->color3, n, v.wm);
}

static void draw_scope(const net_view& v, const rect& r, const box_signal& sig, int mode) {
    window_manager* wm = v.wm;
    // Modes 5..7 are the phase displays; modes 1..4 draw one column per pixel of the box's width.
    if (mode >= 5) return draw_phase_scope(v, r, sig, mode);
    // step is the number of samples per column in 256ths: 960 samples over 120 columns gives 2048,
    // eight samples a column.
    int64_t step = std::max<int64_t>(1, (int64_t)sig.span * 256 / r.xs);  // 1/256 samples a column
    int cy = r.y + r.ys / 2;
    int prev_x = 0, prev_y = 0;
    bool have_prev = false;
    // Modes 3 and 4 draw at opacity 140, which the last line resets to 255.
    if (mode == 3 || mode == 4) wm->draw_opacity = 140;
    int first = std::max(0, -r.x), end = std::min(r.xs, v.w - r.x);  // columns inside the view
    for (int col = first; col < end; col++) {
        // The sample read for each column.
        int64_t i = (col * step) >> 8;
        if (i >= sig.span) break;
        int x = r.x + col;
        // Mode 1 draws one dot per column, split between two rows by the fraction so that it moves
        // smoothly; a full-scale sample lands (ys - 2) / 2 pixels from the centre, and silent
        // samples draw nothing.
        if (mode == 1) {
            int32_t s = mono_sample(sig, (int32_t)i);
            if (s == 0) continue;
            // p is measured in 256ths of a pixel: full scale shifts it by (ys - 2) * 128, half the
            // height.
            int64_t p = (int64_t)cy * 256 - (((int64_t)s * (r.ys - 2)) >> 8);  // 1/256 pixel
            int y0 = (int)(p >> 8), frac = (int)(p & 255);
            wm->draw_opacity = (uint8_t)(255 - frac);
            draw_frect(x, y0, 1, 1, wm->color3, wm);
            wm->draw_opacity = (uint8_t)frac;
            draw_frect(x, y0 + 1, 1, 1, wm->color3, wm);
        } else if (mode == 2) {
            int32_t s = mono_sample(sig, (int32_t)i);
            if (s == 0) {
                have_prev = false;
                continue;
            }
            int y = cy - (int)(((int64_t)s * (r.ys - 2)) >> 16);
            if (have_prev) draw_line(prev_x, prev_y, x, y, wm->color3, wm);
            prev_x = x;
            prev_y = y;
            have_prev = true;
        } else if (mode == 3) {
            for (int c = 0; c < 2; c++) {
                int len = (int)(((int64_t)scope_sample(sig, c, (int32_t)i) * r.ys / 2) >> 15);
                if (len > 0) draw_frect(x, cy - len, 1, len, wm->color3, wm);
                else if (len < 0) draw_frect(x, cy, 1, -len, wm->color3, wm);
            }
        } else if (mode == 4) {
            // Mode 4 draws a bar centred on the middle for each positive sample; full scale spans
            // the height, and negative samples draw nothing.
            for (int c = 0; c < 2; c++) {
                int len = (int)(((int64_t)scope_sample(sig, c, (int32_t)i) * r.ys) >> 15);
                if (len > 0) draw_frect(x, cy - len / 2, 1, len, wm->color3, wm);
            }
        }
    }
    wm->draw_opacity = 255;
}

// [SECTION] Spectrum

static float window_factor(int type, int i, int n) {
    // t runs from 0 at the first point to 1 at the last; n is at least 8 here. Types: 1 triangle,
    // 2 sine, 3 sine squared (Hann), 4 Blackman, 5 a four-term cosine sum; any other type leaves
    // the samples as they are.
    double t = (double)i / (n - 1), pi = 3.14159265358979323846;
    switch (type) {
    case 1: return (float)(1 - std::fabs(2 * t - 1));
    case 2: return (float)std::sin(pi * t);
    case 3: return (float)(std::sin(pi * t) * std::sin(pi * t));
    case 4: return (float)(0.42 - 0.5 * std::cos(2 * pi * t) + 0.08 * std::cos(4 * pi * t));
    case 5:
        return (float)(0.355768 - 0.487396 * std::cos(2 * pi * t) + 0.144232 * std::cos(4 * pi * t) -
                       0.012604 * std::cos(6 * pi * t));
    default: return 1.0f;
    }
}

// Frees every spectrum buffer and the spectrogram and clears the pointers; fft_size 0 makes the
// next sound_net_alloc_spectrum build everything anew.
static void free_spectrum(sound_net_data* d) {
    kmem_free(d->fft_re);
    kmem_free(d->fft_im);
    kmem_free(d->fft_peaks);
    kmem_free(d->fft_peak_times);
    kmem_free(d->fft_window);
    remove_image(d->spectrogram);
    d->fft_re = d->fft_im = d->fft_window = nullptr;
    d->fft_peaks = nullptr;
    d->fft_peak_times = nullptr;
    d->spectrogram = nullptr;
    d->fft_size = 0;
}

void sound_net_free_spectrum(sound_net_data* d) {
    if (d) free_spectrum(d);
}

// Buffers for n points (the net's own size, already clamped by the net), made once per size.
int sound_net_alloc_spectrum(sound_net_data* d, int32_t n, window_manager* wm) {
    // The same size with buffers in place keeps everything, peaks and spectrogram included; any
    // other size frees all first, so a rejected or failed size leaves no spectrum at all.
    if (d->fft_size == n && d->fft_re) return 0;
    free_spectrum(d);
    // The size must be a power of two, 8 or more.
    if (n < 8 || (n & (n - 1))) return -1;
    d->fft_re = (float*)kmem_new((uint64_t)n * sizeof(float), "sound net fft");
    d->fft_im = (float*)kmem_new((uint64_t)n * sizeof(float), "sound net fft");
    d->fft_window = (float*)kmem_new((uint64_t)n * sizeof(float), "sound net fft window");
    // Peaks and their times cover bins 0..n/2: 513 entries for n = 1024.
    d->fft_peaks = (uint16_t*)kmem_new((uint64_t)(n / 2 + 1) * sizeof(uint16_t), "sound net fft peaks");
    d->fft_peak_times = (uint32_t*)kmem_new((uint64_t)(n / 2 + 1) * sizeof(uint32_t), "sound net fft times");
    if (!d->fft_re || !d->fft_im || !d->fft_window || !d->fft_peaks || !d->fft_peak_times) {
        free_spectrum(d);
        return -1;
    }
    memset(d->fft_re, 0, (uint64_t)n * sizeof(float));
    memset(d->fft_im, 0, (uint64_t)n * sizeof(float));
    memset(d->fft_peaks, 0, (uint64_t)(n / 2 + 1) * sizeof(uint16_t));
    memset(d->fft_peak_times, 0, (uint64_t)(n / 2 + 1) * sizeof(uint32_t));
    // The window type is read from the "fftw" profile key, 2 (sine) by default, only when the
    // buffers are rebuilt.
    d->fft_window_type = kprofile_get_int_value("fftw", 2, nullptr);
    double sum = 0;
    for (int i = 0; i < n; i++) sum += d->fft_window[i] = window_factor(d->fft_window_type, i, n);
    // The window's gain restores a full-scale sine's level after windowing: 1 for a flat window,
    // about 2 for Hann, whose values sum to about n / 2.
    d->fft_window_gain = sum > 0 ? (float)(n / sum) : 1.0f;
    d->fft_size = n;
    // A non-positive "fftsx" turns the spectrogram off.
    int sx = kprofile_get_int_value("fftsx", 512, nullptr);
    if (sx > 0) {
        // The width is the key clamped to 64..1024, but never more than the n/2 bins: n = 256
        // gives at most 128 columns.
        int xs = std::min(n / 2, std::clamp(sx, 64, 1024));
        int sy = std::clamp(kprofile_get_int_value("fftsy", 256, nullptr), 64, 1024);
        // The height is the largest power of two not above "fftsy" (clamped to 64..1024), so a
        // setting of 300 gives 256 rows; the wrapping row index depends on it.
        int ys = 64;
        while (ys * 2 <= sy) ys *= 2;  // rows wrap: a power of two
        d->spectrogram = new_image(xs, ys, nullptr, 0, 0, IMAGE_FLAG_ALPHA | IMAGE_FLAG_CLEAN | IMAGE_FLAG_WRAP_Y, wm);
        if (d->spectrogram && d->spectrogram->data) {
            // Rows hold one byte per pixel, as spectrogram_row writes them, and start dark.
            memset(d->spectrogram->data, 0, (size_t)xs * ys);
            const char* c = kprofile_get_str_value("fftsc", nullptr, nullptr);
            unsigned rgb = 0;
            // A "fftsc" profile value of # followed by hex digits sets the tint; anything else
            // uses color2.
            d->spectrogram->color = c && c[0] == '#' && sscanf(c + 1, "%6x", &rgb) == 1 ? rgb : wm->color2;
        } else {
            // An image without pixel data is removed, and the panel then draws without a
            // spectrogram.
            remove_image(d->spectrogram);
            d->spectrogram = nullptr;
        }
    }
    // Row 0 comes first; the first new row then lands at the last row.
    d->spectrogram_row = 0;
    return 0;
}

// The selected module is analysed when it exists and has outputs; otherwise the net's current FFT
// module, if it still qualifies; otherwise none. The choice is handed to the net every frame and
// kept in fft_source.
static int32_t choose_fft_source(const net_view& v) {
    msynth_net* net = v.net;
    auto usable = [&](int32_t m) {
        return m >= 0 && msynth_get_module((uint32_t)m, net) && msynth_get_number_of_outputs((uint32_t)m, net) > 0;
    };
    int32_t src = usable(v.sel) ? v.sel : (usable(net->fft_module) ? net->fft_module : -1);
    msynth_set_fft_module(src, net);
    v.d->fft_source = src;
    return src;
}

static void spectrogram_row(sound_net_data* d, int n) {
    wm_image* img = d->spectrogram;
    if (!img) return;
    // The row index moves up one with wrap-around, since the height is a power of two: from row 0
    // it goes to ysize - 1. Because draw_spectrum starts the picture at this row, the newest row
    // is shown on top.
    d->spectrogram_row = (d->spectrogram_row - 1) & (img->ysize - 1);  // newest row first going down
    uint8_t* row = (uint8_t*)img->data + (size_t)d->spectrogram_row * img->xsize;
    memset(row, 0, (size_t)img->xsize);
    double octaves = std::log2(n / 2.0);
    int prev_x = -1, prev_v = 0;
    bool lit = false;
    for (int k = 1; k <= n / 2; k++) {
        // fft_re holds the magnitudes analyse_capture stored, 0..FFT_MAG_MAX, 2048 being 0 dB.
        int64_t m = d->fft_re[k];
        // Below 512 (-60 dB) a bin is dark; above, brightness is the square over 16384: 1024 (-40
        // dB) gives 64, and 2048 (0 dB) or more gives 255.
        int val = m < 512 ? 0 : (m * m > 0x3FFFFF ? 255 : (int)((m * m) >> 14));
        // Columns follow log2 of the bin: bin 1 is column 0 and bin n/2 the last column.
        int x = std::min(img->xsize - 1, (int)(std::log2((double)k) * img->xsize / octaves));
        // Columns skipped between two bins are filled in a straight line from one brightness to
        // the next; where several bins share a column, the brightest wins.
        if (prev_x >= 0 && x > prev_x + 1)
            for (int i = prev_x + 1; i < x; i++) row[i] = (uint8_t)(prev_v + (val - prev_v) * (i - prev_x) / (x - prev_x));
        row[x] = (uint8_t)std::max<int>(row[x], val);
        lit |= val != 0 || prev_v != 0;
        prev_x = x;
        prev_v = val;
    }
    // Once every row is dark, scrolling the picture changes nothing on the screen.
    d->spectrogram_quiet = lit ? 0 : std::min(d->spectrogram_quiet + 1, img->ysize);
}

// A new capture: window, transform, magnitudes into fft_re[0..n/2], peaks and a spectrogram row.
static void analyse_capture(const net_view& v, uint32_t now_ms) {
    sound_net_data* d = v.d;
    int n = d->fft_size;
    const float* cap = msynth_get_fft_capture(v.net);
    // Without a capture this frame nothing changes, and the last magnitudes and spectrogram row
    // stay.
    if (!cap) return;
    for (int i = 0; i < n; i++) {
        d->fft_re[i] = cap[i] * d->fft_window[i];
        d->fft_im[i] = 0;
    }
    // The capture is released as soon as it has been windowed into fft_re.
    msynth_release_fft_capture(v.net);
    msynth_fft(0, d->fft_im, d->fft_re, (uint32_t)n);
    // Dividing by n/2 and multiplying by the window gain makes a full-scale sine come out near 1.0
    // after the transform.
    float scale = d->fft_window_gain / (n / 2.0f);
    for (int k = 0; k <= n / 2; k++) {
        float mag = std::sqrt(d->fft_re[k] * d->fft_re[k] + d->fft_im[k] * d->fft_im[k]) * scale;
        // 512 units per decade of magnitude, that is per 20 dB: 0 dB is 2048, -80 dB is 0, and
        // FFT_MAG_MAX is 240 dB above 0 dB.
        float m = mag > 0 ? 512.0f * std::log10(mag) + FFT_DB_ZERO : 0.0f;
        m = std::clamp(m, 0.0f, (float)FFT_MAG_MAX);
        d->fft_re[k] = m;
        // A magnitude at or above the held peak replaces it and restarts its fall, so a steady
        // tone keeps its peak in place.
        if (m >= d->fft_peaks[k]) {
            d->fft_peaks[k] = (uint16_t)m;
            d->fft_peak_times[k] = now_ms;
        }
    }
    spectrogram_row(d, n);
}

// The held bins fall faster the longer ago their peak was.
static void fall_peaks(sound_net_data* d, uint32_t now_ms) {
    // Each frame subtracts one unit per 250 ms since the peak was set, so after 1 s a bin loses 4
    // units every frame and after 2 s 8; bin 0 is not touched.
    for (int k = 1; k <= d->fft_size / 2; k++) {
        uint32_t fall = (now_ms - d->fft_peak_times[k]) / 250;
        d->fft_peaks[k] = (uint16_t)(d->fft_peaks[k] > fall ? d->fft_peaks[k] - fall : 0);
    }
}

// Draws the held peaks, not the newest magnitudes, on the same log2 x scale as the spectrogram,
// from bin 1 at x = 0 to bin n/2 at the right edge.
static void draw_spectrum_curve(const net_view& v, int top, int ph) {
    sound_net_data* d = v.d;
    int n = d->fft_size;
    if (n < 8) return;
    double octaves = std::log2(n / 2.0);
    int bottom = top + ph, prev_x = 0, prev_y = 0;
    for (int k = 1; k <= n / 2; k++) {
        int x = (int)(std::log2((double)k) * v.w / octaves);
        // A peak of FFT_DB_ZERO (0 dB) reaches the panel's top, so -80 dB is its bottom and louder
        // bins go above it.
        int y = bottom - (int)((int64_t)d->fft_peaks[k] * ph / FFT_DB_ZERO);
        if (k > 1) {
            // The byte wrap-around fades the curve towards the right: x = 0 gives -26, that is
            // 230, and x = w gives -154, that is 102.
            v.wm->draw_opacity = (uint8_t)(-(x * 128 / std::max(1, v.w)) - 26);
            draw_line(prev_x, prev_y, x, y, v.wm->color3, v.wm);
        }
        prev_x = x;
        prev_y = y;
    }
    v.wm->draw_opacity = 255;
}

// One frame of the spectrum panel: the newest capture analysed, the held bins fallen.
static void step_spectrum(const net_view& v) {
    sound_net_data* d = v.d;
    // A closed panel steps nothing, so its peaks stop falling too.
    if (panel_height(v) <= 0) return;
    // The largest power of two not above the net's size, at least 8: a net size of 1500 gives
    // 1024.
    int32_t n = 8;
    while (n * 2 <= v.net->fft_size) n *= 2;  // the net keeps the key's size; the transform needs 2^k
    // Without a spectrum on the net, or when the buffers cannot be made, there is no analysis this
    // frame.
    if (v.net->fft && sound_net_alloc_spectrum(d, n, v.wm) == 0) {
        if (choose_fft_source(v) < 0) {
            // With no source to analyse, the magnitudes go dark while the held peaks keep falling.
            memset(d->fft_re, 0, (size_t)d->fft_size * sizeof(float));
            memset(d->fft_im, 0, (size_t)d->fft_size * sizeof(float));
        } else {
            analyse_capture(v, v.now_ms);
        }
    }
    if (d->fft_re) fall_peaks(d, v.now_ms);
}

// The panel spans the view's width along its bottom edge.
static rect panel_rect(const net_view& v) {
    int ph = panel_height(v);
    return rect{0, v.h - ph, v.w, ph};
}

static void draw_spectrum(const net_view& v) {
    window_manager* wm = v.wm;
    sound_net_data* d = v.d;
    int ph = panel_height(v);
    // Nothing is drawn for a closed panel or one outside what this drawing reaches.
    if (ph <= 0 || !panel_rect(v).meets(v.clip)) return;
    int top = v.h - ph;
    wm->draw_opacity = 200;
    draw_frect(0, top, v.w, ph, widget_mix(wm->color1, wm->color2, 248), wm);
    wm->draw_opacity = 32;
    draw_frect(0, top, v.w, 1, wm->color3, wm);
    wm->draw_opacity = 255;
    if (d->spectrogram && d->fft_re) {
        // The spectrogram fades in as the panel opens: a = ph * 255 / (4s), and its opacity is a
        // squared over 256, so ph = 2s gives 63 and ph = 4s gives 254.
        int64_t a = (int64_t)ph * 255 / std::max(1, 4 * v.s);
        wm_image* img = d->spectrogram;
        // The picture starts at the newest row, and the image wraps in y, so all its rows are
        // stretched over the panel, newest on top.
        wm_image_scaled part{img, 0, d->spectrogram_row << IMG_SHIFT, img->xsize << IMG_SHIFT,
                             img->ysize << IMG_SHIFT, v.w, ph};
        wm->draw_opacity = (uint8_t)std::min<int64_t>(255, (a * a) >> 8);
        if (wm->draw_opacity) draw_image_scaled(0, top, &part, wm);
        wm->draw_opacity = 255;
    }
    if (d->fft_re) draw_spectrum_curve(v, top, ph);
    // A panel smaller than one button gets no scales.
    if (v.w < v.s || ph < v.s) return;
    // The scale runs from one bin's width to half the sample rate: 48000 Hz with 1024 points
    // starts at 46.875 Hz, so its first line is at 64 Hz.
    double bin = d->fft_size > 0 ? (double)v.net->sample_rate / d->fft_size : 0;
    if (bin > 0) draw_freq_scale_lines(0, top, v.w, ph, v.net->sample_rate / 2.0, wm, bin);
    int th = char_height(wm);
    // Quarter lines at -20, -40 and -60 dB match the 80 dB between the panel's top and bottom;
    // they are labelled only when the panel is at least four text rows tall.
    for (int q = 1; q <= 3; q++) {
        int y = top + ph * q / 4;
        wm->draw_opacity = 64;
        draw_frect(0, y, v.w, 1, wm->color3, wm);
        wm->draw_opacity = 255;
        if (ph < 4 * th) continue;
        char text[32];
        snprintf(text, sizeof(text), "%d%s", -20 * q, wm_get_string(45));
        wm->draw_color = wm->color3;
        draw_string(text, wm->ui_margin, y - th / 2, wm);
    }
}

// [SECTION] Boxes

static void draw_name(const net_view& v, const msynth_module* m, const rect& r, uint32_t color) {
    window_manager* wm = v.wm;
    // The display label, when set, is shown instead of the name.
    const char* name = m->display_label ? m->display_label : m->name;
    size_t n = strlen(name);
    if (n == 0) return;
    wm->draw_color = color;
    int right = r.x + r.xs;
    // The last character always sits against the box's right edge, even when the whole name fits.
    int last_w = char_width((uint8_t)name[n - 1], wm);
    int last_x = right - last_w;
    int x = r.x;
    size_t i = 0;
    // The other characters are drawn from the left while they end before that last one; when one
    // does not fit, the rest are left out.
    for (; i + 1 < n; i++) {
        int cw = char_width((uint8_t)name[i], wm);
        if (x + cw > last_x) break;
        draw_char((uint8_t)name[i], x, r.y, wm);
        x += cw;
    }
    // Dots fill the gap from where drawing stopped up to the last character: a narrow box may show
    // "Osc...r".
    if (i + 1 < n) {  // some left out: dots fill the gap
        int dw = std::max(1, char_width('.', wm));
        for (; x + dw <= last_x; x += dw) draw_char('.', x, r.y, wm);
    }
    draw_char((uint8_t)name[n - 1], last_x, r.y, wm);
}

// What a box shows of itself, from its visualisation word.
namespace {
struct box_show {
    uint32_t vp;          // visualizer_pars
    bool     quiet;       // muted or bypassed
    bool     meter;       // a level meter is wanted
    int      scope;       // scope mode, 0 = none
};
}  // namespace

static box_show show_of(const net_view& v, const sound_net_box& b) {
    // The bits read here: 0..4 meter mode and 8..12 scope mode.
    uint32_t vp = (uint32_t)v.net->mods[b.module].visualizer_pars;
    rect r = box_rect(b);
    bool quiet = ((b.flags & (MSYNTH_FLAG_MUTE | MSYNTH_FLAG_BYPASS)) != 0) ||
                 ((b.vstate & (MSYNTH_VSTATE_MUTE | MSYNTH_VSTATE_BYPASS)) != 0);
    int meter = vp & 31, scope = (vp >> 8) & 31;
    // Scopes need a box wider than 32 pixels, the view's scopes switched on, and a mode of 1..7.
    bool want_scope = r.xs > 32 && v.d->scopes_on && scope >= 1 && scope <= 7;
    // Muted or bypassed modules show no meter, but their scope stays.
    return box_show{vp, quiet, !quiet && v.d->levels_on && meter != 0, want_scope ? scope : 0};
}

// The boxes that are drawn: on a shown layer and near the view.
static bool box_drawn(const net_view& v, const sound_net_box& b) { return !b.hidden && box_near_view(v, b); }

// One frame of a box: its meter, its MIDI mark (taken from the module, which the audio
// thread marks), and its look.
static void step_box(const net_view& v, sound_net_box& b) {
    // Steps one drawn box and sets b.look to a hash of what its moving part will draw, which
    // collect_items compares between frames.
    box_show show = show_of(v, b);
    hasher look;
    // Cleared first, so a box without signal this frame draws no meter.
    b.channels = 0;
    if (show.meter || show.scope) {
        // Scope and meter share one copy of the signal, used before the next box's copy replaces
        // it.
        box_signal sig = copy_signal(v, b);
        if (sig.span > 0) {
            if (show.meter) {
                step_meter(v, b, sig, show.vp);
                look.add(b.channels, b.level[0], b.level[1], b.peak[0], b.peak[1]);
            }
            // What the scope draws is read from the signal: its samples, as floats.
            if (show.scope)
                for (int c = 0; c < sig.channels; c++) look.bytes(sig.ch[c], (size_t)sig.span * sizeof(float));
        }
    }
    msynth_module* m = &v.net->mods[b.module];
    b.midi_mark = 0;
    // The MIDI mark needs a box at least two text rows tall. A control change shows the bright
    // mark once; clearing the module's bit, atomically since the audio thread sets bits in the
    // same byte, means the next frame shows the plain mark unless it arrives again.
    if (box_rect(b).ys >= 2 * char_height(v.wm) && (b.vstate & MSYNTH_VSTATE_MIDI_IN)) {
        bool moved = (b.vstate & MSYNTH_VSTATE_MIDI_CTL) != 0;
        b.midi_mark = moved ? 2 : 1;
        if (moved) __atomic_fetch_and(&m->vstate, (uint8_t)~MSYNTH_VSTATE_MIDI_CTL, __ATOMIC_RELAXED);
    }
    // The mark is part of the look, so its change redraws the box's part.
    look.add(b.midi_mark);
    b.look = look.h;
}

// What a box's moving parts may cover: the box, a pixel around it for the scopes' edges, the
// glow of a growing meter, the width of the MIDI mark.
static rect box_moving_rect(const net_view& v, const sound_net_box& b) {
    rect r = box_rect(b);
    uint32_t vp = (uint32_t)v.net->mods[b.module].visualizer_pars;
    // The margin is 2 pixels; mode 4's glow grows by up to half the width in total, a quarter on
    // each side, so a box 80 wide gets 2 + 21 = 23 pixels.
    int m = 2 + ((vp & 31) == 4 ? r.xs / 4 + 1 : 0);
    // At least one asterisk wide, for the MIDI mark at the box's left.
    r.xs = std::max(r.xs, char_width('*', v.wm));
    return r.grown(m);
}

// Everything a box draws: its shadow reaches a quarter of its width around it.
static rect box_outer_rect(const sound_net_box& b) {
    rect r = box_rect(b);
    // The shadow starts a quarter of the width outside the box: a box 80 wide reaches 24 pixels
    // beyond its edge.
    return r.grown(r.xs / 4 + 4);
}

static void draw_box(const net_view& v, const sound_net_box& b) {
    window_manager* wm = v.wm;
    msynth_module* m = &v.net->mods[b.module];
    rect r = box_rect(b);
    // A box is skipped only when neither its shadow area nor its moving area reaches what is being
    // drawn.
    if (!box_outer_rect(b).meets(v.clip) && !box_moving_rect(v, b).meets(v.clip)) return;
    box_show show = show_of(v, b);
    uint32_t vp = show.vp;
    bool quiet = show.quiet;
    // Bits 26..27 choose the shadow opacity, bits 24..25 the background's (3 means none), and bits
    // 28..29 the options: 0 fill and frame, 1 fill only, 2 frame only, 3 neither.
    static constexpr int shadow_op[4] = {0, 64, 192, 255};
    static constexpr int back_op[4] = {255, 192, 64, 0};
    int shadow = shadow_op[(vp >> 26) & 3], bg = back_op[(vp >> 24) & 3], opts = (vp >> 28) & 3;
    // The shadow is the glow image in color0, 1.5 times the box wide and half the box's width
    // taller, centred on the box.
    if (shadow && v.md)
        draw_glow(v, v.md->glow, r.x - r.xs / 4, r.y - r.xs / 4, r.xs * 3 / 2, r.ys + r.xs / 2, wm->color0, shadow);
    // A muted or bypassed box takes the view's own colour; any other box mixes its colour into it
    // at 56.
    uint32_t bgc = quiet ? v.back : widget_mix(b.color, v.back, 56);
    if (bg) {
        wm->draw_opacity = (uint8_t)bg;
        if (opts == 0 || opts == 1) draw_frect(r.x - 1, r.y - 1, r.xs + 2, r.ys + 2, bgc, wm);
        if (opts == 0 || opts == 2) draw_rect(r.x - 2, r.y - 2, r.xs + 3, r.ys + 3, widget_mix(bgc, wm->color3, 128), wm);
        wm->draw_opacity = 255;
    }
    // A box has channels only when step_meter ran for it with a signal.
    if (show.meter && b.channels > 0) draw_meter(v, b, r, vp);
    if (show.scope) {
        // The scope reads the rings again at drawing time, through the same shared buffers.
        box_signal sig = copy_signal(v, b);
        if (sig.span > 0) draw_scope(v, r, sig, show.scope);
    }
    uint32_t namec = b.color;
    // On lighter colour schemes (color1_darkness up to 99) the name colour is mixed halfway
    // towards color3; quiet boxes fade it towards the background.
    if (wm->color1_darkness <= 99) namec = widget_mix(namec, wm->color3, 128);
    if (quiet) namec = widget_mix(namec, bgc, 76);
    draw_name(v, m, r, namec);
    // The mark is an asterisk at the bottom left: full colour for a control change, half opacity
    // in the name's colour for other MIDI input.
    if (b.midi_mark) {
        bool moved = b.midi_mark == 2;
        wm->draw_opacity = moved ? 255 : 128;
        wm->draw_color = moved ? wm->color3 : namec;
        draw_char('*', r.x, r.y + r.ys - char_height(wm), wm);
        wm->draw_opacity = 255;
    }
}

// [SECTION] Overlays

static void to_screen(const net_view& v, int64_t x, int64_t y, int* sx, int* sy) {
    // Narrows the 64-bit world position to ints.
    int32_t a, b;
    sound_net_to_screen(x, y, v.w, v.h, v.e, &a, &b);
    *sx = a;
    *sy = b;
}

// While the view is dragged: the outline of the world square from 0 to SOUND_NET_UNITS, and a
// cross through its centre across the whole view, at opacity 64.
static void draw_view_square(const net_view& v) {
    window_manager* wm = v.wm;
    int x0, y0, x1, y1, cx, cy;
    to_screen(v, 0, 0, &x0, &y0);
    to_screen(v, SOUND_NET_UNITS, SOUND_NET_UNITS, &x1, &y1);
    to_screen(v, SOUND_NET_UNITS / 2, SOUND_NET_UNITS / 2, &cx, &cy);
    wm->draw_opacity = 32;
    draw_rect(x0, y0, x1 - x0, y1 - y0, wm->color2, wm);
    draw_line(cx, 0, cx, v.h, wm->color2, wm);
    draw_line(0, cy, v.w, cy, wm->color2, wm);
    wm->draw_opacity = 255;
}

static void draw_new_position(const net_view& v) {
    // A cross one button across marks the position kept in load_x and load_y;
    // SOUND_NET_NO_POSITION draws nothing.
    if (!v.md || v.md->load_x == SOUND_NET_NO_POSITION) return;
    int x, y, l = v.s / 2;
    to_screen(v, v.md->load_x, v.md->load_y, &x, &y);
    v.wm->draw_opacity = 64;
    draw_line(x - l, y, x + l, y, v.wm->color3, v.wm);
    draw_line(x, y - l, x, y + l, v.wm->color3, v.wm);
    v.wm->draw_opacity = 255;
}

// The dot at phase (0..2047) of the way from (x1, y1) to (x2, y2): the square it paints.
static rect dot_rect(int x1, int y1, int x2, int y2, uint32_t phase) {
    // Phase 1024 is the midpoint; the 3 by 3 square is centred on the point, and its corners are
    // what collect_items tracks.
    int x = x1 + (int)((int64_t)(x2 - x1) * phase / 2048), y = y1 + (int)((int64_t)(y2 - y1) * phase / 2048);
    return rect{x - 1, y - 1, 3, 3};
}

// Whether the link from src to dst carries the moving dots, and their phase now.
static bool link_dots(const net_view& v, const sound_net_box& src, const sound_net_box& dst, uint32_t* phase) {
    // Only links to or from the selected module carry dots, and not when both ends are hidden.
    if (src.hidden && dst.hidden) return false;
    if (v.sel < 0 || (src.module != v.sel && dst.module != v.sel)) return false;
    *phase = (v.now / 96) % 2048;
    return true;
}

static void draw_dot(const net_view& v, int x1, int y1, int x2, int y2, uint32_t phase) {
    rect r = dot_rect(x1, y1, x2, y2, phase);
    v.wm->draw_opacity = 64;
    draw_frect(r.x, r.y, r.xs, r.ys, v.wm->color3, v.wm);
    v.wm->draw_opacity = 255;
    draw_frect(r.x + 1, r.y + 1, 1, 1, v.wm->color3, v.wm);  // its centre
}

// Draws the source half in color3 and the destination half mixed towards the background, so a
// link's direction shows. A link with one hidden end is drawn at opacity 64, and the hidden end
// gets a small square in its layer's colour.
static void draw_link(const net_view& v, const sound_net_box& src, const sound_net_box& dst) {
    window_manager* wm = v.wm;
    if (src.hidden && dst.hidden) return;
    int mx = (int)(((int64_t)src.x + dst.x) / 2), my = (int)(((int64_t)src.y + dst.y) / 2);
    int op = (src.hidden || dst.hidden) ? 64 : 255;
    wm->draw_opacity = (uint8_t)op;
    draw_line(src.x, src.y, mx, my, wm->color3, wm);
    draw_line(mx, my, dst.x, dst.y, widget_mix(wm->color3, v.back, 96), wm);
    for (const sound_net_box* end : {&src, &dst}) {
        if (!end->hidden) continue;
        // The square is 3 pixels below a 12-pixel button size, otherwise a quarter of a button.
        int q = v.s < 12 ? 3 : v.s / 4;
        wm->draw_opacity = 140;
        draw_frect(end->x - q / 2, end->y - q / 2, q, q, v.d->layer_colors[end->layer & 7], wm);
        wm->draw_opacity = 255;
        draw_rect(end->x - q / 2, end->y - q / 2, q, q, wm->color3, wm);
    }
    wm->draw_opacity = 255;
    uint32_t phase;
    if (!link_dots(v, src, dst, &phase)) return;
    draw_dot(v, src.x, src.y, dst.x, dst.y, phase);
    // The second dot runs half a trip behind the first.
    draw_dot(v, src.x, src.y, dst.x, dst.y, (phase + 1024) % 2048);
}

// Module number -> box index for the links; -1 for modules without a box.
static int32_t* box_index(sound_net_data* d, uint32_t mods) {
    // A failed resize keeps the old table and returns null; only when no table exists yet is a new
    // one allocated instead.
    if (d->box_of_module_cap < mods) {
        void* p = kmem_resize(d->box_of_module, (uint64_t)mods * sizeof(int32_t));
        if (!p && d->box_of_module) return nullptr;
        if (!p) p = kmem_new((uint64_t)mods * sizeof(int32_t), "sound net box index");
        if (!p) return nullptr;
        d->box_of_module = (int32_t*)p;
        d->box_of_module_cap = mods;
    }
    // Every module starts without a box; each box then writes its own index, all module numbers
    // coming from build_boxes and so below mods_num.
    std::fill_n(d->box_of_module, mods, -1);
    for (uint32_t i = 0; i < d->boxes_num; i++) d->box_of_module[d->boxes[i].module] = (int32_t)i;
    return d->box_of_module;
}

static void draw_number(const net_view& v, const rect& r, int32_t mod, uint32_t color, int opacity, int lift) {
    char num[8];
    if (module_number_to_hex(num, sizeof(num), (uint32_t)mod)) return;
    v.wm->draw_color = color;
    v.wm->draw_opacity = (uint8_t)opacity;
    // The number sits on the text row just above the box; lift raises it further.
    draw_string(num, r.x, r.y - 1 - char_height(v.wm) - lift, v.wm);
    v.wm->draw_opacity = 255;
}

// Calls f(source box, box) for every drawn link, in drawing order.
template <typename F> static void each_link(const net_view& v, F f) {
    sound_net_data* d = v.d;
    int32_t* index = box_index(d, v.net->mods_num);
    if (!index) return;
    for (uint32_t i = 0; i < d->boxes_num; i++) {
        const sound_net_box& b = d->boxes[i];
        msynth_module* m = &v.net->mods[b.module];
        for (int32_t k = 0; k < m->input_links_num; k++) {
            int32_t src = m->input_links[k];
            // Inputs out of range, or from modules without a box (removed or preview modules),
            // draw no link.
            if (src < 0 || (uint32_t)src >= v.net->mods_num || index[src] < 0) continue;
            f(d->boxes[index[src]], b);
        }
    }
}

static void draw_links_and_numbers(const net_view& v) {
    sound_net_data* d = v.d;
    each_link(v, [&v](const sound_net_box& src, const sound_net_box& dst) { draw_link(v, src, dst); });
    uint32_t numc = widget_mix(v.wm->color2, v.back, 224);
    int th = char_height(v.wm);
    for (uint32_t i = 0; i < d->boxes_num; i++) {
        const sound_net_box& b = d->boxes[i];
        rect r = box_rect(b);
        // Numbers are skipped when the area above the box (two text rows, at least five rows wide)
        // lies outside what is being drawn.
        if (!rect{r.x, r.y - 2 * th - 2, std::max(r.xs, 5 * th), 2 * th + 2}.meets(v.clip)) continue;
        // Hidden boxes, boxes far off the view and the selected box get no number here;
        // draw_selection draws the selected one.
        if (!b.hidden && b.module != v.sel && box_near_view(v, b)) draw_number(v, r, b.module, numc, 255, 0);
    }
}

// The highlighted box while its animation runs, else null.
static const sound_net_box* highlighted(const net_view& v) {
    const sound_net_data* d = v.d;
    // The highlight lasts HIGHLIGHT_MS from sound_net_highlight_module; when several boxes show
    // the module, the last wins.
    if (d->highlight_module < 0 || v.now_ms - d->highlight_time >= HIGHLIGHT_MS) return nullptr;
    const sound_net_box* b = nullptr;
    for (uint32_t i = 0; i < d->boxes_num; i++)
        if (d->boxes[i].module == d->highlight_module) b = &d->boxes[i];
    return b;
}

// Scrolls just enough to bring the highlighted box to the edge, when asked to.
static void step_highlight(const net_view& v) {
    const sound_net_box* b = highlighted(v);
    // Bit 0 of the highlight value asks for the scroll; it runs every frame while the highlight
    // lasts.
    if (!b || !(v.d->highlight_value & 1)) return;
    rect r = box_rect(*b);
    // A box entirely left of the view is brought in until its left edge is at 0, and one entirely
    // right until its right edge is at the view's edge; a box partly in view causes no scroll.
    int dx = r.x + r.xs <= 0 ? -r.x : (r.x >= v.w ? v.w - (r.x + r.xs) : 0);
    int dy = r.y + r.ys <= 0 ? -r.y : (r.y >= v.h ? v.h - (r.y + r.ys) : 0);
    // The pixel shift becomes a world offset through sound_net_delta, and the sum is clamped to
    // the 32-bit range.
    if (dx) v.e->mxof = (int32_t)std::clamp<int64_t>(v.e->mxof + sound_net_delta(dx, v.w, v.e), INT32_MIN, INT32_MAX);
    if (dy) v.e->myof = (int32_t)std::clamp<int64_t>(v.e->myof + sound_net_delta(dy, v.h, v.e), INT32_MIN, INT32_MAX);
}

// The two glows of the highlight at animation step f (0..255), opacity op.
namespace {
struct highlight_look {
    rect glow, ring;
    int  f, op;
};
}  // namespace

static highlight_look highlight_of(const net_view& v, const sound_net_box& b) {
    rect r = box_rect(b);
    // f runs from 0 to 255 over the highlight's second.
    int f = (int)((v.now_ms - v.d->highlight_time) * 256 / HIGHLIGHT_MS);
    // The opacity falls with the square: f = 0 gives 254, f = 128 gives 63, and the end gives 0.
    int side = std::max(r.xs, r.ys), op = ((255 - f) * (255 - f)) >> 8;
    // The ring grows by f / 64 of the box's size: at the end it is almost five times the box in
    // each direction, while the glow stays a square of the box's longer side.
    int gx = (f * r.xs) >> 6, gy = (4 * f * r.ys) >> 8;
    return highlight_look{rect{b.x - side / 2, b.y - side / 2, side, side},
                          rect{r.x - gx / 2, r.y - gy / 2, r.xs + gx, r.ys + gy}, f, op};
}

static void draw_highlight(const net_view& v) {
    const sound_net_box* b = highlighted(v);
    if (!b || !v.md) return;
    highlight_look h = highlight_of(v, *b);
    draw_glow(v, v.md->glow, h.glow.x, h.glow.y, h.glow.xs, h.glow.ys, v.wm->color3, h.op);
    // The ring is drawn at half the glow's opacity.
    draw_glow(v, v.md->ring, h.ring.x, h.ring.y, h.ring.xs, h.ring.ys, v.wm->color3, h.op / 2);
}

// The selection's corner marks around box b: where, how thick and long, and their opacity.
namespace {
struct corners_look {
    rect     r;      // the marked rectangle
    int      t, l;   // thickness and arm length
    uint32_t op;
};
}  // namespace

static corners_look selection_of(const net_view& v, const sound_net_box& b) {
    rect r = box_rect(b);
    // With the background off (bits 24..25 equal 3) the marks sit 1 pixel out, otherwise 3, past
    // the background's frame.
    bool bg_off = (((uint32_t)v.net->mods[b.module].visualizer_pars >> 24) & 3) == 3;
    int out = bg_off ? 1 : 3;
    // The opacity ramps 0..255 once every 24832 ticks (256 * 97), and every second ramp is
    // inverted, so the marks fade in and out smoothly.
    uint32_t op = (v.now / 97) & 255;
    if ((v.now / 24832) & 1) op ^= 255;
    return corners_look{rect{r.x - out, r.y - out, r.xs + 2 * out, r.ys + 2 * out}, std::max(1, v.wm->ppi_2px),
                        std::max(2, v.wm->ppi_4px * 2), op};
}

// The four squares draw_corners paints into for a look.
static void corner_squares(const corners_look& c, rect out[4]) {
    // Each square is the arm's length plus the thickness, starting one thickness outside the
    // marked rectangle.
    int side = c.l + c.t;
    out[0] = rect{c.r.x - c.t, c.r.y - c.t, side, side};
    out[1] = rect{c.r.x + c.r.xs - c.l, c.r.y - c.t, side, side};
    out[2] = rect{c.r.x - c.t, c.r.y + c.r.ys - c.l, side, side};
    out[3] = rect{c.r.x + c.r.xs - c.l, c.r.y + c.r.ys - c.l, side, side};
}

static void draw_selection(const net_view& v) {
    window_manager* wm = v.wm;
    for (uint32_t i = 0; i < v.d->boxes_num; i++) {
        const sound_net_box& b = v.d->boxes[i];
        if (b.module != v.sel) continue;
        rect r = box_rect(b);
        corners_look k = selection_of(v, b);
        // The marks take the box's background colour mixed halfway towards color3.
        uint32_t c = widget_mix(widget_mix(b.color, v.back, 56), wm->color3, 128);
        wm->draw_opacity = (uint8_t)k.op;
        draw_corners(k.r.x, k.r.y, k.r.xs, k.r.ys, k.t, k.l, c, wm);
        wm->draw_opacity = 255;
        // The number is drawn twice: a color0 shadow at half opacity, then color3 one pixel
        // higher.
        draw_number(v, r, b.module, wm->color0, 128, 0);
        draw_number(v, r, b.module, wm->color3, 255, 1);
    }
}

static void draw_icon(const net_view& v, int icon, int x, int y, int xs, int ys, int opacity) {
    // Nothing is drawn without the icon sheet or a positive icon width.
    if (!v.md || !v.md->icons || v.md->icon_xsize <= 0) return;
    int ix, iy;
    get_button_icon(icon, &ix, &iy, v.md->win);
    // The icon is drawn at its own size, shrunk to fit the area if needed, and centred in it.
    int cw = std::min(xs, v.md->icon_xsize), ch = std::min(ys, v.md->icon_ysize);
    wm_image_scaled part{v.md->icons, ix << IMG_SHIFT, iy << IMG_SHIFT, v.md->icon_xsize << IMG_SHIFT,
                         v.md->icon_ysize << IMG_SHIFT, cw, ch};
    v.md->icons->color = v.wm->color3;
    v.wm->draw_opacity = (uint8_t)opacity;
    draw_image_scaled(x + (xs - cw) / 2, y + (ys - ch) / 2, &part, v.wm);
    v.wm->draw_opacity = 255;
}

static void draw_handle(const net_view& v) {
    window_manager* wm = v.wm;
    rect r = handle_rect(v);
    uint32_t btn = wm->button_color;
    // The handle lightens towards color3 while the panel is dragged.
    if (v.d->drag_mode == SOUND_NET_DRAG_SPECTRUM) btn = widget_mix(btn, wm->color3, 216);
    wm->draw_opacity = 200;
    draw_frect(r.x, r.y, r.xs, r.ys, widget_mix(btn, wm->color3, 248), wm);
    wm->draw_opacity = 255;
    draw_icon(v, ICON_NET_HANDLE, r.x, r.y, r.xs, r.ys, 255);
}

// One row per layer: the layer's colour two buttons wide, an icon that is bright when the layer is
// in lmsk and faint otherwise, and the layer's digit from 1 up with a shadow; the current layer
// gets corner marks.
static void draw_layers(const net_view& v) {
    window_manager* wm = v.wm;
    int s = v.s;
    for (int k = 0; k < SOUND_NET_LAYERS; k++) {
        int y = k * s;
        wm->draw_opacity = 160;
        draw_frect(0, y, 2 * s, s, v.d->layer_colors[k], wm);
        wm->draw_opacity = 255;
        draw_frect(0, y, s, s, wm->color1, wm);
        draw_icon(v, ICON_NET_LAYER, 0, y, s, s, ((v.e->lmsk >> k) & 1) ? 255 : 32);
        char digit[2] = {(char)('1' + k), 0};
        int tx = s + (s - string_width(digit, wm)) / 2, ty = y + (s - char_height(wm)) / 2;
        wm->draw_color = wm->color0;
        wm->draw_opacity = 100;
        draw_string(digit, tx + 1, ty + 1, wm);
        wm->draw_opacity = 255;
        wm->draw_color = wm->color3;
        draw_string(digit, tx, ty, wm);
    }
    // A current layer outside the column gets no marks.
    if (v.e->curl >= 0 && v.e->curl < SOUND_NET_LAYERS)
        draw_corners(0, v.e->curl * s, 2 * s, s, std::max(1, wm->ppi_2px), std::max(2, wm->ppi_4px * 2), wm->color3, wm);
}

static void draw_link_line(const net_view& v) {
    // The line runs from the selected box to the link target while a link is dragged or while the
    // target is shown.
    if (!(v.d->link_drag || v.d->link_target_shown)) return;
    for (uint32_t i = 0; i < v.d->boxes_num; i++) {
        const sound_net_box& b = v.d->boxes[i];
        if (b.module == v.sel) draw_line(b.x, b.y, v.d->link_target_x, v.d->link_target_y, v.wm->color3, v.wm);
    }
}

static void draw_view(net_view& v) {
    window_manager* wm = v.wm;
    sound_net_data* d = v.d;
    // The clip is the bounding box of the window's region in window pixels, so every skip test
    // works against one rectangle even when the region has several.
    const pixman_box32_t* ext = pixman_region32_extents(d->win->region);
    v.clip = rect{ext->x1 - d->win->screen_x, ext->y1 - d->win->screen_y, ext->x2 - ext->x1, ext->y2 - ext->y1};
    wbd_lock(d->win);
    // The whole view is painted first; anything this drawing reaches is then covered by everything
    // above it in order.
    draw_frect(0, 0, v.w, v.h, v.back, wm);
    if (d->drag_mode == SOUND_NET_DRAG_VIEW) draw_view_square(v);
    draw_new_position(v);
    draw_links_and_numbers(v);
    for (uint32_t i = 0; i < d->boxes_num; i++) {
        const sound_net_box& b = d->boxes[i];
        if (box_drawn(v, b)) draw_box(v, b);
    }
    draw_highlight(v);
    draw_selection(v);
    if (d->link_mode) {
        wm->draw_opacity = 80;
        draw_frect(0, 0, v.w, v.h, wm->green, wm);
        wm->draw_opacity = 255;
        wm->draw_color = wm->color3;
        draw_string(brenix_get_string(165), wm->ui_margin, wm->ui_margin, wm);
    }
    draw_handle(v);
    draw_spectrum(v);
    // The layer column is drawn over the spectrum panel, and only when it reaches the clip.
    if (d->show_layers && rect{0, 0, 2 * v.s, SOUND_NET_LAYERS * v.s}.meets(v.clip)) draw_layers(v);
    draw_link_line(v);
    wbd_draw(wm);
    wbd_unlock(wm);
}

// [SECTION] Looks

// One frame of everything that moves by itself: the boxes' meters and marks, the spectrum,
// the highlight's scroll.
static void step_view(const net_view& v) {
    // Only drawn boxes step; boxes off the view or hidden keep their last meters and look.
    for (uint32_t i = 0; i < v.d->boxes_num; i++) {
        sound_net_box& b = v.d->boxes[i];
        if (box_drawn(v, b)) step_box(v, b);
    }
    step_spectrum(v);
    step_highlight(v);
    // The step's clocks are kept, so a redraw in the same frame draws with them.
    v.d->step_ticks = v.now;
    v.d->step_ms = v.now_ms;
}

// A hash of everything the drawing reads that does not move by itself.
static uint64_t scene_look(const net_view& v) {
    window_manager* wm = v.wm;
    sound_net_data* d = v.d;
    wm_window* win = d->win;
    hasher h;
    const pixman_box32_t* ext = pixman_region32_extents(win->region);
    // The view's size, colour, selection, place on the screen and font.
    h.add(v.w, v.h, v.s, v.back, v.sel, win->screen_x, win->screen_y, win->font);
    // The region's extents and rectangle count: a change in what is exposed draws everything.
    h.add(ext->x1, ext->y1, ext->x2, ext->y2, pixman_region32_n_rects(win->region));
    h.add(wm->color0, wm->color1, wm->color2, wm->color3, wm->green, wm->red, wm->alt_color, wm->button_color);
    h.add(wm->color1_darkness, wm->ppi_2px, wm->ppi_4px, wm->ui_margin, wm->font_zoom);
    h.add(d->drag_mode, d->link_mode, d->link_drag, d->link_target_shown, d->link_target_x, d->link_target_y);
    h.add(d->show_layers, d->spectrum_x, d->spectrum_ysize, d->levels_on, d->scopes_on);
    h.bytes(d->layer_colors, sizeof(d->layer_colors));
    for (wm_window* b : {d->menu_button, d->patterns_button, d->link_button, d->zoom_in_button, d->zoom_out_button})
        h.add(b != nullptr);
    if (v.md)
        h.add(v.md->load_x, v.md->load_y, v.md->glow, v.md->ring, v.md->icons, v.md->icon_xsize, v.md->icon_ysize);
    h.add(v.e->mxof, v.e->myof, v.e->mzoo, v.e->mscl, v.e->lmsk, v.e->curl);
    // The net's size, sample rate and spectrum settings, and the view's own spectrum size and
    // image.
    h.add(v.net->mods_num, v.net->sample_rate, v.net->fft, v.net->fft_size, d->fft_size, d->spectrogram);
    for (uint32_t i = 0; i < d->boxes_num; i++) {
        const sound_net_box& b = d->boxes[i];
        const msynth_module* m = &v.net->mods[b.module];
        // Per box: where it is, its size, layer, visibility, colour and flags, then its mute and
        // bypass state, visualisation word, name and inputs; the meters and scopes stay out, since
        // they move by themselves.
        h.add(b.module, b.x, b.y, b.xsize, b.ysize, b.layer, b.hidden, b.color, b.flags);
        h.add((uint8_t)(b.vstate & (MSYNTH_VSTATE_MUTE | MSYNTH_VSTATE_BYPASS)), m->visualizer_pars, m->input_links_num);
        h.text(m->display_label ? m->display_label : m->name);
        if (m->input_links && m->input_links_num > 0) h.bytes(m->input_links, (size_t)m->input_links_num * sizeof(m->input_links[0]));
    }
    return h.h;
}

static bool add_item(sound_net_data* d, const rect& r, uint64_t look) {
    // Both item arrays grow together to the same capacity, doubling from 32; if either fails,
    // items_cap stays and false is returned, and the next call tries again.
    if (d->items_next_num >= d->items_cap) {
        uint32_t cap = std::max(32u, d->items_cap * 2);
        uint64_t bytes = (uint64_t)cap * sizeof(sound_net_item);
        void* a = d->items ? kmem_resize(d->items, bytes) : kmem_new(bytes, "sound net items");
        if (a) d->items = (sound_net_item*)a;
        void* b = d->items_next ? kmem_resize(d->items_next, bytes) : kmem_new(bytes, "sound net items");
        if (b) d->items_next = (sound_net_item*)b;
        if (!a || !b) return false;
        d->items_cap = cap;
    }
    // The list being built for this frame; keep_items makes it the last frame's.
    d->items_next[d->items_next_num++] = sound_net_item{r.x, r.y, r.xs, r.ys, look};
    return true;
}

static uint64_t spectrum_look(const sound_net_data* d) {
    hasher h;
    // The held peaks and, while the spectrogram still shows light, its row index; once every row
    // is dark, scrolling no longer counts as a change.
    if (d->fft_peaks) h.bytes(d->fft_peaks, (size_t)(d->fft_size / 2 + 1) * sizeof(uint16_t));
    if (d->spectrogram && d->spectrogram_quiet < d->spectrogram->ysize) h.add(d->spectrogram_row);
    return h.h;
}

// The moving parts as they are now, in drawing order, into items_next; false when memory ran
// out (the caller then draws everything).
static bool collect_items(const net_view& v) {
    sound_net_data* d = v.d;
    // Items come in a fixed order: drawn boxes, link dots, the selection's four corners, the
    // highlight, the panel. changed_parts compares them by position in this order.
    d->items_next_num = 0;
    bool ok = true;
    for (uint32_t i = 0; i < d->boxes_num; i++) {
        const sound_net_box& b = d->boxes[i];
        if (box_drawn(v, b)) ok &= add_item(d, box_moving_rect(v, b), b.look);
    }
    each_link(v, [&](const sound_net_box& src, const sound_net_box& dst) {
        uint32_t phase;
        if (!link_dots(v, src, dst, &phase)) return;
        // Dots have look 0; only their position tells them apart.
        ok &= add_item(d, dot_rect(src.x, src.y, dst.x, dst.y, phase), 0);
        ok &= add_item(d, dot_rect(src.x, src.y, dst.x, dst.y, (phase + 1024) % 2048), 0);
    });
    for (uint32_t i = 0; i < d->boxes_num; i++) {
        if (d->boxes[i].module != v.sel) continue;
        corners_look k = selection_of(v, d->boxes[i]);
        rect sq[4];
        corner_squares(k, sq);
        // The corners' look is their opacity, so the pulse redraws just the four squares.
        for (const rect& r : sq) ok &= add_item(d, r, k.op);
    }
    if (const sound_net_box* b = v.md ? highlighted(v) : nullptr) {
        highlight_look h = highlight_of(v, *b);
        int x1 = std::min(h.glow.x, h.ring.x), y1 = std::min(h.glow.y, h.ring.y);
        int x2 = std::max(h.glow.x + h.glow.xs, h.ring.x + h.ring.xs), y2 = std::max(h.glow.y + h.glow.ys, h.ring.y + h.ring.ys);
        // The highlight covers both its glows, and its look is the animation step.
        ok &= add_item(d, rect{x1, y1, x2 - x1, y2 - y1}, (uint64_t)h.f);
    }
    if (panel_height(v) > 0) ok &= add_item(d, panel_rect(v), spectrum_look(d));
    return ok;
}

// The last frame's moving parts become this frame's.
static void keep_items(sound_net_data* d) {
    // The swap keeps both buffers: the old list becomes the one the next frame fills.
    std::swap(d->items, d->items_next);
    d->items_num = d->items_next_num;
    d->items_next_num = 0;
}

// Screen rectangles of the parts that differ between the last frame and this one: where a
// changed part was and where it is.
static void changed_parts(const net_view& v, pixman_region32_t* out) {
    const sound_net_data* d = v.d;
    // Items are in window pixels, and the region is in screen pixels.
    int ox = d->win->screen_x, oy = d->win->screen_y;
    auto add = [&](const sound_net_item& p) {
        if (p.xsize > 0 && p.ysize > 0)
            pixman_region32_union_rect(out, out, ox + p.x, oy + p.y, (unsigned)p.xsize, (unsigned)p.ysize);
    };
    // Items beyond the shorter list always count as changed.
    uint32_t n = std::max(d->items_num, d->items_next_num);
    for (uint32_t i = 0; i < n; i++) {
        // An item that matches its counterpart in position, size and look adds nothing; any other
        // item adds both its old and its new rectangle, so a moved part is erased where it was and
        // drawn where it is.
        const sound_net_item* a = i < d->items_num ? &d->items[i] : nullptr;
        const sound_net_item* b = i < d->items_next_num ? &d->items_next[i] : nullptr;
        if (a && b && a->x == b->x && a->y == b->y && a->xsize == b->xsize && a->ysize == b->ysize && a->look == b->look)
            continue;
        if (a) add(*a);
        if (b) add(*b);
    }
}

// The draw_window_parts callback: it draws the view with the stepped state passed in.
static void draw_part(wm_window*, void* view) { draw_view(*(net_view*)view); }

// [SECTION] Redraw

static bool make_view(sound_net_data* d, net_view* v) {
    // A view needs the window, the main data, an engine that is ready and a net.
    if (!d || !d->win || !d->main_data) return false;
    brenix_engine* e = d->main_data->engine;
    // The view's colour is the window's, and the selection and button size are filled in below.
    if (!e || !e->net || !__atomic_load_n(&e->ready, __ATOMIC_ACQUIRE)) return false;
    *v = net_view{d, d->main_data, e, e->net, d->win->wm, d->win->xsize, d->win->ysize, 0, d->win->color,
                  ktime_get_ticks(), -1, ktime_get_ms(), rect{0, 0, 0, 0}};
    // A window with no width or height gives no view, so nothing is drawn or hit.
    if (v->w <= 0 || v->h <= 0) return false;  // a degenerate view draws nothing
    v->s = std::max(1, v->wm->control_size);
    // Any other selection becomes -1, so no box is selected.
    v->sel = e->sels >= 0 && (uint32_t)e->sels < e->net->mods_num ? e->sels : -1;
    return true;
}

// With draw 0, only the boxes are built and the point tested, so clicks match the net as it is
// now. With draw set, the view is stepped (unless the frame tick already did), drawn whole, and
// its scene look and moving parts are recorded for the next tick.
int sound_net_redraw(sound_net_data* d, int x, int y, int draw) {
    net_view v;
    if (!make_view(d, &v)) return SOUND_NET_HIT_NONE;
    build_boxes(v);
    int hit = hit_test(v, x, y);
    if (!draw) return hit;
    // The drawing uses the clocks of the step already made, so the hash and the animation match
    // it.
    if (d->state_fresh) {  // the frame step stepped already: draw what it saw
        v.now = d->step_ticks;
        v.now_ms = d->step_ms;
    } else {
        step_view(v);
    }
    draw_view(v);
    d->scene_look = scene_look(v);
    // When memory ran out, shown stays 0 and the next tick draws everything again.
    d->shown = collect_items(v);
    keep_items(d);
    return hit;
}

void sound_net_activity_redraw(wm_window* main_win) {
    brenix_main_data* md = check_brenix_win(main_win, "sound_net_activity_redraw");
    if (!md || !md->net_view_data) return;
    sound_net_data* d = (sound_net_data*)md->net_view_data;
    net_view v;
    // A hidden window is not stepped, so its meters wait until it shows again.
    if (!d->win || !is_window_visible(d->win)) {
        d->shown = 0;  // shown again, it is drawn whole: other windows may have drawn there
        return;
    }
    if (!make_view(d, &v)) return;
    build_boxes(v);
    step_view(v);
    // A full redraw is needed when nothing is shown yet, when the scene changed, or when the
    // moving parts could not be collected. While state_fresh is 1, sound_net_redraw draws with
    // this step instead of stepping again.
    if (!d->shown || scene_look(v) != d->scene_look || !collect_items(v)) {
        d->state_fresh = 1;
        draw_window(d->win, d->win->wm);
        d->state_fresh = 0;
        return;
    }
    pixman_region32_t parts;
    pixman_region32_init(&parts);
    // When no part changed, the region stays empty and nothing is drawn.
    changed_parts(v, &parts);
    draw_window_parts(d->win, &parts, draw_part, &v, d->win->wm);
    pixman_region32_fini(&parts);
    // Only after the parts are drawn do this frame's items become the ones the next tick compares
    // against.
    keep_items(d);
}

void sound_net_highlight_module(int32_t mod, int32_t value, wm_window* main_win) {
    brenix_main_data* md = check_brenix_win(main_win, "sound_net_highlight_module");
    if (!md || !md->net_view_data) return;
    sound_net_data* d = (sound_net_data*)md->net_view_data;
    // The highlight starts now and lasts HIGHLIGHT_MS; a new call restarts it, for the same module
    // or another.
    d->highlight_time = ktime_get_ms();
    d->highlight_module = mod;
    d->highlight_value = value;
}
