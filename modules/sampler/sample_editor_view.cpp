// modules/sampler/sample_editor_view.cpp: the sample editor's waveform view ("Sample editor R"):
// selection, loop markers, playing positions, zoom, scroll, painting, keys and the command menu.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kthread.h"
#include "engine/brenix_engine.h"
#include "modules/module_text.h"
#include "modules/sampler/sample_editor.h"
#include "modules/sampler/sampler_data.h"
#include "msynth/msynth.h"
#include "widgets/button.h"
#include "widgets/popup.h"
#include "widgets/scrollbar.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_keymap.h"
#include "wm/wm_layout.h"
#include "wm/wm_theme.h"
#include "wm/wm_window.h"

// The main window of the net's song engine, or NULL (a net without one, as in the tests).
static wm_window* main_window(const msynth_net* net) {
    // The net's host gives the engine's main window; without a net or host there is none.
    return net && net->host ? net->host->win : nullptr;
}

void sample_editor_next_icon(int icon, const msynth_net* net) {
    // Both icon wrappers do nothing when the net has no main window.
    if (wm_window* main = main_window(net)) set_button_icon(icon, main);
}

void sample_editor_change_icon(wm_window* button, int icon, const msynth_net* net) {
    if (wm_window* main = main_window(net)) change_button_icon(button, icon, main);
}

int64_t sample_editor_frame_x(int64_t f, int64_t centre, int64_t zoom, int w) {
    // zoom is frames per 32 pixels. Example: zoom 64, centre 1000, w 400: frame 1100 gives 100 *
    // 32 / 64 + 200 = 250. The result is clamped close to the int range so callers can cast it.
    int64_t x = (f - centre) * 32 / std::max<int64_t>(zoom, 1) + w / 2;
    return std::clamp<int64_t>(x, -2147000000, 2147000000);
}

int64_t sample_editor_frame_at(int64_t x, int64_t centre, int64_t zoom, int w) {
    // Shifted by 32 W so that the truncating division sees a positive number (a floor).
    return centre + zoom * (32 * (int64_t)w + x - w / 2) / 32 - zoom * w;
}

void sample_editor_make_menu(sample_editor_right_data* v, window_manager*) {
    // Seventeen lines; the sixth changes text while a selection begin is pending, so the menu is
    // rebuilt whenever sel_begin_pending changes.
    const char* lines[17] = {
        msynth_get_text(282), wm_get_string(17), wm_get_string(11), wm_get_string(12), brenix_get_string(169),
        brenix_get_string(v->sel_begin_pending ? 173 : 172), wm_get_string(21), wm_get_string(18),
        wm_get_string(23), wm_get_string(26), brenix_get_string(174), msynth_get_text(283), brenix_get_string(261),
        msynth_get_text(284), msynth_get_text(285), msynth_get_text(261), msynth_get_text(274)};
    // Starts from an empty 32-byte string; kmem_strcat returns the grown buffer each time.
    char* text = (char*)kmem_new(32, "sample_editor_make_menu");
    if (text) text[0] = 0;
    for (int i = 0; i < 17 && text; i++) {
        text = kmem_strcat(text, lines[i]);
        // The first four lines end in "@", the last two in " ...@", and every line but the last is
        // followed by a newline.
        if (i < 4) text = kmem_strcat(text, "@");
        if (i >= 15) text = kmem_strcat(text, " ...@");
        if (i < 16) text = kmem_strcat(text, "\n");
    }
    // If any allocation fails the old menu text and the button's menu are kept.
    if (!text) return;
    kmem_free(v->menu_text);
    v->menu_text = text;
    if (v->menu_button) button_set_menu(v->menu_button, text);
}


// [SECTION] The sample shown

namespace {
// The selected slot as the view reads it: the header, the data chunk with its byte size, flags and
// rate, and the frame count L that bounds drawing, painting and dragging.
struct view_sample {
    sampler_sample_header* h;
    uint8_t*  data;
    uint64_t  bytes;  // data chunk size
    uint32_t  flags;  // data chunk flags
    int32_t   rate;
    uint32_t  L;      // frames: the header's length cut to the data
};
}  // namespace

// The slot comes from the left panel; without a link to it, slot 0 is used.
static int view_slot(const sample_editor_right_data* v) { return v->left ? v->left->selected_slot : 0; }

static bool view_get(const sample_editor_right_data* v, view_sample* s) {
    // The struct is zeroed first, so on a false result every field is null or 0.
    memset(s, 0, sizeof(*s));
    int slot = view_slot(v);
    if (!v->net || v->module < 0 || slot < 0 || slot >= (int)SAMPLER_MAX_SAMPLES) return false;
    s->h = sampler_get_sample_header(v->module, (uint32_t)slot, v->net);
    s->data = (uint8_t*)msynth_get_chunk((uint32_t)v->module, sampler_data_chunk((uint32_t)slot), v->net);
    // A slot counts as shown only when it has both a header and a data chunk.
    if (!s->h || !s->data) return false;
    msynth_get_chunk_info((uint32_t)v->module, sampler_data_chunk((uint32_t)slot), v->net, &s->bytes, &s->flags, &s->rate);
    s->L = sample_editor_frames(s->h, s->bytes);
    return true;
}

// Height of the waveform area: it ends at the scrollbar's top edge.
static int wave_height(const sample_editor_right_data* v) {
    return v->scroll ? v->scroll->y : v->window->ysize;
}

// Narrows a 64-bit value to int32 by clamping rather than wrapping.
static int32_t clamp_i32(int64_t x) { return (int32_t)std::clamp<int64_t>(x, INT32_MIN, INT32_MAX); }

// Zoom and centre that show the whole sample, when asked for (zoom -1 or the panel's reset).
static void fit_if_asked(sample_editor_right_data* v, uint32_t L, window_manager* wm) {
    // The panel's reset 2 always refits, reset 1 refits only when the centre lies outside 0..L,
    // and zoom -1 (set in view_create) refits as well.
    int R = v->left ? v->left->view_reset : 0;
    if (R == 2 || (R == 1 && (v->view_centre < 0 || v->view_centre > (int64_t)L)) || v->zoom < 0) {
        // The span is at least control_size wide, and zoom is L * 32 / span rounded up. Example: L
        // = 1010, span 400 gives 80, but 1010 * 32 / 80 = 404 > 400, so zoom becomes 81.
        int64_t span = std::max<int64_t>(wm->control_size, v->window->xsize);
        int64_t z = std::max<int64_t>((int64_t)L * 32 / span, 1);
        if (span < (int64_t)L * 32 / z) z++;
        v->zoom = clamp_i32(z);
        v->view_centre = (int32_t)(L / 2);
    }
    // The reset request is cleared even when no refit was needed.
    if (R && v->left) v->left->view_reset = 0;
}

static int64_t x_of(const sample_editor_right_data* v, int64_t f) {
    // Zoom is taken as at least 1, so the initial -1 never reaches the divisions.
    return sample_editor_frame_x(f, v->view_centre, std::max(v->zoom, 1), v->window->xsize);
}
static int64_t frame_under(const sample_editor_right_data* v, int64_t x) {
    return sample_editor_frame_at(x, v->view_centre, std::max(v->zoom, 1), v->window->xsize);
}

// A sample on the 16-bit scale; floats clipped before they become integers (NaN gives 0).
static inline int32_t value_at(const uint8_t* d, uint64_t index, uint32_t chunk_flags) {
    // All three formats land on about -32768..32767. The index counts single values, not frames:
    // frame * channels + channel.
    if (chunk_flags & SAMPLER_CHUNK_FLAG_FLOAT) {
        float f = ((const float*)d)[index] * 32768.0f;
        return !(f == f) ? 0 : f >= 32768.0f ? 32768 : f <= -32768.0f ? -32768 : (int32_t)f;
    }
    if (chunk_flags & SAMPLER_CHUNK_FLAG_16BIT) return ((const int16_t*)d)[index];
    return ((const int8_t*)d)[index] * 256;
}

void sample_editor_note_name(int note, char* out) {
    if (note < 0 || note > 119) {
        strcpy(out, "??");
        return;
    }
    // The twelve-letter table gives each semitone one letter, the lowercase ones following the
    // upper letter of the same name. Example: note 61 gives "c5".
    out[0] = "CcDdEFfGgAaB"[note % 12];
    out[1] = (char)('0' + note / 12);
    out[2] = 0;
}

int sample_editor_shown_note(int note, int mod_num, msynth_net* net) {
    msynth_module* m = mod_num >= 0 ? msynth_get_module((uint32_t)mod_num, net) : nullptr;
    // Nets with that base version and notes without a module are returned unchanged.
    if (!m || net->base_version == 0x01070000) return note;
    // The module's relative note is subtracted, and a finetune past a signed byte's range moves
    // the note one further. Example: relnote 12 turns 60 into 48.
    note -= m->relnote;
    if (m->finetune > 127) note--;
    if (m->finetune < -128) note++;
    return note;
}

// [SECTION] Drawing

static void draw_info(sample_editor_right_data* v, const view_sample& s, int y, window_manager* wm) {
    char base[4];
    int note = sampler_get_base_note(view_slot(v), v->module, v->sampler, v->net);
    sample_editor_note_name(note < 0 ? -1 : sample_editor_shown_note(note, v->module, v->net), base);
    int bits = (s.flags & SAMPLER_CHUNK_FLAG_FLOAT) ? 32 : (s.flags & SAMPLER_CHUNK_FLAG_16BIT) ? 16 : 8;
    uint64_t size = s.bytes;
    const char* unit = "b";
    // The size is truncated to whole units by shifting. Example: 3500000 bytes shows as 3 mb.
    if (size >= 1048576) size >>= 20, unit = "mb";
    else if (size >= 1024) size >>= 10, unit = "kb";
    char text[256];
    snprintf(text, sizeof(text), "%s %s; %d%s; %s; %d %s; %d %s", msynth_get_text(61), base, bits, wm_get_string(46),
             msynth_get_text((s.flags & SAMPLER_CHUNK_FLAG_STEREO) ? 33 : 34), (int)size, unit,
             s.rate ? s.rate : 44100, wm_get_string(43));
    wm->draw_color = wm->color2;
    draw_string(text, 0, y, wm);
}

static void draw_loop(sample_editor_right_data* v, const view_sample& s, int H, window_manager* wm) {
    // Nothing is drawn while the loop type is off.
    if ((s.h->type & SAMPLER_LOOP_MASK) == SAMPLER_LOOP_OFF) return;
    int xs = (int)x_of(v, s.h->loop_start), xe = (int)x_of(v, (int64_t)s.h->loop_start + s.h->loop_len);
    int ms = v->marker_size;
    uint32_t line = widget_mix(wm->color3, v->window->color, 86);
    draw_frect(xs, 0, 1, H, line, wm);
    draw_frect(xe, 0, 1, H, line, wm);
    wm->draw_opacity = 128;
    // The start marker is an ms square at the top, right of the start line; the end marker is an
    // ms square at the bottom, left of the end line. view_mouse_down hit-tests exactly these
    // boxes.
    draw_frect(xs, 0, ms, ms, wm->red, wm);
    draw_frect(xe - ms, H - ms, ms, ms, wm->red, wm);
    wm->draw_opacity = 255;
    wm->draw_color = wm->color3;
    draw_string("L", xs + 1, 1, wm);
    draw_string("L", xe - ms + 1, H - ms + 1, wm);
}

// One sample per pixel column, whatever the zoom: a long sample costs what a short one does.
static void draw_wave(sample_editor_right_data* v, const view_sample& s, int H, window_manager* wm) {
    bool stereo = (s.flags & SAMPLER_CHUNK_FLAG_STEREO) != 0;
    uint32_t bps = (s.flags & SAMPLER_CHUNK_FLAG_FLOAT) ? 4 : (s.flags & SAMPLER_CHUNK_FLAG_16BIT) ? 2 : 1;
    uint32_t ch = stereo ? 2 : 1;
    // The chunk's flags name the format read here; its frames bound the reads as well.
    int64_t frames = std::min<int64_t>(s.L, (int64_t)(s.bytes / (bps * ch)));
    int W = v->window->xsize;
    int px[2] = {0, 0}, py[2] = {0, 0};
    bool first = true;
    int64_t zoom = std::max(v->zoom, 1);
    for (int x = 0; x < W; x++) {
        // Columns before the sample's first frame are skipped; the loop stops at the first column
        // past its end.
        int64_t f = sample_editor_frame_at(x, v->view_centre, zoom, W);
        if (f < 0) continue;
        if (f >= frames) break;
        for (uint32_t c = 0; c < ch; c++) {
            int64_t val = value_at(s.data, (uint64_t)f * ch + c, s.flags);
            // Stereo puts channel 0 around H / 4 and channel 1 around 3 H / 4, each H / 4 high;
            // mono uses H / 2 with H / 2 - 1. The shift by 15 divides by 32768. Example: mono H =
            // 201, value 16384 gives y = 100 - 49 = 51.
            int y = stereo ? (int)((c ? 3 * H / 4 : H / 4) - ((val * (H / 4)) >> 15))
                           : (int)(H / 2 - ((val * (H / 2 - 1)) >> 15));
            // The first column gets a dot; later columns join each channel to its previous point.
            if (first) draw_frect(x, y, 1, 1, wm->color2, wm);
            else draw_line(px[c], py[c], x, y, wm->color2, wm);
            px[c] = x;
            py[c] = y;
        }
        first = false;
    }
}

static void draw_offset_label(sample_editor_right_data* v, const view_sample& s, int H, window_manager* wm) {
    // lo is the selection's lower edge, since a negative length extends leftwards from sel_start.
    // No label is drawn at frame 0 or for an empty sample.
    int64_t lo = (int64_t)v->sel_start + std::min(v->sel_length, 0);
    if (lo <= 0 || s.L == 0) return;
    char text[128];
    // Example: L = 65536 and lo = 16384 print 2000 and 40 in hex.
    snprintf(text, sizeof(text), "%s 07: %x, 09: %x", msynth_get_text(287), (unsigned)(lo * 0x8000 / s.L),
             (unsigned)(lo >> 8));
    int tw = string_width(text, wm), th = char_height(wm), E = wm->ui_space;
    int x = (int)std::clamp<int64_t>(x_of(v, lo), -1000000, 1000000);
    // The label goes right of the edge when it fits inside the window, else left of it.
    x = x + E + tw <= v->window->xsize ? x + E : x - E - tw;
    int y = H - th;
    wm->draw_opacity = 128;
    draw_frect(x, y, tw, th, wm->color0, wm);
    wm->draw_opacity = 255;
    wm->draw_color = wm->color3;
    draw_string(text, x, y, wm);
}

static void draw_voices(sample_editor_right_data* v, int H, window_manager* wm) {
    sampler_data* d = v->sampler;
    if (!d) return;
    // Only the first polyphony voices are checked, clamped to 0..SAMPLER_MAX_VOICES.
    int p = std::clamp(d->polyphony, 0, SAMPLER_MAX_VOICES);
    wm->draw_opacity = 120;
    for (int i = 0; i < p; i++) {
        const sampler_voice& vc = d->voices[i];
        // A vertical line marks the position of each voice playing the shown slot.
        if ((vc.flags & SAMPLER_VOICE_PLAYING) && vc.sample == view_slot(v))
            draw_frect((int)x_of(v, vc.pos), 0, 1, H, wm->color3, wm);
    }
    wm->draw_opacity = 255;
}

static int view_draw(wm_window* win, sample_editor_right_data* v, window_manager* wm) {
    view_sample s;
    bool have = view_get(v, &s);
    int W = win->xsize, H = wave_height(v);
    if (have) {
        fit_if_asked(v, s.L, wm);
        int zoom = v->zoom;
        // The scrollbar's value is the centre and its range is L. The page is the visible frames,
        // W * zoom / 32, at least 1; the step is zoom / 4, at least 1. Example: W = 400, zoom 64
        // give page 800 and step 16.
        if (v->scroll)
            scrollbar_set_parameters(v->scroll, v->view_centre, (int)s.L, std::max((int)std::min<int64_t>((int64_t)W * zoom / 32, INT32_MAX), 1),
                                     zoom < 4 ? 1 : zoom / 4, wm);
    }
    wbd_lock(win);
    wm->draw_opacity = 255;
    // With no sample shown, only the background is drawn.
    if (!have) {
        draw_frect(0, 0, W, win->ysize, win->color, wm);
        wbd_draw(wm);
        wbd_unlock(wm);
        return 1;
    }
    // n0 is the background and n1 the selection tint; paint mode tints the background and deepens
    // the selection so the mode is visible.
    uint32_t n0 = win->color, n1 = widget_mix(win->color, 0xBEBEBE, 192);
    if (v->paint_mode) {
        n0 = n1;
        n1 = widget_mix(n1, wm->color3, 224);
    }
    int64_t a = x_of(v, v->sel_start), b = x_of(v, (int64_t)v->sel_start + v->sel_length);
    // The selection's pixel span is clamped to 0..W, and the three rectangles below cover the
    // whole row.
    int lo = (int)std::clamp<int64_t>(std::min(a, b), 0, W), hi = (int)std::clamp<int64_t>(std::max(a, b), 0, W);
    draw_frect(0, 0, lo, H, n0, wm);
    draw_frect(lo, 0, hi - lo, H, n1, wm);
    draw_frect(hi, 0, W - hi, H, n0, wm);
    draw_frect((int)std::clamp<int64_t>(std::min(a, b), -1, W), 0, 1, H, widget_mix(wm->color3, win->color, 96), wm);
    // xa..xb is the sample's on-screen extent; the guide lines and edge lines are drawn only when
    // it is wider than zero.
    int xa = (int)std::clamp<int64_t>(x_of(v, 0), 0, W), xb = (int)std::clamp<int64_t>(x_of(v, s.L), 0, W);
    if (xa != xb) {
        bool stereo = (s.flags & SAMPLER_CHUNK_FLAG_STEREO) != 0;
        const int mono_rows[3][2] = {{H / 2, 128}, {H / 4, 64}, {3 * H / 4, 64}};
        const int stereo_rows[6][2] = {{H / 4, 128}, {3 * H / 4, 128}, {H / 8, 64}, {3 * H / 8, 64}, {5 * H / 8, 64}, {7 * H / 8, 64}};
        for (int i = 0; i < (stereo ? 6 : 3); i++) {
            const int* r = stereo ? stereo_rows[i] : mono_rows[i];
            wm->draw_opacity = (uint8_t)r[1];
            draw_frect(xa, r[0], xb - xa, 1, wm->color3, wm);
        }
        wm->draw_opacity = 64;
        draw_frect(xa, 0, 1, H, wm->color3, wm);
        draw_frect(xb, 0, 1, H, wm->color3, wm);
        wm->draw_opacity = 255;
    }
    // Below the scrollbar the band is cleared and the info line is written ui_space lower.
    int bottom = v->scroll ? v->scroll->y + v->scroll->ysize : H;
    draw_frect(0, bottom, W, win->ysize - bottom, win->color, wm);
    draw_info(v, s, bottom + wm->ui_space, wm);
    // Order matters: loop lines first, then the wave, the offset label, and the voice lines on
    // top.
    draw_loop(v, s, H, wm);
    draw_wave(v, s, H, wm);
    draw_offset_label(v, s, H, wm);
    draw_voices(v, H, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

// [SECTION] Zoom

void sample_editor_zoom(sample_editor_right_data* v, int direction, int dx, window_manager* wm) {
    view_sample s;
    if (!v || !v->window || !view_get(v, &s)) return;
    // The view is fitted first when asked, so zooming starts from the sizes view_draw would show.
    fit_if_asked(v, s.L, wm);
    int64_t zoom = std::max(v->zoom, 1), nz = zoom;
    if (direction < 0) {
        // Zooming out while the whole sample already fits only recentres it.
        if ((int64_t)v->window->xsize >= (int64_t)s.L * 32 / zoom) {
            v->view_centre = (int32_t)(s.L / 2);
        } else {
            // Out multiplies by 1.5 and in by 2/3; when truncation leaves the zoom unchanged it
            // doubles or halves instead. Zoom 1 cannot zoom in further.
            nz = (int64_t)((float)zoom * 1.5f);
            if (nz == zoom) nz = zoom * 2;
        }
    } else if (zoom >= 2) {
        nz = (int64_t)((float)zoom * 0.6666667f);
        if (nz == zoom) nz = zoom >> 1;
    }
    nz = std::clamp<int64_t>(nz, 1, INT32_MAX);
    // Keeps the frame at offset dx from the centre in place. Example: zoom 64 to 96 with dx 100
    // moves the centre by -100, and the frame under dx stays centre + 200.
    v->view_centre = clamp_i32(v->view_centre + (int64_t)dx * (zoom - nz) / 32);
    v->zoom = (int32_t)nz;
    draw_window(v->window, wm);
}

// [SECTION] Painting

// One value (-511..511) into a frame of the stroke's channel, in the sample's format.
static void paint_store(const view_sample& s, uint32_t ch, int channel, int64_t f, int value) {
    // The format comes from the header's type bits. 16-bit multiplies by 64, float divides by 512
    // and 8-bit shifts right by 2, so each fits its type.
    uint64_t i = (uint64_t)f * ch + (uint64_t)channel;
    switch (s.h->type & SAMPLER_SMP_FORMAT) {
    case SAMPLER_SMP_16BIT: ((int16_t*)s.data)[i] = (int16_t)(value * 64); break;
    case SAMPLER_SMP_FLOAT: ((float*)s.data)[i] = (float)value / 512.0f; break;
    default:                ((int8_t*)s.data)[i] = (int8_t)(value >> 2); break;
    }
}

static void sample_editor_paint(const view_sample& s, sample_editor_right_data* v, bool cont, int x, int y) {
    bool stereo = (s.h->type & SAMPLER_SMP_STEREO) != 0;
    int H = wave_height(v);
    // A new stroke picks its channel from the half of a stereo view it starts in; later moves keep
    // that channel.
    if (!cont) v->paint_channel = stereo && y >= H / 2 ? 1 : 0;
    int G = stereo ? H / 2 : H;
    if (G <= 0) return;
    // The top of the channel's area gives 511 and its bottom about -511. Example: mono G = 200, y
    // = 50 gives 511 - 256 = 255.
    int value = std::clamp(511 - (int)(((int64_t)(y - G * v->paint_channel) * 1024) / G), -511, 511);
    int64_t f = frame_under(v, x);
    uint32_t ch = stereo ? 2 : 1;
    if (!cont) {
        // The first point fills every frame under the pixel (zoom / 32 of them when zoom is at
        // least 32, else 1), clipped to the sample.
        int64_t k = v->zoom >= 32 ? v->zoom >> 5 : 1;
        for (int64_t i = std::max<int64_t>(f, 0); i < f + k && i < (int64_t)s.L; i++) paint_store(s, ch, v->paint_channel, i, value);
    } else {
        // A move fills every frame between the last point and this one, interpolating linearly and
        // clipping to 0..L - 1. Example: from frame 100, value 0, to frame 104, value 200 writes
        // 0, 50, 100, 150, 200.
        int64_t last = v->paint_last_frame, n = f > last ? f - last : last - f;
        // A stroke within one frame has no distance to divide by: the frame takes the value.
        float step = n ? (float)(value - v->paint_last_value) / (float)n : 0.0f;
        int64_t from = std::max<int64_t>(std::min(last, f), 0), to = std::min<int64_t>(std::max(last, f), (int64_t)s.L - 1);
        for (int64_t i = from; i <= to; i++) {
            int64_t dist = i > last ? i - last : last - i;
            int val = n ? std::clamp((int)((float)v->paint_last_value + step * (float)dist), -511, 511) : value;
            paint_store(s, ch, v->paint_channel, i, val);
        }
    }
    // The end of this segment starts the next one.
    v->paint_last_frame = clamp_i32(f);
    v->paint_last_value = value;
    msynth_count_change(v->module, v->net);
}

// [SECTION] Gesture

static int64_t isqrt64(int64_t n) { return n <= 0 ? 0 : (int64_t)std::sqrt((double)n); }

// The reference of a two-finger gesture: both fingers, or the one that stays down.
static void gesture_reference(sample_editor_right_data* v) {
    // The gesture starts from the current zoom and centre. With both fingers down the reference is
    // their distance (at least 1) and midpoint, and the gesture turns active; with one finger the
    // point of the remaining finger is taken and gesture_active is not changed.
    v->gesture_zoom = std::max(v->zoom, 1);
    v->gesture_centre = (uint32_t)v->view_centre;
    if (v->finger0_down && v->finger1_down) {
        int64_t dx = v->finger1_x - v->finger0_x, dy = v->finger1_y - v->finger0_y;
        v->gesture_distance = (int32_t)std::max<int64_t>(isqrt64(dx * dx + dy * dy), 1);
        v->gesture_mid_x = (v->finger0_x + v->finger1_x) / 2;
        v->gesture_mid_y = (v->finger0_y + v->finger1_y) / 2;
        v->gesture_active = 1;
    } else {
        v->gesture_mid_x = v->finger0_down ? v->finger0_x : v->finger1_x;
        v->gesture_mid_y = v->finger0_down ? v->finger0_y : v->finger1_y;
    }
}

static void gesture_move(sample_editor_right_data* v) {
    int W = v->window->xsize;
    int64_t gz = v->gesture_zoom, gc = (int32_t)v->gesture_centre;
    if (v->finger0_down && v->finger1_down) {
        int64_t dx = v->finger1_x - v->finger0_x, dy = v->finger1_y - v->finger0_y;
        int64_t d = std::max<int64_t>(isqrt64(dx * dx + dy * dy), 1);
        // Zoom scales by reference distance over current distance: spreading from 100 to 200
        // pixels turns zoom 64 into 32.
        int64_t zoom = std::clamp<int64_t>(gz * v->gesture_distance / d, 1, INT32_MAX);
        int64_t mid = (v->finger0_x + v->finger1_x) / 2, m = mid - W / 2;
        int64_t zm = zoom * m;
        int64_t floor_part = zm >= 0 ? zm / 32 : -((-zm + 31) / 32);
        // The frame under the reference midpoint is kept under the fingers' current midpoint at
        // the new zoom; floor_part rounds zoom * m / 32 down for negative m.
        v->view_centre = clamp_i32(gc + gz * m / 32 - (mid - v->gesture_mid_x) * gz / 32 - floor_part);
        v->zoom = (int32_t)zoom;
    } else {
        int64_t fx = v->finger0_down ? v->finger0_x : v->finger1_x;
        // One finger pans by its travel from the reference point, in frames at the current zoom.
        v->view_centre = clamp_i32(gc - (int64_t)std::max(v->zoom, 1) * (fx - v->gesture_mid_x) / 32);
    }
}

// [SECTION] Pointer

static bool touch_mode(window_manager* wm) { return (wm->flags & WM_FLAG_TOUCHCONTROL) != 0; }

// Loop start and length from the two dragged points, under the module's mutex.
static bool set_loop_points(sample_editor_right_data* v, const view_sample& s, int64_t a, int64_t b, const char* what) {
    // The order of a and b does not matter. When locking fails the drag ends and false is
    // returned; both callers then return 0.
    kmutex* m = msynth_get_module_mutex((uint32_t)v->module, v->net);
    int err = m ? kmutex_lock(m) : -1;
    if (err != 0) {
        klog_printf("%s: mutex lock error %d\n", what, err);
        v->drag_mode = -1;
        return false;
    }
    s.h->loop_start = (uint32_t)std::min(a, b);
    s.h->loop_len = (uint32_t)(std::max(a, b) - std::min(a, b));
    msynth_count_change(v->module, v->net);
    kmutex_unlock(m);
    return true;
}

static int view_mouse_down(wm_event* e, wm_window* win, sample_editor_right_data* v, window_manager* wm) {
    view_sample s;
    if (!view_get(v, &s)) return 1;
    // Fitting first makes hit tests use the same positions view_draw shows.
    fit_if_asked(v, s.L, wm);
    int x = e->x - win->screen_x, y = e->y - win->screen_y, W = win->xsize, H = wave_height(v);
    int ms = v->marker_size;
    switch (e->key) {
    case MOUSE_BUTTON_LEFT: {
        int64_t ls = s.h->loop_start, le = ls + s.h->loop_len;
        int64_t xs = x_of(v, ls), xe = x_of(v, le);
        // Hits on the start or end marker box start a loop drag (mode 2 or 3) from the current
        // loop points. Otherwise paint mode paints; touch mode with scrolling chosen pans (mode
        // 1); else a new selection starts at the frame under the pointer.
        if (x >= xs && x < xs + ms && y >= 0 && y < ms) {
            v->drag_mode = 2, v->drag_value = clamp_i32(ls), v->drag_other = clamp_i32(le), v->drag_x = x;
        } else if (x >= xe - ms && x < xe && y >= H - ms && y < H) {
            v->drag_mode = 3, v->drag_value = clamp_i32(ls), v->drag_other = clamp_i32(le), v->drag_x = x;
        } else if (v->paint_mode) {
            sample_editor_paint(s, v, false, x, y);
            draw_window(win, wm);
            return 1;
        } else if (touch_mode(wm) && v->touch_drag_scrolls) {
            v->drag_mode = 1, v->drag_x = x, v->drag_value = v->view_centre;
        } else {
            v->sel_length = 0;
            v->sel_start = clamp_i32(frame_under(v, x));
            v->drag_x = x;
            v->drag_value = 1;
            // While a select-begin mark is pending, the click only moves sel_start and no drag
            // follows, so select_end can use it.
            v->drag_mode = v->sel_begin_pending ? -1 : 0;
            draw_window(win, wm);
        }
        // Painting returns before this point, so a paint stroke never records the first finger.
        v->finger0_down = 1;
        v->finger0_x = x;
        v->finger0_y = y;
        gesture_reference(v);
        return 1;
    }
    case MOUSE_BUTTON_MIDDLE:
        v->drag_mode = 1, v->drag_x = x, v->drag_value = v->view_centre;
        return 1;
    // The wheel zooms about the pointer: dx is its offset from the window's centre.
    case MOUSE_BUTTON_SCROLLDOWN: sample_editor_zoom(v, -1, x - W / 2, wm); return 1;
    case MOUSE_BUTTON_SCROLLUP:   sample_editor_zoom(v, 1, x - W / 2, wm); return 1;
    case MOUSE_BUTTON_RIGHT: {
        if (!v->menu_text) return 1;
        // The popup runs its own loop, so the command runs only if the window with this id still
        // exists.
        uint16_t id = win->id;
        int item = popup_menu(msynth_get_text(286), v->menu_text, POPUP_AT_POINTER, POPUP_AT_POINTER, wm->menu_color, wm);
        if (item >= 0 && is_same_window(win, id)) sample_editor_do_menu_command(item, v, wm);
        return 1;
    }
    default: return 1;
    }
}

// Scrolls the view while a drag runs past an edge; drag_x follows the point p.
static void edge_scroll(sample_editor_right_data* v, int x, int64_t L) {
    int W = v->window->xsize;
    // p is the point the drag is anchored to: the selection start, the loop start origin, or the
    // loop end origin.
    int64_t p = v->drag_mode == 0 ? v->sel_start : v->drag_mode == 2 ? v->drag_value : v->drag_other;
    int64_t zoom = std::max(v->zoom, 1);
    // The view scrolls by as many frames as the pointer lies beyond the edge. Example: zoom 32 and
    // x = -10 scroll 10 frames left.
    int64_t d = x < 0 ? zoom * x / 32 : x >= W ? zoom * (x - W) / 32 : 0;
    if (d == 0) return;
    int64_t want = (int64_t)v->view_centre + d;
    // The centre stays within 0..L, and drag_x is reset to where p now appears so the step below
    // is measured from it; at the right edge the part the clamp cut off is added back.
    int64_t centre = std::clamp<int64_t>(want, 0, L);
    v->view_centre = (int32_t)centre;
    v->drag_x = wm_clamp32(x_of(v, p) + (x >= W ? (want - centre) * 32 / zoom : 0));
}

static int view_mouse_move(wm_event* e, wm_window* win, sample_editor_right_data* v, window_manager* wm) {
    int x = e->x - win->screen_x, y = e->y - win->screen_y;
    // The first finger's position follows every move, pressed or not, for the gesture code.
    v->finger0_x = x;
    v->finger0_y = y;
    if (v->gesture_active) {
        gesture_move(v);
        draw_window(win, wm);
        return 1;
    }
    view_sample s;
    if (!view_get(v, &s)) return 1;
    // A paint stroke continues only with the left button held and no drag running.
    if (v->paint_mode && (e->key & MOUSE_BUTTON_LEFT) && v->drag_mode < 0) {
        sample_editor_paint(s, v, true, x, y);
        draw_window(win, wm);
        return 1;
    }
    if (v->drag_mode < 0) return 1;
    if (v->drag_mode != 1) edge_scroll(v, x, s.L);
    // step is the pointer's travel since drag_x, in frames.
    int64_t zoom = std::max(v->zoom, 1), dx = x - v->drag_x, step = zoom * dx / 32;
    switch (v->drag_mode) {
    case 1: v->view_centre = clamp_i32(v->drag_value - step); break;
    // The selection length includes the first frame: no movement gives 1. Example: zoom 64, dx 10
    // gives 21; dx -10 gives -19.
    case 0: v->sel_length = clamp_i32(step + 1); break;
    case 2: {
        // The start stays within 0..L - 1. Dragged past the end, the roles swap: the old end
        // becomes the fixed start and the moving point carries on as the end from this x.
        int64_t n = std::clamp<int64_t>(v->drag_value + step, 0, std::max<int64_t>((int64_t)s.L - 1, 0));
        if (v->drag_other < n) {  // dragged past the end: it is the end that moves now
            int32_t other = v->drag_other;
            v->drag_mode = 3, v->drag_x = x, v->drag_value = other, v->drag_other = (int32_t)n;
        }
        if (!set_loop_points(v, s, n, v->drag_mode == 2 ? v->drag_other : v->drag_value, "sample_editor loop start moving")) return 0;
        break;
    }
    case 3: {
        // The end stays within 0..L; dragged before the start, it becomes the start the same way.
        int64_t n = std::clamp<int64_t>(v->drag_other + step, 0, s.L);
        if (n < v->drag_value) {
            int32_t start = v->drag_value;
            v->drag_mode = 2, v->drag_x = x, v->drag_value = (int32_t)n, v->drag_other = start;
        }
        if (!set_loop_points(v, s, n, v->drag_mode == 3 ? v->drag_value : v->drag_other, "sample_editor loop end moving")) return 0;
        break;
    }
    default: break;
    }
    draw_window(win, wm);
    return 1;
}

static int view_mouse_up(sample_editor_right_data* v) {
    // If the second finger is still down during a gesture, the gesture is rebased on it; otherwise
    // it ends. Any drag ends.
    v->finger0_down = 0;
    if (v->gesture_active && v->finger1_down) gesture_reference(v);
    else v->gesture_active = 0;
    v->drag_mode = -1;
    return 1;
}

static int view_touch(wm_event* e, wm_window* win, sample_editor_right_data* v, window_manager* wm) {
    if (e->scancode != 1) return 1;  // the first finger comes as the pointer; later ones are ignored
    v->finger1_x = e->x - win->screen_x;
    v->finger1_y = e->y - win->screen_y;
    if (e->type == WM_EVT_TOUCH_BEGIN) {
        v->finger1_down = 1;
        // A second finger cancels any drag, and the rebase turns the gesture active when the first
        // finger is down too.
        v->drag_mode = -1;
        gesture_reference(v);
    } else if (e->type == WM_EVT_TOUCH_END) {
        v->finger1_down = 0;
        // When the second finger lifts, the gesture continues from the first finger if it is still
        // down.
        if (v->finger0_down) gesture_reference(v);
        else v->gesture_active = 0;
        return 1;
    }
    if (v->gesture_active) {
        gesture_move(v);
        draw_window(win, wm);
    }
    return 1;
}

// [SECTION] Keys

// The name of the application action the key means, or nullptr.
static const char* key_action(int key, int modifiers, window_manager* wm) {
    // The action index is looked up in the global keymap and its name read from section 0, after
    // checking through kmem_get_size that both arrays are large enough.
    int a = keymap_get_action(nullptr, 0, key, modifiers, 0, 0, wm);
    wm_keymap* km = wm->keymap;
    if (a < 0 || !km || !km->sections || kmem_get_size(km->sections) < sizeof(wm_keymap_section)) return nullptr;
    wm_keymap_section& sec = km->sections[0];
    if (!sec.actions || (uint64_t)a >= kmem_get_size(sec.actions) / sizeof(wm_keymap_action)) return nullptr;
    return sec.actions[a].name;
}

static int view_key(wm_event* e, wm_window* win, sample_editor_right_data* v, window_manager* wm) {
    // Keys go to this view only while it is visible.
    if (!win->visible) return 0;
    int mods = e->flags & KEYMAP_MODIFIERS;
    const char* name = key_action(e->key, mods, wm);
    bool shift = false;
    // With no action for the keys as pressed, Shift is dropped and the lookup retried; only left
    // and right are then accepted, and they change the selection length instead of its start.
    if (!name && (mods & WM_EVT_FLAG_SHIFT)) {
        name = key_action(e->key, mods & ~WM_EVT_FLAG_SHIFT, wm);
        shift = name && (!strcmp(name, "left") || !strcmp(name, "right"));
        if (!shift) name = nullptr;
    }
    if (!name) return 0;
    // Action names mapped to menu commands; del and backspace both delete.
    static const struct {
        const char* name;
        int         cmd;
    } commands[] = {{"select_all", SAMPLE_CMD_SELECT_ALL}, {"cut", SAMPLE_CMD_CUT}, {"copy", SAMPLE_CMD_COPY},
                    {"paste", SAMPLE_CMD_PASTE}, {"paste_and_mix", SAMPLE_CMD_PASTE_MIX},
                    {"del", SAMPLE_CMD_DELETE}, {"backspace", SAMPLE_CMD_DELETE}};
    for (const auto& c : commands)
        if (!strcmp(name, c.name)) {
            sample_editor_do_menu_command(c.cmd, v, wm);
            return 1;
        }
    if (!strcmp(name, "select_begin")) {
        // Marks the current start as the selection's beginning and rebuilds the menu, whose sixth
        // line changes while the mark is pending.
        v->sel_begin = v->sel_start;
        v->sel_length = 0;
        v->sel_begin_pending = 1;
        sample_editor_make_menu(v, wm);
    } else if (!strcmp(name, "select_end")) {
        if (v->sel_begin_pending) {
            // The selection runs from the mark to the current start. Example: mark at 1000 and
            // start moved to 1500 give start 1000, length 500; start at 400 gives length -600.
            int32_t old = v->sel_start;
            v->sel_start = v->sel_begin;
            v->sel_length = clamp_i32((int64_t)old - v->sel_begin);
            v->sel_begin_pending = 0;
            sample_editor_make_menu(v, wm);
        }
    } else if (!strcmp(name, "left") || !strcmp(name, "right")) {
        // One step is the frames under one pixel, at least 1. Example: zoom 256 gives 8 frames.
        int64_t s = v->zoom < 32 ? 1 : v->zoom >> 5;
        if (!strcmp(name, "left")) s = -s;
        if (shift) v->sel_length = clamp_i32(v->sel_length + s);
        else v->sel_start = clamp_i32(v->sel_start + s);
    } else {
        // Other actions are left unhandled so other windows can take them.
        return 0;
    }
    draw_window(win, wm);
    return 1;
}

// [SECTION] Children and the handler

static int scroll_action(void* user_data, wm_window* scroll, window_manager* wm) {
    sample_editor_right_data* v = (sample_editor_right_data*)user_data;
    // The scrollbar's value is the view's centre frame, as view_draw sets it.
    v->view_centre = scrollbar_get_value(scroll);
    draw_window(v->window, wm);
    return 0;
}

static int menu_button_action(void* user_data, wm_window* button, window_manager* wm) {
    // The button's menu uses the same command numbers as the right-click popup; a negative result
    // means no item.
    if (button->action_result >= 0) sample_editor_do_menu_command(button->action_result, (sample_editor_right_data*)user_data, wm);
    return 0;
}

static int zoom_button_action(void* user_data, wm_window* button, window_manager* wm) {
    sample_editor_right_data* v = (sample_editor_right_data*)user_data;
    // Buttons zoom about the window's centre (dx 0).
    sample_editor_zoom(v, button == v->zoom_out_button ? -1 : 1, 0, wm);
    return 0;
}

static int select_button_action(void* user_data, wm_window* button, window_manager* wm) {
    sample_editor_right_data* v = (sample_editor_right_data*)user_data;
    // Switches whether a left drag in touch mode pans or selects, and shows the matching icon.
    v->touch_drag_scrolls ^= 1;
    sample_editor_change_icon(button, v->touch_drag_scrolls ? SAMPLE_ICON_SCROLLS : SAMPLE_ICON_SELECTS, v->net);
    draw_window(button, wm);
    return 0;
}

// A button on the scrollbar's row, from x to x + B, showing the icon.
static wm_window* row_button(const char* name, int icon, int x, uint16_t flags, wm_action_handler action,
                             sample_editor_right_data* v, window_manager* wm) {
    int B = wm->control_size;
    sample_editor_next_icon(icon, v->net);
    wm->opt_button_flags = flags;
    wm_window* b = new_window(name, x, 0, B, B, wm->button_color, v->window, button_handler, wm);
    if (!b) return nullptr;
    // The vertical controllers follow the scrollbar's top and bottom, so the buttons share its row
    // at fixed x.
    set_window_controller(b, 1, wm, WCTL_WIN, v->scroll, WCTL_WIN_Y, WCTL_END);
    set_window_controller(b, 3, wm, WCTL_WIN, v->scroll, WCTL_WIN_Y2, WCTL_END);
    set_action_handler(b, action, v, wm);
    return b;
}

static int view_create(wm_window* win, sample_editor_right_data* v, window_manager* wm) {
    v->window = win;
    v->net = (msynth_net*)win->host;
    int B = wm->control_size, E = wm->ui_space, T = font_char_height(win->font, wm);
    bool touch = touch_mode(wm);
    wm->opt_scrollbar_flags = 0;
    // The scrollbar starts right of the three buttons, or four in touch mode with the Select
    // button.
    v->scroll = new_window("sample scroll", touch ? 4 * B : 3 * B, 0, B, B, wm->scroll_color, win, scrollbar_handler, wm);
    if (v->scroll) {
        // Its vertical controllers are set from B + E + T and T + E off the bottom, which leaves
        // the band where view_draw writes the info line under it.
        set_window_controller(v->scroll, 1, wm, WCTL_REVERSE, B + E + T, WCTL_NORMAL, WCTL_MIN, 20 * B, WCTL_END);
        set_window_controller(v->scroll, 2, wm, WCTL_PERCENT, 100, WCTL_END);
        set_window_controller(v->scroll, 3, wm, WCTL_REVERSE, T + E, WCTL_NORMAL, WCTL_MIN, 21 * B, WCTL_END);
        set_action_handler(v->scroll, scroll_action, v, wm);
        // The zoom buttons repeat while held.
        constexpr uint16_t ZOOM = BUTTON_FLAG_NO_FRAME | BUTTON_FLAG_AUTOREPEAT;
        v->menu_button = row_button(msynth_get_text(286), SAMPLE_ICON_MENU, 0, BUTTON_FLAG_NO_FRAME, menu_button_action, v, wm);
        v->zoom_out_button = row_button("-", SAMPLE_ICON_ZOOM_OUT, B, ZOOM, zoom_button_action, v, wm);
        v->zoom_in_button = row_button("+", SAMPLE_ICON_ZOOM_IN, 2 * B, ZOOM, zoom_button_action, v, wm);
        if (touch)
            v->select_button = row_button("Select", SAMPLE_ICON_SCROLLS, 3 * B, BUTTON_FLAG_NO_FRAME, select_button_action, v, wm);
    }
    v->touch_drag_scrolls = touch ? 1 : 0;
    v->drag_mode = -1;
    // Zoom -1 makes the first draw or click fit the whole sample; module -1 shows nothing until a
    // module is bound.
    v->zoom = -1;
    v->marker_size = B;
    v->fade_initial = v->fade_final = 100;
    v->module = -1;
    sample_editor_make_menu(v, wm);
    return 1;
}

int sample_editor_handler_right(wm_event* e, window_manager* wm) {
    if (e->type == WM_EVT_GET_DATA_SIZE) return sizeof(sample_editor_right_data);
    wm_window* win = e->window;
    sample_editor_right_data* v = (sample_editor_right_data*)win->data;
    if (!v) return widget_no_data(e, wm);
    switch (e->type) {
    case WM_EVT_AFTER_CREATE: return view_create(win, v, wm);
    case WM_EVT_BEFORE_CLOSE:
        kmem_free(v->menu_text);
        v->menu_text = nullptr;
        return 1;
    case WM_EVT_DRAW:         return view_draw(win, v, wm);
    case WM_EVT_MOUSE_DOWN:   return view_mouse_down(e, win, v, wm);
    case WM_EVT_MOUSE_MOVE:   return view_mouse_move(e, win, v, wm);
    case WM_EVT_MOUSE_UP:     return view_mouse_up(v);
    case WM_EVT_UNFOCUS:
        // Losing focus drops both fingers, the gesture and any drag, so no drag carries on after
        // focus returns.
        v->finger0_down = v->finger1_down = v->gesture_active = 0;
        v->drag_mode = -1;
        return 1;
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_MOVE:
    case WM_EVT_TOUCH_END:    return view_touch(e, win, v, wm);
    case WM_EVT_KEY_DOWN:     return view_key(e, win, v, wm);
    default:                  return 0;
    }
}
