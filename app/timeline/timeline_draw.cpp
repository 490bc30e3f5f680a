// app/timeline/timeline_draw.cpp: the timeline's geometry (units to pixels and back, snapping, zoom
// steps, all in 64 bits so positions of +-2^24 lines at any zoom never wrap) and the drawing
// of the editing area: play position and follow, grid, cursor, pattern boxes with their
// icons and names, clone links, selection band, time bar with marks, status text, restart
// and play lines. Records: timeline.h.
//
// draw: follow -> background, grid, origin, cursor -> boxes (bbox) -> corners, band ->
//   time bar, marks, corner square, status -> restart, play line, bar line
#include "app/timeline/timeline.h"

#include <pixman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "base/text_convert.h"
#include "engine/brenix_engine.h"
#include "msynth/msynth_dsp.h"
#include "widgets/scrollbar.h"
#include "widgets/widget.h"
#include "wm/wm_draw.h"
#include "wm/wm_font.h"
#include "wm/wm_image.h"
#include "wm/wm_window.h"

// Icon cell offsets and sizes are shifted left by this before they go to wm_image_scaled, so one
// 16-pixel cell becomes 16 << 11 = 32768 source units.
constexpr int FIX = 11;          // wm_image_scaled source units: 1/2048 pixel
// Caps the grid and mark loops, which otherwise stop only when a line passes the right edge, so a
// tiny step over a wide view cannot run unbounded.
constexpr int MAX_MARKS = 8192;  // a loop over grid lines or marks stops there
// draw_body starts this many rows below a box's top and ends this many above its bottom;
// draw_patterns fills those strips with draw_vgradient.
constexpr int BOX_EDGE = 4;      // the fading strips above and below a box body

// [SECTION] Geometry

int64_t timeline_snap(int64_t v, int64_t g) {
    // Floor division that also floors for negatives: v = -5, g = 4 gives q = -1, the remainder is
    // nonzero and v < 0, so q = -2 and the result is -8; v = 5 gives 4.
    if (g <= 0) return v;
    int64_t q = v / g;
    if (v % g != 0 && v < 0) q--;
    return q * g;
}

// Without an engine the step is 1 * tgrid_scale; a zero or negative product becomes 1, so callers
// can divide by it or snap with it.
int32_t timeline_grid(const timeline_editor_data* ed) {
    const brenix_engine* e = ed->main ? ed->main->engine : nullptr;
    int64_t g = (int64_t)(e ? e->tgrd : 1) * ed->tgrid_scale;
    return (int32_t)std::clamp<int64_t>(g, 1, 1 << 24);
}

// Right shift by 7 divides by 128 and floors: u = 10, view = 0, zoom = 128, size = 800 gives 10 +
// 400 = 410. A 33-bit unit difference times a zoom of at most 2^16 fits in 64 bits before the cut.
int timeline_to_pixel(int64_t u, int64_t view, int64_t zoom, int size) {
    int64_t p = (((u - view) * zoom) >> 7) + size / 2;
    return (int)std::clamp<int64_t>(p, -TIMELINE_PIXEL_LIMIT, TIMELINE_PIXEL_LIMIT);
}

// Inverse of timeline_to_pixel; the division truncates toward zero while the forward shift floors,
// so left of centre a round trip can differ by one unit. p = 410, size = 800, zoom = 128, view = 0
// gives 10.
int32_t timeline_from_pixel(int64_t p, int64_t view, int64_t zoom, int size) {
    if (zoom <= 0) zoom = 1;
    int64_t u = view + ((p - size / 2) * 128) / zoom;
    return (int32_t)std::clamp<int64_t>(u, INT32_MIN, INT32_MAX);
}

// Zooming out subtracts only while zoom is above the step, so from 104 the wheel goes 88, 72, ...
// 8, and 8 then stays.
int32_t timeline_zoom_wheel(int32_t zoom, int dir) {
    if (dir > 0) return std::min(zoom + TIMELINE_WHEEL_STEP, TIMELINE_ZOOM_MAX);
    return zoom > TIMELINE_WHEEL_STEP ? zoom - TIMELINE_WHEEL_STEP : zoom;
}

// Same rule with a step of 32: 104, 72, 40, 8, and 8 stays; this is the 8 the editor's zoom range
// allows below 16.
int32_t timeline_zoom_button(int32_t zoom, int dir) {
    if (dir > 0) return std::min(zoom + TIMELINE_ZOOM_STEP, TIMELINE_ZOOM_MAX);
    return zoom > TIMELINE_ZOOM_STEP ? zoom - TIMELINE_ZOOM_STEP : zoom;
}

// Scales the zoom at the gesture's start by the ratio of finger distances: dist 300, pinch_dist
// 150, pinch_zoom 104 gives 208, then cut to 16..65536.
int32_t timeline_zoom_pinch(int64_t dist, int64_t pinch_dist, int64_t pinch_zoom) {
    int64_t z = dist * pinch_zoom / std::max<int64_t>(1, pinch_dist);
    return (int32_t)std::clamp<int64_t>(z, TIMELINE_ZOOM_MIN, TIMELINE_ZOOM_MAX);
}

// [SECTION] Drawing helpers

namespace {

// One draw's view: the window size and the conversions.
struct view {
    timeline_editor_data* ed;
    brenix_engine*        e;
    window_manager*       wm;
    int                   w, h;
    int x(int64_t u) const { return timeline_to_pixel(u, ed->view_x, ed->zoom, w); }
    int y(int64_t v) const { return timeline_to_pixel(v, ed->view_y, ed->zoom, h); }
    int32_t u(int64_t px) const { return timeline_from_pixel(px, ed->view_x, ed->zoom, w); }
};

// Weighted average of the three low bytes, channel by channel; the top byte is dropped. One
// channel 0 mixed with 200 at weights 1 and 3 over 4 gives 150.
uint32_t channel_mix(uint32_t a, uint32_t b, int wa, int wb, int div) {
    uint32_t r = 0;
    for (int sh = 0; sh <= 16; sh += 8)
        r |= ((((a >> sh) & 255) * wa + ((b >> sh) & 255) * wb) / div & 255) << sh;
    return r;
}

// Packs c[0] into bits 16..23, c[1] into 8..15 and c[2] into 0..7.
uint32_t rgb(const uint8_t* c) { return (uint32_t)c[0] << 16 | (uint32_t)c[1] << 8 | c[2]; }

// Leaves wm->draw_opacity at alpha for later draws; the line spans the window's full height.
void vline(int x, uint32_t color, int alpha, const view& v) {
    v.wm->draw_opacity = (uint8_t)alpha;
    draw_line(x, 0, x, v.h - 1, color, v.wm);
}

// draw_color and draw_opacity stay set after the call.
void text_at(const char* s, int x, int y, uint32_t color, int alpha, window_manager* wm) {
    wm->draw_color = color;
    wm->draw_opacity = (uint8_t)alpha;
    draw_string(s, x, y, wm);
}

// Follow and centre request (step 1); the play line's unit.
int32_t play_line(const view& v) {
    brenix_main_data* d = v.ed->main;
    brenix_engine* e = v.e;
    // While playing, the audible line and the main window's follow flag count; when stopped, the
    // engine's line and follow_play. playing is read with a relaxed atomic load.
    bool playing = __atomic_load_n(&e->playing, __ATOMIC_RELAXED) != 0;
    int32_t line = playing ? d->audible_line : e->line;
    bool follow = playing ? d->follow : e->follow_play;
    // With w = 800, half = 392: once the line reaches pixel 792 the view moves so it is drawn at
    // 792, and it stays pinned there as it advances.
    int half = v.w / 2 - 8;
    if (follow && v.x(line) >= v.w / 2 + half)
        v.ed->view_x = (int32_t)std::clamp<int64_t>(line - (int64_t)half * 128 / v.ed->zoom, INT32_MIN, INT32_MAX);
    // Left of the view (play started or looped back there): the line 8 pixels from the left edge.
    if (follow && v.x(line) < 0)
        v.ed->view_x = (int32_t)std::clamp<int64_t>(line + (int64_t)half * 128 / v.ed->zoom, INT32_MIN, INT32_MAX);
    // A pending request centres the view on the line and is cleared; it runs after the follow
    // rules, so it overrides them.
    if (e->scroll_request) {
        v.ed->view_x = line;
        e->scroll_request = 0;
    }
    return line;
}

void draw_grid(const view& v) {
    int64_t p = 2LL * v.e->tgrd * v.e->tgd2;
    if (p <= 0 || ((2 * p * v.ed->zoom) >> 7) < 2) return;  // lines closer than 2 pixels: a grey wash
    int64_t bar4 = 4LL * v.e->tgrd * v.e->tgd2;
    // m is the first multiple of 2p at or left of the left edge, counted in units of p, so it is
    // even and m += 2 steps one line spacing of 2p.
    int64_t m = timeline_snap(v.u(0), 2 * p) / p;
    for (int n = 0; n < MAX_MARKS; n++, m += 2) {
        int x = v.x(m * p);
        if (x >= v.w) break;
        // bar4 equals 2p, so (m * p) / bar4 is m / 2 and the opacity alternates between 20 and 16
        // from one grid line to the next.
        vline(x, v.wm->color3, ((m * p) / bar4) % 2 == 0 ? 20 : 16, v);
    }
}

// The axes through unit 0 and the cursor cross, with arms control_size / 2 pixels long, share
// opacity 64.
void draw_origin_and_cursor(const view& v) {
    window_manager* wm = v.wm;
    int x0 = v.x(0), y0 = v.y(0);
    wm->draw_opacity = 64;
    draw_line(0, y0, v.w - 1, y0, wm->color3, wm);
    draw_line(x0, 0, x0, v.h - 1, wm->color3, wm);
    int cx = v.x(v.ed->cursor_x), cy = v.y(v.ed->cursor_y), r = wm->control_size / 2;
    draw_line(cx, cy, cx - r, cy, wm->color3, wm);
    draw_line(cx, cy, cx + r, cy, wm->color3, wm);
    draw_line(cx, cy, cx, cy - r, wm->color3, wm);
    draw_line(cx, cy, cx, cy + r, wm->color3, wm);
}

// [SECTION] Pattern boxes

struct box {
    int left, top, width, height;  // pixels, cut to the drawing range
};

// Right and bottom edges are summed in 64 bits, so i.x + lines cannot overflow, and each edge is
// cut by timeline_to_pixel, so a huge box keeps a width within 2 * 2^24.
box box_of(int slot, const view& v) {
    const brenix_pattern_info& i = v.e->pats_info[slot];
    const brenix_pattern* p = v.e->pats[slot];
    int l = v.x(i.x), r = v.x((int64_t)i.x + p->lines), t = v.y(i.y), b = v.y((int64_t)i.y + p->ysize);
    return {l, t, r - l, b - t};
}

// The link of a selected clone to its parent: a half-sine bulge over 16 segments.
void draw_clone_link(int slot, const view& v) {
    const brenix_pattern_info& i = v.e->pats_info[slot];
    // A parent index out of range or pointing at an empty slot draws nothing.
    if (i.parent < 0 || (uint32_t)i.parent >= v.e->pats_count || !v.e->pats[i.parent]) return;
    box c = box_of(slot, v), p = box_of(i.parent, v);
    int64_t x1 = c.left + c.width / 2, x2 = p.left + p.width / 2, y1, y2, dir;
    // A clone above its parent joins both top edges 4 pixels inside and bulges upward (dir -1,
    // since y grows downward); otherwise both bottom edges, bulging downward.
    if (c.top < p.top) {
        y1 = c.top + 4, y2 = p.top + 4, dir = -1;
    } else {
        y1 = c.top + c.height - 4, y2 = p.top + p.height - 4, dir = 1;
    }
    v.wm->draw_opacity = 64;
    int px = (int)x1, py = (int)y1;
    for (int k = 1; k <= 16; k++) {
        int nx = (int)(x1 + (x2 - x1) * k / 16);
        // The table index is 16 * k, which wraps at 256, so the last point (k = 16) reads index 0;
        // each entry is divided by 8 for the bulge height.
        int ny = (int)(y1 + (y2 - y1) * k / 16 + dir * (msynth_half_sine[(16 * k) & 255] / 8));
        draw_line(px, py, nx, ny, v.wm->color3, v.wm);
        px = nx, py = ny;
    }
}

// Body gradient from the top colour to the bottom colour, one row at a time; the channel
// steps are worked once per box in 16.16 fixed point (a division per row and channel cost
// a third of a full redraw with thousands of boxes).
void draw_body(const box& b, int l, int r, uint32_t top, uint32_t bottom, int alpha, int h, window_manager* wm) {
    // n is the body's row count, at least 1; first and last clip it to window rows 0..h-1. y0 =
    // -10, n = 50, h = 30 gives rows 10..39.
    int y0 = b.top + BOX_EDGE, n = std::max(1, b.height - 2 * BOX_EDGE);
    int first = std::max(0, -y0), last = std::min(n, h - y0);
    if (first >= last) return;
    int64_t at[3], step[3];
    for (int c = 0; c < 3; c++) {
        int64_t t = (top >> (8 * c)) & 255, d = (int64_t)((bottom >> (8 * c)) & 255) - t;
        // Steps are in 16.16 fixed point, and the start adds 0.5 so the shift rounds: top 0,
        // bottom 255, n = 51 gives a step of 5.0, and row k gets 5k.
        step[c] = d * 65536 / n;
        at[c] = t * 65536 + step[c] * first + 32768;
    }
    wm->draw_opacity = (uint8_t)alpha;
    for (int k = first; k < last; k++) {
        uint32_t color = 0;
        for (int c = 0; c < 3; c++) {
            color |= (uint32_t)((at[c] >> 16) & 255) << (8 * c);
            at[c] += step[c];
        }
        // Each row is a 1-pixel strip between the caller's horizontally clipped l and r.
        draw_frect(l, y0 + k, r - l, 1, color, wm);
    }
}

// The icon square of side s at (left + 2, top + 5); 0 when none is drawn.
int draw_icon(const brenix_pattern* p, const box& b, uint32_t color, const view& v) {
    // Returns 0 only for the no-icon flag or a box 10 pixels high or less; otherwise s (height 30
    // gives 20) even when no image is drawn, so the name still starts after the icon space.
    if ((p->flags & BRENIX_PAT_FLAG_NO_ICON) || b.height <= 10) return 0;
    int s = b.height - 10;
    if (p->icon_num < 0 || !v.e->icons) return s;
    // A box narrower than the icon crops the cell instead of squashing it: s = 20, width 14 gives
    // dw = 10 and a source width of 16 * 10 / 20 = 8 pixels, the cell's left half.
    int dw = s >= b.width - 3 ? b.width - 4 : s;
    if (dw <= 0) return s;
    int64_t src = (int64_t)16 << FIX;
    // Icons sit in a grid of 16-pixel cells, 16 per row: column icon_num % 16, row icon_num / 16.
    wm_image_scaled part = {v.e->icons, (p->icon_num % 16) * 16 << FIX, (p->icon_num / 16) * 16 << FIX,
                            (int32_t)(src * dw / s), (int32_t)src, dw, s};
    // The image's colour is set before drawing, so the icon takes the box's ink.
    v.e->icons->color = color;
    draw_image_scaled(b.left + 2, b.top + 5, &part, v.wm);
    return s;
}

// Width of the word starting at t (up to the next space).
int word_width(const char* t, window_manager* wm) {
    // Stops at a space, at the end, or at a byte sequence utf8_to_utf32_char rejects.
    int w = 0;
    while (*t && *t != ' ') {
        uint32_t c;
        int n = utf8_to_utf32_char(t, &c);
        if (n <= 0) break;
        w += char_width(c, wm);
        t += n;
    }
    return w;
}

void draw_name(const char* name, const box& b, int s, uint32_t color, int alpha, window_manager* wm) {
    // Text starts 3 pixels right of the icon square, or 1 pixel in without one; nothing is drawn
    // when not even one line fits.
    int x0 = b.left + (s ? s + 3 : 1), fh = char_height(wm);
    if (x0 - b.left >= b.width || fh >= b.height) return;
    int right = b.left + b.width, bottom = b.top + b.height;
    int x = x0, y = b.top + 5;
    wm->draw_color = color;
    wm->draw_opacity = (uint8_t)alpha;
    bool after_space = false;
    for (const char* t = name; *t;) {
        uint32_t c;
        int n = utf8_to_utf32_char(t, &c);
        if (n <= 0) break;
        // The wrap check runs only at the first character after a space: the word moves to a fresh
        // line when it overflows here, fits the full width, and another line fits below.
        if (after_space && c != ' ') {
            int ww = word_width(t, wm);
            if (x + ww > right && ww <= right - x0 && y + 2 * fh <= bottom) {
                x = x0;
                y += fh;
            }
        }
        after_space = c == ' ';
        int cw = char_width(c, wm);
        // A character that does not fit is skipped but still consumed, so the loop keeps
        // advancing.
        if (x + cw <= right) {
            draw_char(c, x, y, wm);
            x += cw;
        }
        t += n;
        // After the right edge mid-word, t jumps to the next space, whose word may then wrap; with
        // no space left, drawing ends.
        if (x >= right && !after_space) {
            // Nothing more fits on this line unless a later word wraps.
            const char* sp = strchr(t, ' ');
            if (!sp) break;
            t = sp;
        }
    }
}

// alpha applies to the whole box; top and bottom are the gradient ends; ink colours the icon and
// the name.
struct box_look {
    int      alpha;
    uint32_t top, bottom, ink;
};

// The current box dims while blink_phase is 0 (255 to 190); muted boxes, or boxes without solo
// while any solo is set, drop to 63 (47 dimmed).
box_look look_of(int slot, bool current, const view& v) {
    const brenix_pattern* p = v.e->pats[slot];
    uint32_t flags = v.e->pats_info[slot].flags;
    bool dim = current && v.ed->blink_phase == 0;
    int alpha = dim ? 190 : 255;
    if ((flags & BRENIX_PAT_INFO_MUTE) || (v.e->solo && !(flags & BRENIX_PAT_INFO_SOLO))) alpha = dim ? 47 : 63;
    uint32_t bg = rgb(p->bg), fg = rgb(p->fg);
    box_look k;
    k.alpha = alpha;
    // Top is a quarter of color0 and three quarters of the pattern's background; selected boxes
    // end in the selection colour; a clone's ink sits halfway between foreground and background.
    k.top = channel_mix(v.wm->color0, bg, 1, 3, 4);
    k.bottom = (flags & BRENIX_PAT_INFO_SELECTED) ? v.wm->selection_color : bg;
    k.ink = (flags & BRENIX_PAT_INFO_CLONE) ? channel_mix(fg, bg, 1, 1, 2) : fg;
    return k;
}

// draw_patterns starts all four bounds at 0, so the origin always lies inside; far ends are cut to
// INT32_MAX.
void grow_bbox(timeline_editor_data* ed, const brenix_pattern_info& i, const brenix_pattern* p) {
    ed->bbox_min_x = std::min(ed->bbox_min_x, i.x);
    ed->bbox_max_x = (int32_t)std::max<int64_t>(ed->bbox_max_x, std::min<int64_t>((int64_t)i.x + p->lines, INT32_MAX));
    ed->bbox_min_y = std::min(ed->bbox_min_y, i.y);
    ed->bbox_max_y = (int32_t)std::max<int64_t>(ed->bbox_max_y, std::min<int64_t>((int64_t)i.y + p->ysize, INT32_MAX));
}

// Step 7: every box; the current one's rectangle for the corner marks (width 0 = not drawn).
box draw_patterns(const view& v) {
    timeline_editor_data* ed = v.ed;
    brenix_engine* e = v.e;
    // The bounds are reset on each draw and feed timeline_update_scrollbars afterwards.
    ed->bbox_min_x = ed->bbox_max_x = ed->bbox_min_y = ed->bbox_max_y = 0;
    box current = {0, 0, 0, 0};
    for (uint32_t s = 0; s < e->pats_count; s++) {
        const brenix_pattern* p = e->pats[s];
        if (!p) continue;
        const brenix_pattern_info& i = e->pats_info[s];
        // The bounds grow for every pattern, including off-screen ones, before the visibility
        // skip.
        grow_bbox(ed, i, p);
        if ((i.flags & (BRENIX_PAT_INFO_CLONE | BRENIX_PAT_INFO_SELECTED)) ==
            (BRENIX_PAT_INFO_CLONE | BRENIX_PAT_INFO_SELECTED))
            draw_clone_link((int)s, v);
        box b = box_of((int)s, v);
        if (b.left >= v.w || b.left + b.width <= 0 || b.top >= v.h || b.top + b.height <= 0) continue;
        bool cur = (int32_t)s == e->patn;
        // The current pattern's rectangle is kept only when visible, so corner marks and the bar
        // highlight need it on screen.
        if (cur) current = b;
        box_look k = look_of((int)s, cur, v);
        int l = std::max(b.left, 0), r = std::min(b.left + b.width, v.w);
        draw_body(b, l, r, k.top, k.bottom, k.alpha, v.h, v.wm);
        draw_vgradient(l, b.top, r - l, BOX_EDGE, k.top, 0, k.alpha, v.wm);
        draw_vgradient(l, b.top + b.height - 1 - BOX_EDGE, r - l, BOX_EDGE, k.bottom, k.alpha, 0, v.wm);
        // draw_icon does not set the opacity itself, so the box's alpha is set here.
        v.wm->draw_opacity = (uint8_t)k.alpha;
        int icon = draw_icon(p, b, k.ink, v);
        if (p->name && p->name[0]) draw_name(p->name, b, icon, k.ink, k.alpha, v.wm);
    }
    return current;
}

void draw_band(const view& v) {
    timeline_editor_data* ed = v.ed;
    if (!ed->band_w || !ed->band_h) return;
    // band_w and band_h are signed offsets from the press point; a drag up or left is turned into
    // a positive rectangle.
    int x = std::min(ed->press_x, ed->press_x + ed->band_w), y = std::min(ed->press_y, ed->press_y + ed->band_h);
    int w = std::abs(ed->band_w), h = std::abs(ed->band_h);
    v.wm->draw_opacity = 100;
    draw_frect(x, y, w, h, v.wm->selection_color, v.wm);
    v.wm->draw_opacity = 200;
    draw_rect(x, y, w, h, v.wm->selection_color, v.wm);
}

// [SECTION] Time bar

void draw_marks(const view& v, int bar) {
    window_manager* wm = v.wm;
    int fh = char_height(wm);
    // Ticks are 38% of control_size, but leave the status text row plus 2 pixels at the bar's top.
    int len = std::min(wm->control_size * 38 / 100, bar - fh - 2);
    if (len <= 0) return;
    int64_t grd = std::max<int>(1, v.e->tgrd), major = 2 * grd * std::max<int>(1, v.e->tgd2);
    // Dense marks are halved: grd = 4 at zoom 128 spans 4 pixels, and with len 20 (4 <= 10) every
    // second mark is kept.
    int64_t step = ((grd * v.ed->zoom) >> 7) <= len / 2 ? 2 * grd : grd;
    // The second test drops the marks altogether when even bar marks are under a pixel apart.
    if (((step * v.ed->zoom) >> 7) < 1) step = major;  // a mark per pixel or less: bars only
    if (((step * v.ed->zoom) >> 7) < 1) return;
    // Starts at the mark at or left of the first pixel past the corner square; marks inside the
    // square are skipped.
    int64_t u = timeline_snap(v.u(v.ed->corner_size), step);
    for (int n = 0; n < MAX_MARKS; n++, u += step) {
        int x = v.x(u);
        if (x >= v.w) break;
        if (x < v.ed->corner_size) continue;
        // Bar marks get full length at opacity 64; others get half length and only above zoom 64.
        if (u % major == 0) {
            wm->draw_opacity = 64;
            draw_line(x, bar - 1, x, bar - len, wm->color3, wm);
        } else if (v.ed->zoom > 64) {
            wm->draw_opacity = 40;
            draw_line(x, bar - 1, x, bar - len / 2, wm->color3, wm);
        }
    }
}

void format_time(char* out, size_t size, int64_t seconds) {
    if (seconds < 0) seconds = 0;
    // Minutes are capped at 999: 125 seconds prints as "002:05"; negative times print as "000:00".
    snprintf(out, size, "%03d:%02d", (int)std::min<int64_t>(seconds / 60, 999), (int)(seconds % 60));
}

void draw_status(const view& v) {
    window_manager* wm = v.wm;
    brenix_engine* e = v.e;
    brenix_main_data* d = v.ed->main;
    char len[32], play[32], text[160];
    format_time(len, sizeof(len), e->freq > 0 ? e->song_frames / e->freq : 0);
    // The start-to-now difference is narrowed to 32 bits before division by 1000.
    format_time(play, sizeof(play), (int64_t)(int32_t)(e->last_playing_time - e->play_start_time) / 1000);
    // The line number is added only when half the width holds 20 '#' widths; it shows bar_line
    // while a play position is chosen, plus linenum_offset, in hex or decimal.
    if (v.w / 2 >= 20 * char_width('#', wm)) {
        int line = (v.ed->bar_mode == 2 ? v.ed->bar_line : d->audible_line) + d->linenum_offset;
        snprintf(text, sizeof(text), d->linenum_hex ? "%s %s (%s %x)" : "%s %s (%s %d)", len, play,
                 brenix_get_string(6), line);
    } else {
        snprintf(text, sizeof(text), "%s %s", len, play);
    }
    text_at(text, v.ed->corner_size + 1, 2, wm->color2, 255, wm);
}

void draw_time_bar(const view& v, const box& current) {
    window_manager* wm = v.wm;
    timeline_editor_data* ed = v.ed;
    int bar = ed->bar_height;
    uint32_t back = v.ed->window->color;
    wm->draw_opacity = 200;
    // While the bar is resized or a position is chosen, the background mixes in a quarter of
    // color2 instead of an eighth.
    draw_frect(0, 0, v.w, bar, ed->bar_mode ? channel_mix(back, wm->color2, 3, 1, 4) : channel_mix(back, wm->color2, 7, 1, 8), wm);
    // The current pattern's column is shaded across the bar.
    if (current.width > 0) {
        wm->draw_opacity = 20;
        draw_frect(current.left, 0, current.width, bar, wm->color3, wm);
    }
    draw_marks(v, bar);
    wm->draw_opacity = 16;
    draw_frect(0, 0, ed->corner_size, bar, wm->color3, wm);
    wm->draw_opacity = 255;
    draw_updown_arrows(ed->corner_size / 2, bar / 2, wm->color2, wm);
    draw_status(v);
}

void draw_lines(const view& v, int32_t line) {
    window_manager* wm = v.wm;
    brenix_engine* e = v.e;
    // The restart mark is drawn only for a nonzero restart_line, its label ending 2 pixels left of
    // its line.
    if (e->restart_line != 0) {
        char text[64];
        snprintf(text, sizeof(text), "%s:", brenix_get_string(123));
        int x = v.x(e->restart_line);
        text_at(text, x - 2 - string_width(text, wm), 2, wm->color2, 128, wm);
        vline(x, wm->color3, 64, v);
    }
    int x = v.x(line);
    // The play line's x is kept for timeline_frame_redraw, which repaints this column when the
    // line next moves.
    v.ed->play_x = x;
    vline(x, wm->color3, 132, v);
    wm->draw_opacity = 255;
    draw_leftright_arrows(x, (wm->control_size - 1) / 2, wm->color2, wm);
    // While a play position is chosen, its line is drawn at full opacity over the play line.
    if (v.ed->bar_mode == 2) vline(v.x(v.ed->bar_line), wm->color3, 255, v);
}

}  // namespace

void timeline_draw(timeline_editor_data* ed, window_manager* wm) {
    view v = {ed, ed->main->engine, wm, ed->window->xsize, ed->window->ysize};
    // play_line divides by zoom, so a zero or negative zoom is raised first.
    if (ed->zoom <= 0) ed->zoom = 1;
    // play_line runs before any drawing because it can move view_x, which every later conversion
    // reads.
    int32_t line = play_line(v);
    wm->draw_opacity = 255;
    draw_frect(0, 0, v.w, v.h, ed->window->color, wm);
    char title[64];
    snprintf(title, sizeof(title), "%s:", brenix_get_string(115));
    text_at(title, v.x(0) - 2 - string_width(title, wm), v.y(0) + 2, wm->color2, 160, wm);
    draw_grid(v);
    draw_origin_and_cursor(v);
    box current = draw_patterns(v);
    // Corner marks come after all boxes so later boxes cannot cover them; band, time bar and lines
    // follow, each over the previous ones.
    if (current.width > 0) {
        wm->draw_opacity = ed->blink_phase == 0 ? 128 : 255;
        draw_corners(current.left - 1, current.top, current.width + 2, current.height, wm->ppi_2px, wm->ppi_4px,
                     wm->color3, wm);
    }
    draw_band(v);
    draw_time_bar(v, current);
    draw_lines(v, line);
    wm->draw_opacity = 255;
}

// Step 17: set after every draw; a scrollbar is drawn again only when its numbers moved.
void timeline_update_scrollbars(wm_window* timeline_win, window_manager* wm) {
    timeline_data* td = timeline_win ? (timeline_data*)timeline_win->data : nullptr;
    if (!td || !td->editor || !td->editor->data) return;
    timeline_editor_data* ed = (timeline_editor_data*)td->editor->data;
    int zoom = std::max(1, ed->zoom);
    struct axis {
        wm_window* sb;
        int64_t    view, min, max, size;
    };
    const axis axes[] = {{td->hscroll, ed->view_x, ed->bbox_min_x, ed->bbox_max_x, td->editor->xsize},
                         {td->vscroll, ed->view_y, ed->bbox_min_y, ed->bbox_max_y, td->editor->ysize}};
    for (const axis& a : axes) {
        if (!a.sb) continue;
        // Scrollbar values are measured from the bound minimum; the page is the window size in
        // units: 800 pixels at zoom 128 is 800 lines.
        int value = (int)std::clamp<int64_t>(a.view - a.min, 0, INT32_MAX);
        int max = (int)std::clamp<int64_t>(a.max - a.min, 0, INT32_MAX);
        int page = (int)std::clamp<int64_t>(a.size * 128 / zoom, 0, INT32_MAX);
        scrollbar_data* sd = (scrollbar_data*)a.sb->data;
        // Nothing is redrawn when value cut to max, max and page match what the scrollbar holds.
        if (sd && sd->value == std::min(value, max) && sd->max == max && sd->page == page) continue;
        scrollbar_set_parameters(a.sb, value, max, page, 16, wm);
        scrollbar_set_value(a.sb, value, wm);
        draw_window(a.sb, wm);
    }
}

// [SECTION] Frame redraw

void timeline_frame_redraw(timeline_editor_data* ed, bool whole, bool line_moved, bool blink, window_manager* wm) {
    wm_window* pane = ed->main ? ed->main->timeline : nullptr;
    brenix_engine* e = ed->main ? ed->main->engine : nullptr;
    // Returns when the pane, engine or editor window is missing, hidden, or no flag asks for a
    // redraw.
    if (!pane || !e || !ed->window || !is_window_visible(ed->window) || !(whole || line_moved || blink)) return;
    view v = {ed, e, wm, ed->window->xsize, ed->window->ysize};
    // The view and last play_x are saved before play_line, because its follow and centre rules can
    // move the view; any move forces the whole pane.
    int32_t view_x = ed->view_x, old_x = ed->play_x;
    int x = v.x(play_line(v));  // the follow rule may move the view
    if (whole || ed->view_x != view_x) {
        draw_window(pane, wm);
        return;
    }
    pixman_region32_t parts;
    pixman_region32_init(&parts);
    // Rectangles are in screen coordinates, so window offsets are added; empty ones are dropped.
    auto add = [&](int rx, int ry, int rw, int rh) {
        if (rw > 0 && rh > 0)
            pixman_region32_union_rect(&parts, &parts, ed->window->screen_x + rx, ed->window->screen_y + ry,
                                       (unsigned)rw, (unsigned)rh);
    };
    if (line_moved) {
        int arrows = wm->control_size;  // the play line's arrows reach half of it on each side
        // The whole time bar is added because the status text changes with the line.
        add(0, 0, v.w, ed->bar_height);
        add(old_x - arrows, 0, 2 * arrows + 1, v.h);
        add(x - arrows, 0, 2 * arrows + 1, v.h);
    }
    // The blinking box gets a margin of ppi_2px + 2 for its corner marks.
    if (int p = blink ? get_pat_num(ed->main->win) : -1; p >= 0) {
        box b = box_of(p, v);
        int m = wm->ppi_2px + 2;  // the corner marks around it
        add(b.left - m, b.top - m, b.width + 2 * m, b.height + 2 * m);
    }
    // Only the union is repainted; fini then frees the region.
    draw_window_area(ed->window, &parts, wm);
    pixman_region32_fini(&parts);
}
