// app/pattern/pat_interp.cpp: pat_interpolate, the transition or envelope the interpolator window
// and the pattern editor's quick interpolations write into a block action, and the
// interpolator's settings file. Positions and products are worked in 64 bits: i x 32768
// passes 2^31 in blocks longer than 65536 lines. Window: pat_interp_win.cpp.
#include "app/pattern/pat_interp.h"

#include <algorithm>
#include <cstring>

#include "app/brenix_main.h"
#include "base/kfs.h"
#include "base/klog.h"
#include "base/small_math.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_shared.h"
#include "msynth/msynth_dsp.h"

// ONE is the unit for positions, curve values, noise and envelope levels; mix divides by it
// through a 15-bit shift.
constexpr int64_t ONE = PAT_INTERP_ONE;
// A stored velocity of 0 is read as this full velocity by pat_interpolate and envelope.
constexpr int     FULL_VEL = 129;  // velocity byte of velocity 128

// [SECTION] Settings

pat_interp_settings pat_interp_default_settings() {
    pat_interp_settings s = {};
    // The defaults interpolate the XXYY field, start the envelope at 0x8000 and use step 1; every
    // other field is 0.
    s.field_mask = PAT_MASK_XXYY;
    s.env_start = 0x8000;
    s.step = 1;
    return s;
}

static int32_t read_i32(const uint8_t* p) {
    // Reads a little-endian 32-bit value; write_i32 writes the same order.
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

static void write_i32(uint8_t* p, int32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)((uint32_t)v >> (8 * i));
}

void pat_interp_parse_settings(const uint8_t* b, uint32_t size, pat_interp_settings* s) {
    // Parsing stops at the first byte that is missing or out of range, so the remaining fields
    // keep their values; a file of 2 bytes sets only the curve and ping-pong. The layout is: curve
    // at 0, ping-pong at 1, mask at 2, then noise, repeat, env_start and env_end as 32-bit values
    // at 3, 7, 11 and 15, and step at 19.
    if (size < 1 || b[0] >= PAT_INTERP_CURVES) return;
    s->curve = b[0];
    if (size < 2 || b[1] > 1) return;
    s->ping_pong = b[1];
    if (size < 3) return;
    // The field mask is taken without a range check.
    s->field_mask = b[2];
    if (size < 7) return;
    s->noise = std::clamp(read_i32(b + 3), 0, 0x8000);
    if (size < 11) return;
    s->repeat = std::clamp(read_i32(b + 7), 0, 31);
    if (size < 15) return;
    s->env_start = std::clamp(read_i32(b + 11), 0, 0x8000);
    if (size < 19) return;
    s->env_end = std::clamp(read_i32(b + 15), 0, 0x8000);
    if (size < 20) return;
    // A step of 0 would be a modulo by zero; anything outside the menu's 1..8 means 1.
    s->step = b[19] >= 1 && b[19] <= PAT_INTERP_MAX_STEP ? b[19] : 1;
}

void pat_interp_format_settings(const pat_interp_settings* s, uint8_t out[PAT_INTERP_FILE_SIZE]) {
    out[0] = (uint8_t)s->curve;
    out[1] = s->ping_pong;
    out[2] = s->field_mask;
    write_i32(out + 3, s->noise);
    write_i32(out + 7, s->repeat);
    write_i32(out + 11, s->env_start);
    write_i32(out + 15, s->env_end);
    out[19] = (uint8_t)s->step;
}

void pat_interp_load_settings(const char* path, pat_interp_settings* s) {
    kfs_fd f = kfs_open(path, "rb");
    if (!f) return;
    uint8_t b[PAT_INTERP_FILE_SIZE];
    // A short file gives a smaller n, and parsing then keeps the fields it lacks.
    uint32_t n = (uint32_t)kfs_read(b, 1, sizeof(b), f);
    kfs_close(f);
    pat_interp_parse_settings(b, n, s);
}

int pat_interp_save_settings(const char* path, const pat_interp_settings* s) {
    uint8_t b[PAT_INTERP_FILE_SIZE];
    pat_interp_format_settings(s, b);
    // kfs_save_file returns 0 on success.
    if (kfs_save_file(path, b, sizeof(b)) == 0) return 0;
    klog_printf("pat_interp_save_settings(): %s not written\n", path);
    return -1;
}

// [SECTION] Computation

struct interp_run {
    int     curve, ping_pong, mask, noise, repeat, env_start, env_end, env_mode;
    int64_t lines;
};

// Position 0..32768 of line i along the curve's run(s).
static int64_t position(const interp_run& r, int64_t i) {
    // A block of one line has position 0; this also avoids dividing by last = 0.
    if (r.lines < 2) return 0;
    int64_t last = r.lines - 1;
    int64_t rep = r.repeat;
    if (rep < 2) return i * ONE / last;
    if (r.lines % rep == 0 && r.lines >= 2 * rep) {
        int64_t n = r.lines / rep;
        return ((i % n) * ONE) / (n - 1);
    }
    // Otherwise the single-run position is scaled to 0..32767, multiplied by the repeat count,
    // wrapped modulo ONE, and scaled back.
    return (((((i * ONE / last) * 32767) / ONE) * rep) % ONE) * ONE / 32767;
}

// The curve's value H 0..32768 at line i, with ping-pong and envelope applied.
static int64_t curve_value(const interp_run& r, int64_t i) {
    int64_t g = position(r, i);
    if (r.ping_pong) {
        // With ping-pong, the position is doubled and folded, so it reaches ONE at mid-block and
        // returns to 0 at the end.
        g *= 2;
        if (g > ONE) g = 2 * ONE - g;
    }
    int64_t h = msynth_apply_curve((int)g, r.curve);
    // The envelope maps h from 0..ONE onto env_start..env_end: 0 gives env_start and ONE gives
    // env_end.
    if (r.env_mode) h = (h * r.env_end + (ONE - h) * r.env_start) / ONE;
    return h;
}

// X with noise of range R mixed in (a new random value per call).
static int64_t noisy(const interp_run& r, int64_t x, int64_t range) {
    if (!r.noise) return x;
    // With noise 0, no random value is drawn. Otherwise the random value is scaled by range over
    // 2^15 and blended in with weight noise / ONE.
    int64_t rnd = ((int64_t)pseudo_random() * range) >> 15;
    return (x * (ONE - r.noise) + r.noise * rnd) / ONE;
}

static int64_t noisy_value(const interp_run& r, int64_t v) {
    if (!r.noise) return v;
    // For the 16-bit XXYY value, the random value is blended in unscaled.
    return (v * (ONE - r.noise) + r.noise * (int64_t)pseudo_random()) / ONE;
}

struct endpoints {
    brenix_note a, b;
    uint16_t    fill_mod;  // W
    uint8_t     fill_ctl;  // C
};

// h = 0 gives from and h = ONE gives to.
static int64_t mix(int64_t from, int64_t to, int64_t h) { return (to * h + from * (ONE - h)) >> 15; }

static void transition(const interp_run& r, const endpoints& ep, int64_t h, brenix_note* d) {
    const brenix_note &a = ep.a, &b = ep.b;
    int m = r.mask;
    // The first non-zero endpoint mod is copied only when MM is not interpolated itself.
    bool fill_mod = ep.fill_mod && !(m & PAT_MASK_MM);
    if (m & PAT_MASK_NN) {
        d->note = (uint8_t)noisy(r, mix(a.note, b.note, h), 127);
        if (fill_mod) d->mod = ep.fill_mod;
    }
    if (m & PAT_MASK_VV) {
        int64_t v = noisy(r, mix(a.vel, b.vel, h), FULL_VEL);
        // A result of 0 is written as 1, because a stored 0 would be read back as full velocity.
        d->vel = (uint8_t)(v == 0 ? 1 : v);
    }
    if (m & PAT_MASK_MM) d->mod = (uint16_t)noisy(r, mix(a.mod, b.mod, h), 255);
    if (m & PAT_MASK_CC) d->ctl = (uint8_t)noisy(r, mix(a.ctl, b.ctl, h), 255);
    if (m & PAT_MASK_EE) d->effect = (uint8_t)noisy(r, mix(a.effect, b.effect, h), 255);
    if (m & PAT_MASK_XX) {
        uint8_t hi = (uint8_t)noisy(r, mix(a.ctl_val >> 8, b.ctl_val >> 8, h), 255);
        // XX and YY replace only the high or the low byte of ctl_val and keep the other.
        d->ctl_val = (uint16_t)(hi << 8 | (d->ctl_val & 0xFF));
    }
    if (m & PAT_MASK_YY) {
        uint8_t lo = (uint8_t)noisy(r, mix(a.ctl_val & 0xFF, b.ctl_val & 0xFF, h), 255);
        d->ctl_val = (uint16_t)((d->ctl_val & 0xFF00) | lo);
    }
    if (m & PAT_MASK_XXYY) {
        // XXYY interpolates the whole 16-bit value. When CC is off, the first non-zero endpoint
        // controller is filled in as well.
        d->ctl_val = (uint16_t)noisy_value(r, mix(a.ctl_val, b.ctl_val, h));
        if (ep.fill_ctl && !(m & PAT_MASK_CC)) d->ctl = ep.fill_ctl;
        if (fill_mod) d->mod = ep.fill_mod;
    }
}

// Scales v by h / ONE and never returns more than top.
static int64_t scaled(int64_t v, int64_t h, int64_t top) { return std::min(v * h / ONE, top); }

// Envelope mode: the cell's own fields times H. Only notes are scaled: an empty cell and the
// commands (note off 128, set pitch 133, previous track 134, ...) keep their byte.
static void envelope(const interp_run& r, int64_t h, brenix_note* d) {
    int m = r.mask;
    if ((m & PAT_MASK_NN) && d->note >= 1 && d->note <= 127)
        d->note = (uint8_t)noisy(r, scaled(d->note, h, 127), 127);
    if (m & PAT_MASK_VV) {
        // An empty velocity is scaled as full velocity.
        int64_t v = noisy(r, scaled(d->vel ? d->vel : FULL_VEL, h, FULL_VEL), FULL_VEL);
        d->vel = (uint8_t)(v == 0 ? 1 : v);
    }
    if (m & PAT_MASK_MM) d->mod = (uint16_t)noisy(r, scaled(d->mod, h, 255), 255);
    if (m & PAT_MASK_CC) d->ctl = (uint8_t)noisy(r, scaled(d->ctl, h, 255), 255);
    if (m & PAT_MASK_EE) d->effect = (uint8_t)noisy(r, scaled(d->effect, h, 255), 255);
    if (m & PAT_MASK_XX) {
        uint8_t hi = (uint8_t)noisy(r, scaled(d->ctl_val >> 8, h, 255), 255);
        d->ctl_val = (uint16_t)(hi << 8 | (d->ctl_val & 0xFF));
    }
    if (m & PAT_MASK_YY) {
        uint8_t lo = (uint8_t)noisy(r, scaled(d->ctl_val & 0xFF, h, 255), 255);
        d->ctl_val = (uint16_t)((d->ctl_val & 0xFF00) | lo);
    }
    if (m & PAT_MASK_XXYY) d->ctl_val = (uint16_t)noisy_value(r, scaled(d->ctl_val, h, ONE));
}

static brenix_note cell(const brenix_pattern* p, int track, int64_t line) {
    // Pattern data is stored line by line, data_xsize cells per line, so a cell is at line *
    // data_xsize + track.
    return brenix_note_load(&p->data[(size_t)line * (size_t)p->data_xsize + (size_t)track]);
}

int pat_interpolate(wm_window* win, brenix_note* dst, int first_track, int first_line, int tracks,
                    int lines, int curve, int ping_pong, int step, int field_mask, int noise,
                    int repeat, int env_start, int env_end, int env_mode) {
    brenix_main_data* d = check_brenix_win(win, "pat_interpolate");
    // An empty block, a missing main window, or no shown pattern with data returns -1.
    if (!d || tracks <= 0 || lines <= 0) return -1;
    int pat = get_pat_num(win);
    brenix_pattern* p = pat < 0 ? nullptr : brenix_get_pattern(pat, d->engine);
    if (!p || !p->data) return -1;
    interp_run r = {curve, ping_pong, field_mask, noise, repeat, env_start, env_end, env_mode, lines};
    // A step below 1 is taken as 1, as in pat_interp_parse_settings.
    if (step < 1) step = 1;
    for (int t = 0; t < tracks; t++) {
        int tr = first_track + t;
        // Each track's endpoints are its source cells on the block's first and last lines.
        endpoints ep = {cell(p, tr, first_line), cell(p, tr, (int64_t)first_line + lines - 1), 0, 0};
        if (!ep.a.vel) ep.a.vel = FULL_VEL;
        if (!ep.b.vel) ep.b.vel = FULL_VEL;
        // Fills come from the first line when non-zero, otherwise from the last.
        ep.fill_mod = ep.a.mod ? ep.a.mod : ep.b.mod;
        ep.fill_ctl = ep.a.ctl ? ep.a.ctl : ep.b.ctl;
        for (int64_t i = 0; i < lines; i++) {
            // dst holds lines x tracks notes, one line of tracks after another; the caller must
            // provide that many.
            brenix_note* out = &dst[(size_t)i * (size_t)tracks + (size_t)t];
            *out = cell(p, tr, first_line + i);
            if (i % step) continue;
            // h depends only on the line's index in the block, but noise draws a new random value
            // for each field of each cell.
            int64_t h = curve_value(r, i);
            if (env_mode) envelope(r, h, out);
            else transition(r, ep, h, out);
        }
    }
    return 0;
}
