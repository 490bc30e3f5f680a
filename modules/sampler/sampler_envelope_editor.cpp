// modules/sampler/sampler_envelope_editor.cpp: the "Envelopes" page of the Sampler's editor.
// The left panel edits the instrument's vibrato and fade-out and the chosen envelope's gain
// and velocity influence (single bytes the audio thread reads at its next tick, so no lock);
// the right panel draws the chosen envelope over the others and edits its points. Every
// change of an envelope's points holds the module mutex and rebuilds that envelope's tick
// table before releasing it, so the render never reads a half-changed envelope. No edit makes
// an undo step; each is counted for the session (msynth_count_change).
//
// Graph coordinates: W = the panel's width; zoom 1 shows 512 ticks; x(t) = origin +
// t x W x zoom / 512 with origin = W / 2 - zoom x W x 2 x centre / 1024. A pinch zooms
// without limit, so positions are worked out in 64 bits and clamped only for drawing.
#include "modules/sampler/sampler_envelope_editor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/klist.h"
#include "base/klog.h"
#include "base/kthread.h"
#include "engine/brenix_engine.h"
#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "modules/msynth_submod.h"
#include "modules/sampler/sample_editor.h"
#include "modules/sampler/sampler_window.h"
#include "msynth/msynth.h"
#include "widgets/button.h"
#include "widgets/list.h"
#include "widgets/scrollbar.h"
#include "widgets/widget.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_keymap.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

constexpr int32_t ENV_X_MAX = 0xFFFF;  // points keep 16-bit ticks
constexpr int32_t ENV_Y_MAX = 0x8000;
constexpr int32_t BUTTON_ZOOM_MAX = 16;

// Keymap actions of the application's section 0.
enum : int {
    ACTION_LEFT = 71, ACTION_RIGHT = 72, ACTION_UP = 73, ACTION_DOWN = 74, ACTION_TAB = 79,
    ACTION_INS = 91, ACTION_DEL = 92, ACTION_BACKSPACE = 93,
};

// Maps an envelope index to its caption: indices 0 to 2 have one text each, and 3 to 6 take
// consecutive texts from a short-name block at 236 or a long-name block at 232; for example, index
// 4 in short form gives text 237. Any other index gives nullptr.
const char* envelope_get_name(int index, bool short_name) {
    switch (index) {
    case 0:  return msynth_get_text(43);
    case 1:  return msynth_get_text(48);
    case 2:  return msynth_get_text(205);
    case 3:
    case 4:
    case 5:
    case 6:  return msynth_get_text((uint32_t)(short_name ? 236 : 232) + (uint32_t)(index - 3));
    default: return nullptr;
    }
}

// [SECTION] Shared helpers

static bool has_instrument(const envelope_editor_right_data* r) {
    // All four must hold. Because the module starts at -1 in both panels' create steps, an unbound
    // editor counts as having no instrument, and every edit action checks this first.
    return r->sampler && r->net && r->module > 0 && sampler_get_instrument(r->module, r->net);
}

// Gives nullptr for a missing sampler or an index outside 0..SAMPLER_ENVELOPES-1. Callers pass the
// result to count_of, which treats nullptr as an envelope with no points.
static sampler_envelope* env_of(const envelope_editor_right_data* r, int index) {
    if (!r->sampler || index < 0 || index >= SAMPLER_ENVELOPES) return nullptr;
    return r->sampler->env[index];
}

// The points the envelope really holds (a damaged count is bounded by the chunk's size).
static int32_t count_of(const sampler_envelope* e) { return e ? (int32_t)sampler_env_points_held(e) : 0; }

// Clamps the stored index so that selected[], env[] and the voices' env_pos[] are never indexed
// out of range, even if current holds a stray value.
static int current_index(const envelope_editor_right_data* r) { return std::clamp(r->current, 0, SAMPLER_ENVELOPES - 1); }

static kmutex* module_mutex(const envelope_editor_right_data* r) {
    return r->net && r->module > 0 ? msynth_get_module_mutex((uint32_t)r->module, r->net) : nullptr;
}

// Locks the module mutex, logging format with the error on failure.
static kmutex* lock_module(const envelope_editor_right_data* r, const char* format) {
    // With no mutex, err becomes -1, so the message is logged with -1 and the caller still gets
    // nullptr.
    kmutex* m = module_mutex(r);
    int err = m ? kmutex_lock(m) : -1;
    if (err) {
        klog_printf(format, err);
        return nullptr;
    }
    return m;
}

// After a change of the current envelope: its tick table anew, and the change counted for the
// session (the editor makes no undo step).
static void rebuild_table(envelope_editor_right_data* r) {
    // The mask holds only the current envelope's bit, so the other envelopes' tables are left as
    // they are.
    sampler_make_env_tables(r->sampler, 1u << current_index(r));
    msynth_count_change(r->module, r->net);
}

// The centre tick lands at W / 2. For example, with W 1024, zoom 1 and centre 256, the origin is
// 512 - 512 = 0, tick 0 is at x 0 and tick 512 is at x 1024, so the panel spans ticks 0..512.
static int64_t tick_x(int64_t t, int64_t width, int64_t zoom, int64_t centre) {
    int64_t origin = width / 2 - zoom * width * 2 * centre / 1024;
    return origin + t * width * zoom / 512;
}

static int value_y(int64_t v, int top, int height) {
    // The value runs upwards from the bottom. With top 0 and height 100, value 0x4000 gives y 50
    // and 0x8000 gives y 0.
    int64_t y = top + height - (int64_t)height * v / ENV_Y_MAX;
    // Value 0 would give top + height, one row below the graph, so it is pulled up to the last
    // row. Only the lower edge is clamped, because values are at least 0.
    return (int)std::min<int64_t>(y, top + height - 1);
}

// Pixel coordinates for the drawing calls: far-away points are pulled in, keeping the slope
// visible inside the window.
static int draw_x(int64_t x) { return (int)std::clamp<int64_t>(x, -30000, 30000); }

static void redraw(wm_window* win, window_manager* wm) {
    if (win && wm) draw_window(win, wm);
}

static void redraw_both(envelope_editor_right_data* r, window_manager* wm) {
    redraw(r->window, wm);
    // The left panel is redrawn only while it is attached to a parent window.
    if (r->left && r->left->parent) redraw(r->left, wm);
}

// [SECTION] Point edits (mutex held by the caller where noted)

void envelope_insert_point(envelope_editor_right_data* r, window_manager* wm) {
    // The caller must already hold the module mutex, as right_key and
    // sample_editor_new_point_handler do through lock_module. Here the mutex is only looked up,
    // and it is released at the end.
    kmutex* m = module_mutex(r);
    int cur = current_index(r);
    sampler_envelope* e = env_of(r, cur);
    int32_t count = count_of(e);
    // The new point goes after the selected one. Clamping handles no selection (-1) and stale
    // indices; with no points, min gives -1 and max lifts it to 0.
    int32_t p = std::max(0, std::min(r->selected[cur], count - 1));
    // There is room only if the count still fits the 16-bit points_num, and, when appending after
    // the last point, only if that point is below ENV_X_MAX so that a later tick exists.
    bool room = count < 0xFFFF && (count == 0 || p + 1 < count || sampler_env_points(e)[p].x < ENV_X_MAX);
    if (r->sampler && room) {
        // Grows the envelope's chunk to the header plus 4 bytes per point for count + 1 points. e
        // is taken from this call, so the writes below go to the chunk as it now stands.
        e = (sampler_envelope*)msynth_get_or_new_chunk((uint32_t)r->module, SAMPLER_CHUNK_ENVELOPES + (uint32_t)cur,
                                                     SAMPLER_ENV_HEADER_SIZE + 4 * ((uint64_t)count + 1), nullptr, 0, r->net);
        sampler_refresh_envelopes(r->module, r->net);  // the chunk may have moved
    }
    if (e && room) {
        sampler_env_point* pt = sampler_env_points(e);
        if (count == 0) {
            // The first point of an empty envelope sits at tick 0 with the middle value. p becomes
            // -1 so that the index of the new point below works out to 0.
            pt[0] = {0, 0x4000};
            p = -1;
        } else if (p + 1 < count) {
            // Shifts the points after p up by one to open slot p + 1, then places the new point
            // halfway between its neighbours. For example, points at x 10 and 30 give a new point
            // at x 20.
            memmove(&pt[p + 2], &pt[p + 1], sizeof(*pt) * (size_t)(count - p - 1));
            pt[p + 1] = {(uint16_t)((pt[p].x + pt[p + 2].x) / 2), (uint16_t)((pt[p].y + pt[p + 2].y) / 2)};
        } else {
            // Appends one step past the last point. The step is 64 / zoom ticks and at least 1: 64
            // at zoom 1, 4 at zoom 16, 1 at zoom 128. Because room required the last x to be below
            // ENV_X_MAX, the clamped x still lies after it.
            int32_t x = pt[p].x + std::max(1, 64 / std::max(r->zoom, 1));
            pt[p + 1] = {(uint16_t)std::min(x, ENV_X_MAX), pt[p].y};
        }
        int32_t added = p + 1;
        // The new point becomes the selection.
        r->selected[cur] = added;
        e->points_num = (uint16_t)(count + 1);
        // Sustain and loop indices at or after the inserted slot move up by one, so they keep
        // naming the same points. With no earlier points there is nothing to shift.
        if (count > 0) {
            for (uint16_t* i : {&e->sustain, &e->loop_start, &e->loop_end})
                if (*i >= added) (*i)++;
        }
        // The tick table is rebuilt while the mutex is still held, before the unlock below.
        rebuild_table(r);
    }
    if (m) kmutex_unlock(m);
    redraw(r->window, wm);
}

// Like insertion, this expects the caller to hold the module mutex and releases it at the end.
// Removal needs at least two points, so this function never removes an envelope's last point.
void envelope_remove_point(envelope_editor_right_data* r, window_manager* wm) {
    kmutex* m = module_mutex(r);
    int cur = current_index(r);
    sampler_envelope* e = env_of(r, cur);
    int32_t count = count_of(e), p = r->selected[cur];
    if (e && p >= 0 && count >= 2 && p < count) {
        sampler_env_point* pt = sampler_env_points(e);
        // Closes the gap by moving the later points down one slot.
        memmove(&pt[p], &pt[p + 1], sizeof(*pt) * (size_t)(count - p - 1));
        // When the first point is removed, the new first point is moved to tick 0, which keeps the
        // rule that limit_x enforces for point 0.
        if (p == 0) pt[0].x = 0;
        int32_t n = count - 1;
        e->points_num = (uint16_t)n;
        // Indices above the removed point move down, then every index is clamped to the new last
        // point. For example, with 3 points and sustain 2, removing point 1 gives sustain 1, and
        // removing point 2 gives sustain 1 through the clamp.
        for (uint16_t* i : {&e->sustain, &e->loop_start, &e->loop_end}) {
            if (*i > p) (*i)--;
            if (*i >= n) *i = (uint16_t)(n - 1);
        }
        // Otherwise the selection keeps its index, which now names the point that followed the
        // removed one.
        if (p == count - 1) r->selected[cur] = n - 1;
    }
    // Whenever a sampler is bound, the table is rebuilt and the change counted, even if the checks
    // above removed nothing.
    if (r->sampler) rebuild_table(r);
    if (m) kmutex_unlock(m);
    redraw(r->window, wm);
}

// The x a point may take: the first stays at 0, the others keep strictly between their
// neighbours and within the 16-bit field.
static int32_t limit_x(const sampler_envelope* e, int32_t p, int64_t x) {
    const sampler_env_point* pt = sampler_env_points(e);
    int32_t count = count_of(e);
    // Point 0 always stays at tick 0, whatever x is asked for.
    if (p == 0) return 0;
    x = std::clamp<int64_t>(x, 0, ENV_X_MAX);
    if (p > 0) x = std::max<int64_t>(x, pt[p - 1].x + 1);
    // With neighbours at 100 and 200, a request for 250 gives 199 and a request for 50 gives 101.
    if (p < count - 1) x = std::min<int64_t>(x, pt[p + 1].x - 1);
    return (int32_t)x;
}

// Moves the selected point by (dx, dy) from keys and move buttons.
static void move_point(envelope_editor_right_data* r, int dx, int dy, window_manager* wm) {
    // Unlike the insert and remove functions, this takes and releases the mutex itself. Nothing
    // happens without a valid selection.
    int cur = current_index(r);
    sampler_envelope* e = env_of(r, cur);
    int32_t p = r->selected[cur];
    if (!e || p < 0 || p >= count_of(e)) return;
    kmutex* m = lock_module(r, "changing env. point position (2): mutex lock error %d\n");
    if (!m) return;
    sampler_env_point* pt = &sampler_env_points(e)[p];
    // The x step is a tick from a key or move button and passes through limit_x, so it stops at a
    // neighbour. The y step can be 512 or 128 and is clamped to 0..0x8000.
    pt->x = (uint16_t)limit_x(e, p, (int64_t)pt->x + dx);
    pt->y = (uint16_t)std::clamp<int64_t>((int64_t)pt->y + dy, 0, ENV_Y_MAX);
    rebuild_table(r);
    kmutex_unlock(m);
    redraw(r->window, wm);
}

// [SECTION] Zoom, view and fingers

static void set_zoom(envelope_editor_right_data* r, int32_t zoom, int x, window_manager* wm) {
    // Zooms so that the tick under pixel x stays under it. u is the pixel offset from the middle
    // in units of 512 / W, which at a zoom z is u / z ticks. With W 1024, x 768 and zoom 1 to 2, u
    // is 128 and the centre grows by 128 - 64 = 64.
    int32_t old = std::max(r->zoom, 1);
    // A request for the current zoom changes nothing and skips the redraw.
    if (zoom == old) return;
    int64_t w = std::max<int>(r->window->xsize, 1);
    int64_t u = ((int64_t)x - w / 2) * 512 / w;
    int64_t c = (int64_t)r->centre + u / old - u / zoom;
    r->centre = (int32_t)std::clamp<int64_t>(c, 0, ENV_X_MAX);
    r->zoom = zoom;
    redraw(r->window, wm);
}

static void zoom_in(envelope_editor_right_data* r, int x, window_manager* wm) {
    // Doubles only from zooms up to 15, so starting from the powers of two the wheel stops at 16.
    // A larger zoom reached by pinching is not doubled further.
    if (r->zoom <= BUTTON_ZOOM_MAX - 1) set_zoom(r, r->zoom * 2, x, wm);
}

static void zoom_out(envelope_editor_right_data* r, int x, window_manager* wm) {
    // At zoom 1 there is nothing wider to show, so the view is recentred on tick 256, which is the
    // full 0..512 span.
    if (r->zoom >= 2) set_zoom(r, r->zoom / 2, x, wm);
    else {
        r->centre = 256;
        redraw(r->window, wm);
    }
}

static int64_t isqrt(int64_t v) {
    // The floating-point root can be off by one for large squared distances, so the two loops
    // correct it to the exact floor. For example, 10 gives 3.
    int64_t s = (int64_t)std::sqrt((double)v);
    while (s * s > v) s--;
    while ((s + 1) * (s + 1) <= v) s++;
    return s;
}

// Records the baseline that envelope_editor_gesture measures against: the finger distance (at
// least 1, so the zoom ratio never divides by zero), zoom, centre and midpoint. It is called again
// whenever a finger comes or goes, so each new state continues from the current view.
static void start_pinch(envelope_editor_right_data* r) {
    int64_t dx = r->finger1_x - r->finger0_x, dy = r->finger1_y - r->finger0_y;
    r->gesture_active = 1;
    r->gesture_distance = (int32_t)std::max<int64_t>(1, isqrt(dx * dx + dy * dy));
    r->gesture_zoom = std::max(r->zoom, 1);
    r->gesture_centre = r->centre;
    r->gesture_mid_x = (r->finger0_x + r->finger1_x) / 2;
    r->gesture_mid_y = (r->finger0_y + r->finger1_y) / 2;
}

// Scancode 0 updates finger 0, which is also the mouse; any other value updates finger 1.
// Positions are stored for every event, but the view changes only while a gesture is active.
void envelope_editor_gesture(const wm_event* evt, envelope_editor_right_data* r) {
    wm_window* win = r->window;
    int x = evt->x - win->screen_x, y = evt->y - win->screen_y;
    if (evt->scancode == 0) {
        r->finger0_x = x;
        r->finger0_y = y;
    } else {
        r->finger1_x = x;
        r->finger1_y = y;
    }
    if (!r->gesture_active) return;
    int64_t w = std::max<int>(win->xsize, 1);
    if (r->finger0_down && r->finger1_down) {
        int64_t dx = r->finger1_x - r->finger0_x, dy = r->finger1_y - r->finger0_y;
        int64_t dist = std::max<int64_t>(1, isqrt(dx * dx + dy * dy));
        // The zoom scales with the finger spread. For example, fingers 100 px apart at zoom 2 that
        // spread to 300 px give zoom 6. The result is kept between 1 and INT32_MAX / 4, with no
        // button limit.
        int64_t zoom = std::clamp<int64_t>((int64_t)r->gesture_zoom * dist / std::max(r->gesture_distance, 1), 1, INT32_MAX / 4);
        int64_t mid = ((int64_t)r->finger0_x + r->finger1_x) / 2;
        // a is the midpoint's current offset from the panel middle and h is how far the midpoint
        // has moved since the pinch began, both in units of 512 / W.
        int64_t a = (mid - w / 2) * 512 / w, h = (mid - r->gesture_mid_x) * 512 / w;
        // The tick under the starting midpoint stays under the current midpoint. With no movement
        // and no zoom change, a / gesture_zoom - a / zoom is 0, h is 0, and the centre stays put.
        int64_t c = r->gesture_centre + a / r->gesture_zoom - h / r->gesture_zoom - a / zoom;
        r->zoom = (int32_t)zoom;
        r->centre = (int32_t)std::clamp<int64_t>(c, 0, ENV_X_MAX);
    } else if (r->finger0_down || r->finger1_down) {
        // With one finger the view pans. For example, with W 1024 and zoom 1, a finger moving 100
        // px right moves 50 ticks, so the centre drops by 50.
        int64_t fx = r->finger0_down ? r->finger0_x : r->finger1_x;
        int64_t c = r->gesture_centre - ((fx - r->gesture_mid_x) * 512 / w) / std::max(r->zoom, 1);
        r->centre = (int32_t)std::clamp<int64_t>(c, 0, ENV_X_MAX);
    }
}

// [SECTION] Drawing

int envelope_draw_curve(const sampler_envelope* env, int selected, int top, int height, uint32_t color,
                        int hx, int hy, int zoom, int centre, int width, uint32_t window_color,
                        window_manager* wm) {
    // With hx == -1 this draws. Otherwise it hit-tests (hx, hy) and returns the point index or -1.
    // Drawing and an envelope with no points also return -1.
    int32_t count = count_of(env);
    if (count <= 0) return -1;
    // The hit radius is the control size, or 60% of it unless control_type is 1. The marker
    // half-size is an eighth of the radius when the radius is above 7, and 1 otherwise. For
    // example, size 40 at type 0 gives radius 24 and half-size 3.
    int r = wm->control_size;
    if (wm->control_type != 1) r = r * 6 / 10;
    int hit = std::max(r, 1);
    int dm = r > 7 ? r >> 3 : 1;
    uint32_t marker = widget_mix(color, window_color, 128);
    const sampler_env_point* pt = sampler_env_points(env);
    auto px = [&](int i) { return tick_x(pt[i].x, width, zoom, centre); };
    auto py = [&](int i) { return value_y(pt[i].y, top, height); };
    bool draw = hx == -1;
    if (!draw) {
        // The selected point wins while it is inside the hit square, so a click on overlapping
        // points keeps the current selection instead of jumping to a neighbour.
        if (selected >= 0 && selected < count && std::abs(px(selected) - hx) <= hit && std::abs(py(selected) - hy) <= hit)
            return selected;
        int best = -1;
        int64_t best_d = INT64_MAX;
        // Otherwise the nearest point by squared distance inside the square hit box is chosen. A
        // tie keeps the lower index.
        for (int i = 0; i < count; i++) {
            int64_t dx = px(i) - hx, dy = py(i) - hy;
            if (std::abs(dx) > hit || std::abs(dy) > hit) continue;
            int64_t d = dx * dx + dy * dy;
            if (d < best_d) {
                best_d = d;
                best = i;
            }
        }
        return best;
    }
    uint8_t opacity = wm->draw_opacity;
    // The small marker at tick 0 is drawn at the first point's height, and it is also where the
    // curve's first segment starts.
    int x0 = draw_x(tick_x(0, width, zoom, centre)), y0 = py(0);
    draw_frect(x0 - 1, y0 - 1, 3, 3, marker, wm);
    // The translucent red square around the selected point is drawn only at full opacity. In
    // right_draw that holds only for the current envelope's pass, so faded envelopes show no
    // highlight.
    if (selected >= 0 && selected < count && opacity == 255) {
        wm->draw_opacity = 85;
        draw_frect(draw_x(px(selected)) - hit, py(selected) - hit, 2 * hit, 2 * hit, wm->red, wm);
        wm->draw_opacity = opacity;
    }
    int ch = char_height(wm);
    int px_prev = x0, py_prev = y0;
    for (int i = 0; i < count; i++) {
        int x = draw_x(px(i)), y = py(i);
        // Draws a vertical line through the point, flanked by two lines at a quarter of the
        // current opacity, and then restores the opacity.
        auto mark = [&](uint32_t c) {
            draw_line(x, top, x, top + height - 1, c, wm);
            wm->draw_opacity = (uint8_t)(opacity / 4);
            draw_line(x - 1, top, x - 1, top + height - 1, c, wm);
            draw_line(x + 1, top, x + 1, top + height - 1, c, wm);
            wm->draw_opacity = opacity;
        };
        // Loop marks appear only with the loop flag set. The start gets an L at the top right of
        // its line, and the end gets an L at the bottom left.
        if ((env->flags & SAMPLER_ENV_FLAG_LOOP) && (i == env->loop_start || i == env->loop_end)) {
            mark(wm->red);
            wm->draw_color = wm->red;
            if (i == env->loop_start) draw_string("L", x + 1, top, wm);
            if (i == env->loop_end) draw_string("L", x - string_width("L", wm) - 1, top + height - ch, wm);
        }
        if ((env->flags & SAMPLER_ENV_FLAG_SUSTAIN) && i == env->sustain) {
            mark(0x0000FF);
            wm->draw_color = 0x0000FF;
            draw_string("S", x - string_width("S", wm) - 1, top, wm);
        }
        draw_frect(x - dm, y - dm, 2 * dm + 1, 2 * dm + 1, marker, wm);
        // Segments join clamped positions, so a point far off screen still gives a line with a
        // visible slope inside the window.
        draw_line(px_prev, py_prev, x, y, color, wm);
        if (i == selected) draw_rect(x - dm - 1, y - dm - 1, 2 * dm + 2, 2 * dm + 2, color, wm);
        px_prev = x;
        py_prev = y;
    }
    return -1;
}

static int32_t ticks_per_line(const envelope_editor_right_data* r) {
    // Uses the host's ticks per line, or 6 when there is no host or the value is 0.
    return r->net && r->net->host && r->net->host->tpl ? r->net->host->tpl : 6;
}

// The project's beat in ticks: its lines per beat (the time grid) of ticks_per_line.
static int32_t ticks_per_beat(const envelope_editor_right_data* r) {
    // For example, 6 ticks per line and a grid of 4 give 24 ticks per beat. Without a host, 4
    // lines are used.
    int32_t lines = r->net && r->net->host ? std::max<int32_t>(r->net->host->tgrd, 1) : 4;
    return ticks_per_line(r) * lines;
}

// The first drawing fits the zoom to the longest envelope that is on; an envelope whose
// only point is at tick 0 fits too (e = 0, the closest zoom).
static void fit_view(envelope_editor_right_data* r) {
    // e becomes the last tick of the longest envelope that is on.
    int32_t e = -1;  // none found
    for (int i = 0; i < SAMPLER_ENVELOPES; i++) {
        const sampler_envelope* env = env_of(r, i);
        int32_t n = count_of(env);
        if (env && (env->flags & SAMPLER_ENV_FLAG_ON) && n > 0) e = std::max<int32_t>(e, sampler_env_points(env)[n - 1].x);
    }
    // With no envelope on, the view is fitted to 256 ticks.
    if (e < 0) e = 256;
    int32_t zoom = 1;
    while (zoom < BUTTON_ZOOM_MAX && 512 / (zoom + 1) >= e) zoom++;
    // At zoom 1 the centre is left as it was, which is 256 after creation.
    if (zoom > 1) r->centre = e / 2;
    r->zoom = zoom;
    // Only the first draw fits; after that the user's zoom and position are kept.
    r->fit = 0;
}

// Panning and pitch count from 0x4000. Pitch is shown as y × gain / 256, and the others as a
// fraction of their range times the gain. For example, pitch 0x5000 at gain 100 shows 16.00, and
// volume 0x4000 at gain 50 shows 0.25.
static void value_text(const envelope_editor_right_data* r, const sampler_envelope* e, int p, char* out, size_t size) {
    int cur = current_index(r);
    const sampler_env_point& pt = sampler_env_points(e)[p];
    double k = e->gain / 100.0;
    bool centred = cur == SAMPLER_ENV_PANNING || cur == SAMPLER_ENV_PITCH;
    double y = centred ? (double)pt.y - 0x4000 : pt.y, range = centred ? 16384 : 32768;
    char value[64];
    if (cur == SAMPLER_ENV_PITCH) snprintf(value, sizeof(value), "%.2f", y * k / 256);
    else snprintf(value, sizeof(value), "%.2f", y / range * k);
    int32_t tpl = ticks_per_line(r);
    // The tick is shown as lines and leftover ticks. For example, x 20 at 6 ticks per line gives 3
    // lines and 2 ticks.
    int lines = pt.x / tpl, ticks = pt.x % tpl;
    window_manager* wm = r->window->wm;
    // Small controls get a single line without the point index. Larger ones get the index and a
    // second line for Y.
    if (wm->control_size < 2 * char_height(wm) - wm->ui_space)
        snprintf(out, size, "%s:%d, %s:%d, Y:%s", msynth_get_text(245), lines, msynth_get_text(246), ticks, value);
    else
        snprintf(out, size, "%d, %s:%d, %s:%d\nY:%s", p, msynth_get_text(245), lines, msynth_get_text(246), ticks, value);
}

// Draws faint quarter lines, vertical lines for ticks, lines and beats where they are far enough
// apart, and the middle line. Opacity is set to 255 at the end for the callers.
static void draw_grid(envelope_editor_right_data* r, int64_t end_tick, window_manager* wm) {
    int64_t w = r->window->xsize, zoom = r->zoom, centre = r->centre;
    int top = r->graph_y, h = r->graph_ysize;
    int xe = draw_x(tick_x(end_tick, w, zoom, centre)), x0 = draw_x(tick_x(0, w, zoom, centre));
    wm->draw_opacity = 64;
    draw_line(x0, top + h / 4, xe, top + h / 4, wm->color3, wm);
    draw_line(x0, top + h * 3 / 4, xe, top + h * 3 / 4, wm->color3, wm);
    int64_t tpl = ticks_per_line(r), beat = ticks_per_beat(r);
    int64_t families[3] = {1, tpl, beat};
    for (int f = 0; f < 3; f++) {
        int64_t span = families[f] * w * zoom;
        // A step's pixel spacing is span / 512. A family is drawn only when the spacing is at
        // least 3 px and at least an eighth of the control size. With W 1024 at zoom 1, single
        // ticks (2 px) are skipped, and lines of 6 ticks (12 px) are drawn.
        if (span < 1536 || (span >> 9) < wm->control_size / 8) continue;
        // Only the ticks inside the window: the first is found from the view, not counted up to.
        int64_t first = std::max<int64_t>(0, (centre - 256 / zoom - 1) / families[f]);
        for (int64_t k = first; k * families[f] <= end_tick; k++) {
            int64_t x = tick_x(k * families[f], w, zoom, centre);
            if (x < 0) continue;
            if (x >= w) break;
            // Ticks and lines are faint, and beats alternate between 64 and 32 opacity so that
            // neighbouring beats can be told apart.
            wm->draw_opacity = f < 2 ? 16 : (k & 1) ? 64 : 32;
            draw_line((int)x, top, (int)x, top + h - 1, wm->color3, wm);
        }
    }
    wm->draw_opacity = 128;
    // The middle line marks value 0x4000, the zero of panning and pitch.
    int ym = value_y(0x4000, top, h);
    draw_line(x0, ym, xe, ym, wm->color3, wm);
    wm->draw_opacity = 255;
}

static int right_draw(wm_window* win, envelope_editor_right_data* r, window_manager* wm) {
    r->graph_y = 0;
    // The graph ends where the toolbar's first row begins; that row's y is set by place_toolbar.
    r->graph_ysize = r->on_off_button ? r->on_off_button->y : win->ysize;
    if (r->fit) fit_view(r);
    int cur = current_index(r);
    const sampler_envelope* e = env_of(r, cur);
    int32_t count = count_of(e);
    // The scroll range covers the current envelope's last tick, and at least 512.
    int64_t end_tick = std::max<int64_t>(count > 0 ? sampler_env_points(e)[count - 1].x : 0, 512);
    int64_t w = win->xsize;
    // scale and origin are stored as 32-bit values, clamped, because an unlimited pinch zoom can
    // take the 64-bit results beyond that range.
    r->scale = (int32_t)std::clamp<int64_t>((int64_t)r->zoom * w * 2, 0, INT32_MAX);
    r->origin = (int32_t)std::clamp<int64_t>(tick_x(0, w, r->zoom, r->centre), INT32_MIN, INT32_MAX);
    // The scrollbar's value is the centre tick. Its page is the panel width divided by the zoom,
    // and its step is 32 / zoom, at least 1.
    if (r->scroll)
        scrollbar_set_parameters(r->scroll, r->centre, (int)end_tick, std::max<int>((int)(w / r->zoom), 1),
                                 std::max(32 / r->zoom, 1), wm);
    wbd_lock(win);
    draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
    draw_grid(r, end_tick, wm);
    // The first pass draws the other envelopes faded. The second draws the current one on top at
    // full opacity, which also turns on its selection highlight.
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < SAMPLER_ENVELOPES; i++) {
            if ((i == cur) != (pass == 1)) continue;
            wm->draw_opacity = pass ? 255 : 60;
            envelope_draw_curve(env_of(r, i), r->selected[i], r->graph_y, r->graph_ysize, wm->color3, -1, 0, r->zoom,
                                r->centre, win->xsize, win->color, wm);
        }
    wm->draw_opacity = 255;
    // While a dragged point is outside the graph, a red cover warns that releasing there removes
    // it.
    if (r->delete_zone) {
        wm->draw_opacity = 200;
        draw_frect(0, r->graph_y, win->xsize, r->graph_ysize, wm->red, wm);
        wm->draw_opacity = 255;
    }
    int p = r->selected[cur];
    if (e && p >= 0 && p < count && r->scroll) {
        char text[160];
        value_text(r, e, p, text, sizeof(text));
        wm->draw_color = wm->color2;
        draw_string(text, r->scroll->x + wm->ui_space, r->graph_ysize + r->scroll->ysize + wm->ui_space, wm);
    }
    if (e && (e->flags & SAMPLER_ENV_FLAG_ON)) {
        wm->draw_opacity = 120;
        // For each playing voice up to the clamped polyphony, a line is drawn at that voice's
        // position in the current envelope.
        int n = std::clamp(r->sampler->polyphony, 1, SAMPLER_MAX_VOICES);
        for (int v = 0; v < n; v++) {
            const sampler_voice& voice = r->sampler->voices[v];
            if (!(voice.flags & SAMPLER_VOICE_PLAYING)) continue;
            int x = draw_x(tick_x(voice.env_pos[cur], w, r->zoom, r->centre));
            draw_line(x, r->graph_y, x, r->graph_y + r->graph_ysize - 1, wm->color3, wm);
        }
        wm->draw_opacity = 255;
    } else {
        // When the envelope is off, its text is drawn twice. The shadow one pixel to the right
        // uses whichever of color0 and color3 has the smaller channel sum, and the red text goes
        // on top.
        auto sum = [](uint32_t c) { return ((c >> 16) & 255) + ((c >> 8) & 255) + (c & 255); };
        wm->draw_color = sum(wm->color3) >= sum(wm->color0) ? wm->color0 : wm->color3;
        draw_string(msynth_get_text(247), 1, 0, wm);
        wm->draw_color = wm->red;
        draw_string(msynth_get_text(247), 0, 0, wm);
    }
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

// [SECTION] Right panel: creation and events

// A toolbar button, a control square, showing the icon of the main window's sheet.
static wm_window* tool_button(wm_window* win, const char* name, int icon, wm_action_handler action,
                              envelope_editor_right_data* r, uint16_t flags, window_manager* wm) {
    sample_editor_next_icon(icon, (const msynth_net*)win->host);
    // The flags are set just before new_window so that this button gets no frame, plus any extra
    // flags, such as auto-repeat for zoom and move.
    wm->opt_button_flags = BUTTON_FLAG_NO_FRAME | flags;
    const int s = wm->control_size;
    wm_window* b = new_window(name, 0, 0, s, s, wm->button_color, win, button_handler, wm);
    if (b) set_action_handler(b, action, r, wm);
    return b;
}

// Lays the toolbar out from the panel's height (at creation and when the size changes).
static void place_toolbar(wm_window* win, envelope_editor_right_data* r) {
    window_manager* wm = win->wm;
    int s = wm->control_size, h = win->ysize;
    // The two toolbar rows sit at the bottom of the panel, but never above y 0 and never lower
    // than 20 control sizes. For example, height 300 with size 40 puts the first row at 220.
    int row1 = std::max(0, std::min(h - 2 * s, 20 * s));
    wm_window* const rows[2][4] = {{r->on_off_button, r->add_point_button, r->next_point_button, r->zoom_in_button},
                                   {r->menu_button, r->remove_point_button, r->prev_point_button, r->zoom_out_button}};
    for (int row = 0; row < 2; row++)
        for (int i = 0; i < 4; i++)
            if (rows[row][i]) {
                // The buttons fill columns 0 to 3 of the two rows. The scrollbar takes the rest of
                // the first row, starting at column 4.
                rows[row][i]->x = (int16_t)(i * s);
                rows[row][i]->y = (int16_t)(row1 + row * s);
            }
    if (r->scroll) {
        r->scroll->x = (int16_t)(4 * s);
        r->scroll->y = (int16_t)row1;
        r->scroll->xsize = (int16_t)std::max(1, win->xsize - 4 * s);
    }
    // The move buttons form a 2×2 block at the top right: right and left in the top row, up and
    // down below them, each direction in its own column.
    const int mx[4] = {win->xsize - s, win->xsize - 2 * s, win->xsize - s, win->xsize - 2 * s};
    const int my[4] = {0, 0, s, s};
    for (int i = 0; i < 4; i++)
        if (r->move_buttons[i]) {
            r->move_buttons[i]->x = (int16_t)mx[i];
            r->move_buttons[i]->y = (int16_t)my[i];
        }
}

// Resets the view and state: fit on the first draw, no selection in any envelope, and module -1,
// so has_instrument fails until the panel is bound.
static void right_create(wm_window* win, envelope_editor_right_data* r, window_manager* wm) {
    r->window = win;
    r->fit = 1;
    r->current = 0;
    for (int32_t& s : r->selected) s = -1;
    r->zoom = 1;
    r->centre = 256;
    r->module = -1;
    win->flags |= WIN_FLAG_EVT_AFTER_LAYOUT;  // the toolbar follows the panel's height
    int s = wm->control_size;
    constexpr uint16_t REPEAT = BUTTON_FLAG_AUTOREPEAT;
    r->on_off_button = tool_button(win, "on/off", 16, sample_editor_enable_handler, r, 0, wm);
    r->menu_button = tool_button(win, "Menu", SAMPLE_ICON_MENU, envelope_editor_menu_button_handler, r, 0, wm);
    r->add_point_button = tool_button(win, "p+", 17, sample_editor_new_point_handler, r, 0, wm);
    r->remove_point_button = tool_button(win, "p-", 18, sample_editor_remove_point_handler, r, 0, wm);
    r->next_point_button = tool_button(win, ">", 19, envelope_editor_next_point_handler, r, 0, wm);
    r->prev_point_button = tool_button(win, "<", 20, envelope_editor_prev_point_handler, r, 0, wm);
    r->zoom_in_button = tool_button(win, "+", SAMPLE_ICON_ZOOM_IN, envelope_editor_zoom_in_handler, r, REPEAT, wm);
    r->zoom_out_button = tool_button(win, "-", SAMPLE_ICON_ZOOM_OUT, envelope_editor_zoom_out_handler, r, REPEAT, wm);
    r->scroll = new_window("envelope scroll", 0, 0, s, s, wm->scroll_color, win, scrollbar_handler, wm);
    if (r->scroll) set_action_handler(r->scroll, envelope_editor_scroll_handler, r, wm);
    static constexpr int move_icons[4] = {32, 31, 27, 28};  // right, left, up, down
    for (int i = 0; i < 4; i++) {
        r->move_buttons[i] = tool_button(win, "env point move", move_icons[i], envelope_editor_move_button_handler, r, REPEAT, wm);
        // The move buttons start hidden. A left click below the toolbar's first row toggles them
        // when the button is released.
        if (r->move_buttons[i]) set_window_hidden(r->move_buttons[i]);
    }
    place_toolbar(win, r);
}

// The key's action in the application's section 0; with Shift, keys other than insert and
// delete are looked up again without it.
static int key_action(const wm_event* evt, window_manager* wm) {
    if (!wm->keymap) return -1;
    int a = keymap_get_action(wm->keymap, 0, evt->key, evt->flags & 0x1F, 0, 0, wm);
    // Insert, delete and backspace keep their Shift meaning. Other keys fall back to their plain
    // action, so in right_key Shift only changes the size of a step.
    if ((evt->flags & WM_EVT_FLAG_SHIFT) && (a < ACTION_INS || a > ACTION_BACKSPACE))
        a = keymap_get_action(wm->keymap, 0, evt->key, evt->flags & 0x1E, 0, 0, wm);
    return a;
}

static int right_key(const wm_event* evt, wm_window* win, envelope_editor_right_data* r, window_manager* wm) {
    if (!win->visible) return 0;
    bool shift = evt->flags & WM_EVT_FLAG_SHIFT;
    int cur = current_index(r);
    switch (key_action(evt, wm)) {
    case ACTION_INS:
        // lock_module takes the mutex here, and envelope_insert_point releases it. Without an
        // instrument, the key is still consumed.
        if (has_instrument(r) && lock_module(r, "sample_editor_new_point_handler: mutex lock error %d\n"))
            envelope_insert_point(r, wm);
        return 1;
    case ACTION_DEL:
    case ACTION_BACKSPACE:
        // As with insertion, the lock taken here is released inside envelope_remove_point.
        if (has_instrument(r) && lock_module(r, "sample_editor_remove_point_handler: mutex lock error %d\n"))
            envelope_remove_point(r, wm);
        return 1;
    // Left and right move the selected point by one tick. Up and down change its value by 512, or
    // by 128 with Shift.
    case ACTION_LEFT:  move_point(r, -1, 0, wm); return 1;
    case ACTION_RIGHT: move_point(r, 1, 0, wm); return 1;
    case ACTION_UP:    move_point(r, 0, shift ? 128 : 512, wm); return 1;
    case ACTION_DOWN:  move_point(r, 0, shift ? -128 : -512, wm); return 1;
    case ACTION_TAB:
        if (has_instrument(r)) {
            int32_t n = count_of(env_of(r, cur));
            // Tab steps forward and Shift+Tab back, clamped to the existing points. From no
            // selection (-1), Tab goes to 0.
            r->selected[cur] = std::clamp(r->selected[cur] + (shift ? -1 : 1), 0, std::max(n - 1, 0));
            redraw(win, wm);
        }
        return 1;
    default: return 0;
    }
}

static int right_press(const wm_event* evt, wm_window* win, envelope_editor_right_data* r, window_manager* wm) {
    int x = evt->x - win->screen_x, y = evt->y - win->screen_y;
    int s = wm->control_size;
    switch (evt->key) {
    case MOUSE_BUTTON_SCROLLUP:
        if (has_instrument(r)) zoom_in(r, x, wm);
        break;
    case MOUSE_BUTTON_SCROLLDOWN:
        if (has_instrument(r)) zoom_out(r, x, wm);
        break;
    case MOUSE_BUTTON_MIDDLE:
        r->press_x = x;
        r->press_y = y;
        r->press_centre = r->centre;
        r->drag = 2;
        break;
    case MOUSE_BUTTON_LEFT: {
        // A left click below the graph plus one control size only arms drag 3, which toggles the
        // move buttons on release.
        if (y > r->graph_ysize + s) {
            r->drag = 3;
            break;
        }
        r->press_x = x;
        r->press_y = y;
        r->press_centre = r->centre;
        r->finger0_down = 1;
        r->finger0_x = x;
        r->finger0_y = y;
        // If a touch finger is already down, this click is the second finger and starts a pinch.
        if (r->finger1_down) start_pinch(r);
        int cur = current_index(r);
        const sampler_envelope* e = env_of(r, cur);
        // Hit-tests the current envelope at the click.
        int p = envelope_draw_curve(e, r->selected[cur], r->graph_y, r->graph_ysize, 0, x, y, r->zoom, r->centre,
                                    win->xsize, win->color, wm);
        if (p >= 0) {
            r->selected[cur] = p;
            r->drag = 1;
            // The point's starting position is kept, and each move adds the total pointer offset
            // to it, so rounding does not build up over a drag.
            r->drag_point_x = sampler_env_points(e)[p].x;
            r->drag_point_y = sampler_env_points(e)[p].y;
        } else {
            // A miss arms panning.
            r->drag = 2;
        }
        break;
    }
    case MOUSE_BUTTON_RIGHT: {
        uint16_t id = win->id;
        // The menu can close the editor. The saved id tells whether this window still exists
        // before it is redrawn.
        envelope_editor_menu(evt->x, evt->y, r, wm);
        if (!is_same_window(win, id)) return 1;
        break;
    }
    default: break;
    }
    redraw(win, wm);
    return 1;
}

static int right_move(const wm_event* evt, wm_window* win, envelope_editor_right_data* r, window_manager* wm) {
    // Finger positions are updated first. An active pinch or one-finger pan takes over the move.
    envelope_editor_gesture(evt, r);
    if (r->gesture_active) {
        redraw(win, wm);
        return 1;
    }
    int x = evt->x - win->screen_x, y = evt->y - win->screen_y;
    int64_t w = std::max<int>(win->xsize, 1);
    int s = wm->control_size;
    int cur = current_index(r);
    sampler_envelope* e = env_of(r, cur);
    int32_t p = r->selected[cur];
    if (r->drag == 1 && (evt->key & MOUSE_BUTTON_LEFT) && e && p >= 0 && p < count_of(e)) {
        // The point enters the delete zone when the pointer is more than two control sizes above
        // or below the graph.
        r->delete_zone = (y < -2 * s || y > r->graph_ysize + 2 * s) ? 1 : 0;
        // Pixels become ticks by × 512 / W / zoom. For example, with W 1024 at zoom 2, a 100 px
        // drag moves 50 / 2 = 25 ticks. limit_x keeps the point between its neighbours.
        int64_t nx = limit_x(e, p, r->drag_point_x + (((int64_t)x - r->press_x) * 512 / w) / std::max(r->zoom, 1));
        // The graph height spans the whole range 0..0x8000, and up is higher.
        int64_t ny = r->drag_point_y - ((int64_t)y - r->press_y) * ENV_Y_MAX / std::max(r->graph_ysize, 1);
        ny = std::clamp<int64_t>(ny, 0, ENV_Y_MAX);
        // Without Shift the value snaps down to a multiple of 512, so 0x41F3 becomes 0x4000.
        if (!(evt->flags & WM_EVT_FLAG_SHIFT)) ny &= ~(int64_t)511;
        kmutex* m = lock_module(r, "changing env. point position: mutex lock error %d\n");
        // If the lock fails, the point is left unchanged.
        if (!m) return 0;
        sampler_env_point* pt = &sampler_env_points(e)[p];
        pt->x = (uint16_t)nx;
        pt->y = (uint16_t)ny;
        rebuild_table(r);
        kmutex_unlock(m);
        redraw(win, wm);
    } else if (r->drag == 2 && (evt->key & (MOUSE_BUTTON_LEFT | MOUSE_BUTTON_MIDDLE))) {
        // Pans from the centre at the press by the pointer's offset in ticks.
        int64_t c = r->press_centre - (((int64_t)x - r->press_x) * 512 / w) / std::max(r->zoom, 1);
        r->centre = (int32_t)std::clamp<int64_t>(c, 0, ENV_X_MAX);
        redraw(win, wm);
    }
    return 1;
}

static int right_release(wm_window* win, envelope_editor_right_data* r, window_manager* wm) {
    // A button release counts as finger 0 lifting. If finger 1 remains, a new one-finger baseline
    // starts from it.
    r->finger0_down = 0;
    if (r->gesture_active) {
        if (r->finger1_down) start_pinch(r);  // one finger stays: the view follows it
        else r->gesture_active = 0;
    }
    if (!r->drag) return 1;
    // Dropping a point in the delete zone removes it. The lock taken here is released by
    // envelope_remove_point.
    if (r->delete_zone && has_instrument(r) && lock_module(r, "sample_editor_remove_point_handler: mutex lock error %d\n"))
        envelope_remove_point(r, wm);
    // Drag 3 toggles all four move buttons together, shown or hidden according to the first one.
    // The regions are then recomputed because the visible windows changed.
    if (r->drag == 3) {
        bool shown = r->move_buttons[0] && !(r->move_buttons[0]->flags & WIN_FLAG_HIDDEN);
        for (wm_window* b : r->move_buttons)
            if (b) {
                if (shown) set_window_hidden(b);
                else clear_window_hidden(b);
            }
        recalc_regions(wm);
    }
    r->drag = 0;
    r->delete_zone = 0;
    redraw(win, wm);
    return 1;
}

static int right_touch(const wm_event* evt, wm_window* win, envelope_editor_right_data* r, window_manager* wm) {
    // Only touch scancodes 0 and 1 are tracked. Others are consumed and ignored.
    if (evt->scancode > 1) return 1;
    switch (evt->type) {
    case WM_EVT_TOUCH_BEGIN:
        // Touch begin and touch end set and clear finger 1, while finger 0 is set and cleared by
        // right_press and right_release. Two fingers down start a pinch.
        r->finger1_down = 1;
        r->finger1_x = evt->x - win->screen_x;
        r->finger1_y = evt->y - win->screen_y;
        if (r->finger0_down) start_pinch(r);
        break;
    case WM_EVT_TOUCH_END:
        r->finger1_down = 0;
        if (r->gesture_active) {
            // When a finger lifts and the other remains, the gesture continues as a pan from a
            // fresh baseline.
            if (r->finger0_down) start_pinch(r);
            else r->gesture_active = 0;
        }
        break;
    default:
        envelope_editor_gesture(evt, r);
        redraw(win, wm);
        break;
    }
    return 1;
}

int envelope_editor_right_handler(wm_event* evt, window_manager* wm) {
    wm_window* win = evt->window;
    // The size is asked for before the data exists, so it is answered before win->data is read.
    if (evt->type == WM_EVT_GET_DATA_SIZE) return sizeof(envelope_editor_right_data);
    envelope_editor_right_data* r = (envelope_editor_right_data*)win->data;
    if (!r) return widget_no_data(evt, wm);
    switch (evt->type) {
    case WM_EVT_AFTER_CREATE: right_create(win, r, wm); return 1;
    case WM_EVT_AFTER_LAYOUT:
    case WM_EVT_BEFORE_SHOW:  place_toolbar(win, r); return 0;
    case WM_EVT_DRAW:         return right_draw(win, r, wm);
    case WM_EVT_MOUSE_DOWN:   return right_press(evt, win, r, wm);
    case WM_EVT_MOUSE_MOVE:   return right_move(evt, win, r, wm);
    case WM_EVT_MOUSE_UP:     return right_release(win, r, wm);
    case WM_EVT_UNFOCUS:
        // Losing focus drops all finger, gesture and drag state, so no drag or pinch continues on
        // later events.
        r->finger0_down = r->finger1_down = r->gesture_active = 0;
        r->drag = 0;
        r->delete_zone = 0;
        return 0;
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE:   return right_touch(evt, win, r, wm);
    case WM_EVT_KEY_DOWN:     return right_key(evt, win, r, wm);
    default:                  return 0;
    }
}

// [SECTION] Right panel: toolbar actions and menu

int sample_editor_enable_handler(void* user_data, wm_window*, window_manager* wm) {
    // The on flag is toggled under the module lock.
    envelope_editor_right_data* r = (envelope_editor_right_data*)user_data;
    kmutex* m = lock_module(r, "sample_editor_enable_handler: mutex lock error %d\n");
    if (!m) return 0;
    sampler_envelope* e = env_of(r, current_index(r));
    if (has_instrument(r) && e) {
        e->flags ^= SAMPLER_ENV_FLAG_ON;
        sampler_refresh_envelopes(r->module, r->net);  // env_substep_shift and effctl_env_on
        msynth_count_change(r->module, r->net);
    }
    kmutex_unlock(m);
    redraw(r->window, wm);
    return 0;
}

int envelope_editor_menu_button_handler(void* user_data, wm_window* win, window_manager* wm) {
    envelope_editor_right_data* r = (envelope_editor_right_data*)user_data;
    wm_window* panel = r->window;
    uint16_t id = panel->id;
    // The menu opens at the button's screen position. The panel is redrawn only if it still exists
    // afterwards.
    envelope_editor_menu(win->screen_x, win->screen_y, r, wm);
    if (is_same_window(panel, id)) redraw(panel, wm);
    return 0;
}

int sample_editor_new_point_handler(void* user_data, wm_window*, window_manager* wm) {
    envelope_editor_right_data* r = (envelope_editor_right_data*)user_data;
    // Locks here; envelope_insert_point releases the mutex.
    if (has_instrument(r) && lock_module(r, "sample_editor_new_point_handler: mutex lock error %d\n"))
        envelope_insert_point(r, wm);
    return 0;
}

int sample_editor_remove_point_handler(void* user_data, wm_window*, window_manager* wm) {
    envelope_editor_right_data* r = (envelope_editor_right_data*)user_data;
    // Locks here; envelope_remove_point releases the mutex.
    if (has_instrument(r) && lock_module(r, "sample_editor_remove_point_handler: mutex lock error %d\n"))
        envelope_remove_point(r, wm);
    return 0;
}

static int step_selection(envelope_editor_right_data* r, int step, window_manager* wm) {
    if (!has_instrument(r)) return 0;
    int cur = current_index(r);
    int32_t n = count_of(env_of(r, cur));
    // Clamped to the existing points, so Prev from no selection (-1) lands on 0, the same as Next.
    r->selected[cur] = std::clamp(r->selected[cur] + step, 0, std::max(n - 1, 0));
    redraw(r->window, wm);
    return 0;
}

int envelope_editor_next_point_handler(void* user_data, wm_window*, window_manager* wm) {
    return step_selection((envelope_editor_right_data*)user_data, 1, wm);
}

int envelope_editor_prev_point_handler(void* user_data, wm_window*, window_manager* wm) {
    return step_selection((envelope_editor_right_data*)user_data, -1, wm);
}

int envelope_editor_zoom_in_handler(void* user_data, wm_window*, window_manager* wm) {
    envelope_editor_right_data* r = (envelope_editor_right_data*)user_data;
    if (!has_instrument(r)) return 0;
    if (r->zoom <= BUTTON_ZOOM_MAX - 1) r->zoom *= 2;  // around the middle: the centre stays
    redraw(r->window, wm);
    return 0;
}

int envelope_editor_zoom_out_handler(void* user_data, wm_window*, window_manager* wm) {
    envelope_editor_right_data* r = (envelope_editor_right_data*)user_data;
    if (!has_instrument(r)) return 0;
    if (r->zoom >= 2) r->zoom /= 2;
    else r->centre = 256;
    redraw(r->window, wm);
    return 0;
}

int envelope_editor_scroll_handler(void* user_data, wm_window* win, window_manager* wm) {
    envelope_editor_right_data* r = (envelope_editor_right_data*)user_data;
    // The scrollbar's value is the centre tick, kept within the 16-bit tick range.
    r->centre = std::clamp(scrollbar_get_value(win), 0, ENV_X_MAX);
    redraw(r->window, wm);
    return 0;
}

int envelope_editor_move_button_handler(void* user_data, wm_window* win, window_manager* wm) {
    envelope_editor_right_data* r = (envelope_editor_right_data*)user_data;
    // The rows follow the order of move_buttons: right, left, up, down. Each moves by one tick or
    // by 128 in value.
    static constexpr int moves[4][2] = {{1, 0}, {-1, 0}, {0, 128}, {0, -128}};
    for (int i = 0; i < 4; i++)
        if (r->move_buttons[i] == win) move_point(r, moves[i][0], moves[i][1], wm);
    return 0;
}

void envelope_editor_menu(int x, int y, envelope_editor_right_data* r, window_manager*) {
    if (!has_instrument(r)) return;
    int cur = current_index(r);
    const sampler_envelope* e = env_of(r, cur);
    if (!e) return;
    int32_t p = r->selected[cur];
    bool point = p >= 0 && p < count_of(e);
    wm_window* win = r->window;
    opt_menu* menu = opt_menu_new(win);
    // The three point commands (sustain, loop start, loop end) are offered only when a point is
    // selected. The loop and sustain toggles follow them.
    if (point)
        for (uint32_t t : {242u, 243u, 244u}) opt_menu_add_command(menu, msynth_get_text(t));
    opt_menu_add_text_item(menu, 253, (e->flags & SAMPLER_ENV_FLAG_LOOP) != 0);
    opt_menu_add_text_item(menu, 54, (e->flags & SAMPLER_ENV_FLAG_SUSTAIN) != 0);
    char title[128];
    snprintf(title, sizeof(title), "%s: %s", msynth_get_text(258), envelope_get_name(cur, false));
    uint16_t id = win->id;
    int chosen = opt_menu_show_at(menu, title, x, y);
    opt_menu_remove(menu);
    if (!is_same_window(win, id) || chosen < 0) return;  // the editor went while the menu was open
    kmutex* m = lock_module(r, "envelope_editor_menu: mutex lock error %d\n");
    if (!m) return;
    sampler_envelope* env = env_of(r, cur);  // the chunk may have moved meanwhile
    // Without the point commands the menu starts at the loop toggle, so the choice is shifted by 3
    // to match the case numbers.
    if (env && !point) chosen += 3;
    if (env) {
        switch (chosen) {
        case 0: env->sustain = (uint16_t)p; break;
        case 1: env->loop_start = (uint16_t)p; break;
        case 2: env->loop_end = (uint16_t)p; break;
        case 3: env->flags ^= SAMPLER_ENV_FLAG_LOOP; break;
        case 4: env->flags ^= SAMPLER_ENV_FLAG_SUSTAIN; break;
        default: break;
        }
        // Keeps loop_start at or before loop_end. For example, setting the end at 2 while the
        // start is 5 leaves start 2 and end 5.
        if (env->loop_end < env->loop_start) std::swap(env->loop_end, env->loop_start);
        msynth_count_change(r->module, r->net);
    }
    kmutex_unlock(m);
}

// [SECTION] Left panel

static envelope_editor_right_data* right_of(const envelope_editor_left_data* l) {
    // Only a window run by the right panel's handler has data of the right type. Otherwise nullptr
    // is returned, and callers fall back to envelope 0.
    return l->right && l->right->data && l->right->handler == envelope_editor_right_handler
               ? (envelope_editor_right_data*)l->right->data
               : nullptr;
}

static wm_window* slider(wm_window* win, int y, int h, int x, const char* caption, int max, int normal,
                         envelope_editor_left_data* l, window_manager* wm) {
    // Sets the expanded flag before the window is created so that this scrollbar is made with it.
    wm->opt_scrollbar_flags |= SCROLLBAR_FLAG_EXPANDED;
    wm_window* s = new_window("ctl", x, y, 1, h, wm->scroll_color, win, scrollbar_handler, wm);
    if (!s) return nullptr;
    set_window_controller(s, 2, wm, WCTL_PERCENT, 100, WCTL_END);
    scrollbar_set_name(s, caption, wm);
    // The range is 0..max in steps of 1. Every slider reports to envelope_editor_ctl_handler,
    // which tells them apart by window.
    scrollbar_set_parameters(s, 0, max, 1, 1, wm);
    scrollbar_set_normal_value(s, normal, wm);
    set_action_handler(s, envelope_editor_ctl_handler, l, wm);
    return s;
}

static void left_create(wm_window* win, envelope_editor_left_data* l, window_manager* wm) {
    l->window = win;
    l->module = -1;
    int c = wm->slider_ysize, g = wm->ui_space, L = wm->list_item_ysize, s = wm->control_size;
    wm_window** sliders[5] = {&l->vibrato_type_slider, &l->vibrato_attack_slider, &l->vibrato_depth_slider,
                              &l->vibrato_rate_slider, &l->fadeout_slider};
    // Each row holds a caption text, a maximum and a normal value for the type, attack, depth,
    // rate and fade-out sliders.
    static constexpr int rows[5][3] = {{226, 2, 2}, {228, 255, 255}, {229, 255, 255}, {230, 63, 63}, {231, 8192, 8192}};
    for (int i = 0; i < 5; i++) {
        *sliders[i] = slider(win, i * (c + g), c, 0, msynth_get_text((uint32_t)rows[i][0]), rows[i][1], rows[i][2], l, wm);
        // The type slider shows named values, taken from text 227 and separated by ';'.
        if (i == 0 && *sliders[i]) scrollbar_set_values(*sliders[i], msynth_get_text(227), ';');
    }
    // The list starts below the five sliders and the one text line that left_draw writes under
    // them.
    int y0 = 5 * c + 5 * g + char_height(wm) + g;
    int v = s;
    // The list is as wide as the widest short name plus a gap, and at least one control size.
    for (int i = 0; i < SAMPLER_ENVELOPES; i++) v = std::max(v, font_string_width(envelope_get_name(i, true), win->font, wm) + g);
    wm->opt_list_flags |= 2;
    l->env_list = new_window("envelopes", 0, y0, v, 7 * L, wm->list_background, win, list_handler, wm);
    if (l->env_list) {
        set_window_controller(l->env_list, 3, wm, WCTL_PERCENT, 100, WCTL_END);
        list_set_flags(l->env_list, LIST_FLAG_NO_ESCAPE | LIST_FLAG_NO_ENTER | LIST_FLAG_NO_BACK);
        for (int i = 0; i < SAMPLER_ENVELOPES; i++) klist_add_item(envelope_get_name(i, true), 0, list_get_items(l->env_list));
        list_select_item(l->env_list, 0, false);
        set_action_handler(l->env_list, envelope_editor_list_handler, l, wm);
    }
    char caption[128];
    snprintf(caption, sizeof(caption), "%s (%%)", msynth_get_text(77));
    // The gain and velocity sliders sit to the right of the list and run from 0 to 100 percent.
    l->gain_slider = slider(win, y0, c, v + g, caption, 100, 100, l, wm);
    snprintf(caption, sizeof(caption), "%s (%%)", msynth_get_text(78));
    l->velocity_slider = slider(win, y0 + c + g, c, v + g, caption, 100, 100, l, wm);
    // The Sampler binds the slot to its effect container when it binds the window.
    l->effect_slot = new_window(msynth_get_text(240), v + g, y0 + 2 * (c + g), 1, 3 * c + 2 * g, win->color, win,
                                win->host, msynth_submod_handler, wm);
    if (l->effect_slot) {
        set_window_controller(l->effect_slot, 2, wm, WCTL_PERCENT, 100, WCTL_END);
        set_action_handler(l->effect_slot, envelope_editor_effect_slot_handler, l, wm);
        set_window_hidden(l->effect_slot);
    }
    // The panel needs the taller of the slider column and the seven-row list below y0.
    l->needed_ysize = y0 + std::max(5 * c + 5 * g, 7 * L);
}

static int left_draw(wm_window* win, envelope_editor_left_data* l, window_manager* wm) {
    // Each draw copies the instrument's values into the sliders, so changes made elsewhere appear
    // here.
    if (const sampler_instrument* ins = l->sampler && l->net ? sampler_get_instrument(l->module, l->net) : nullptr) {
        const int values[5] = {ins->vibrato_type, ins->vibrato_sweep, ins->vibrato_depth, ins->vibrato_rate, ins->volume_fadeout};
        wm_window* sliders[5] = {l->vibrato_type_slider, l->vibrato_attack_slider, l->vibrato_depth_slider,
                                 l->vibrato_rate_slider, l->fadeout_slider};
        for (int i = 0; i < 5; i++)
            if (sliders[i]) scrollbar_set_value(sliders[i], values[i], wm);
    }
    envelope_editor_right_data* r = right_of(l);
    int cur = r ? current_index(r) : 0;
    // Gain and velocity follow the envelope chosen on the right, or envelope 0 when there is no
    // right panel.
    if (const sampler_envelope* e = l->sampler ? l->sampler->env[cur] : nullptr) {
        if (l->gain_slider) scrollbar_set_value(l->gain_slider, e->gain, wm);
        if (l->velocity_slider) scrollbar_set_value(l->velocity_slider, e->velocity_influence, wm);
    }
    if (win->parent && win->parent->handler == sampler_editor_layout_handler)
        sampler_editor_update_divider_range(wm, (sampler_editor_layout_data*)win->parent->data);
    if (l->effect_slot) {
        // The regions are recomputed only when the show or hide call reports a change.
        int changed = cur >= SAMPLER_ENV_EFFCTL1 ? clear_window_hidden(l->effect_slot) : set_window_hidden(l->effect_slot);
        if (changed) recalc_regions(wm);
    }
    wbd_lock(win);
    draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
    char text[64];
    snprintf(text, sizeof(text), "%s:", msynth_get_text(259));
    wm->draw_color = wm->color2;
    int y = l->fadeout_slider ? l->fadeout_slider->y + l->fadeout_slider->ysize + wm->ui_space : 0;
    draw_string(text, 0, y, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

int envelope_editor_left_handler(wm_event* evt, window_manager* wm) {
    wm_window* win = evt->window;
    if (evt->type == WM_EVT_GET_DATA_SIZE) return sizeof(envelope_editor_left_data);
    envelope_editor_left_data* l = (envelope_editor_left_data*)win->data;
    if (!l) return widget_no_data(evt, wm);
    switch (evt->type) {
    case WM_EVT_AFTER_CREATE: left_create(win, l, wm); return 1;
    case WM_EVT_DRAW:         return left_draw(win, l, wm);
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    // Touch events are consumed so they go no further.
    case WM_EVT_TOUCH_MOVE:   return 1;
    default:                  return 0;
    }
}

int envelope_editor_ctl_handler(void* user_data, wm_window* win, window_manager*) {
    envelope_editor_left_data* l = (envelope_editor_left_data*)user_data;
    // The value is written straight into the instrument or envelope without the module lock, as
    // single fields the audio thread reads at its next tick.
    int v = scrollbar_get_value(win);
    sampler_instrument* ins = l->sampler && l->net ? sampler_get_instrument(l->module, l->net) : nullptr;
    if (!ins) return 0;
    if (win == l->vibrato_type_slider) ins->vibrato_type = (uint8_t)v;
    else if (win == l->vibrato_attack_slider) ins->vibrato_sweep = (uint8_t)v;
    else if (win == l->vibrato_depth_slider) ins->vibrato_depth = (uint8_t)v;
    else if (win == l->vibrato_rate_slider) ins->vibrato_rate = (uint8_t)v;
    else if (win == l->fadeout_slider) ins->volume_fadeout = (uint16_t)v;
    else {
        // Gain and velocity apply to the envelope the right panel shows.
        envelope_editor_right_data* r = right_of(l);
        sampler_envelope* e = l->sampler->env[r ? current_index(r) : 0];
        if (!e) return 0;
        if (win == l->gain_slider) e->gain = (uint8_t)v;
        else if (win == l->velocity_slider) e->velocity_influence = (uint8_t)v;
    }
    // Only handled controls reach this count: a missing instrument or envelope returns first.
    msynth_count_change(l->module, l->net);
    return 0;
}

int envelope_editor_list_handler(void* user_data, wm_window* win, window_manager* wm) {
    envelope_editor_left_data* l = (envelope_editor_left_data*)user_data;
    int i = list_get_selected(win);
    // Only the seven envelope rows are accepted.
    if (i < 0 || i > 6) return 0;
    envelope_editor_right_data* r = right_of(l);
    if (!r) return 0;
    // The slot and its slider act on the controller this envelope drives.
    const sampler_envelope* e = i >= SAMPLER_ENV_EFFCTL1 && l->sampler ? l->sampler->env[i] : nullptr;
    // For an effect controller envelope, the slot is switched to the controller it drives. The
    // regions are recomputed when that call reports a change.
    if (e && l->effect_slot && msynth_submod_set_ctl(l->effect_slot, e->ctl) > 0) recalc_regions(wm);
    r->current = i;
    // Both panels are redrawn: the right one for the new curve, and the left one for its gain,
    // velocity and slot visibility.
    redraw_both(r, wm);
    return 0;
}

int envelope_editor_effect_slot_handler(void* user_data, wm_window* win, window_manager*) {
    // Bit 1: the sub-modules were replaced or another controller was chosen.
    if (!(win->action_result & 2)) return 0;
    envelope_editor_left_data* l = (envelope_editor_left_data*)user_data;
    envelope_editor_right_data* r = right_of(l);
    int cur = r ? current_index(r) : 0;
    // Only effect controller envelopes store a controller.
    sampler_envelope* e = l->sampler && cur >= SAMPLER_ENV_EFFCTL1 ? l->sampler->env[cur] : nullptr;
    int32_t ctl = msynth_submod_get_ctl(win);
    // A negative controller leaves the stored one unchanged.
    if (e && ctl >= 0) {
        e->ctl = (uint8_t)ctl;
        msynth_count_change(l->module, l->net);
    }
    return 0;
}
