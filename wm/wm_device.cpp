// wm/wm_device.cpp: the SDL device: the program's window, shown from the framebuffer by
// pushing only what changed since the last present, SDL input turned into queued wm_events,
// and the frame-period bookkeeping both devices share. Windowless device:
// wm_device_empty.cpp; the three framebuffer drawing slots: wm_framebuffer.cpp.
//
//   wm_init -> wm_device_use_sdl -> device_start (window, its surface or else a renderer with
//              a texture, framebuffer)
//   every loop turn: device_event_pump (SDL events -> queue; waits up to one frame when
//                    idle; raises frame_tick) ... device_redraw_framebuffer (present)
//   wm_deinit -> device_end
//
// Present: the drawing slots add what they write to `changed`; the present copies those
// rectangles of the framebuffer into the window's surface (through the angle and zoom) and
// has SDL push just them to the display. Without a GPU this is the cheap way: a renderer
// would compose and send the whole window every time. A platform without window surfaces
// gets the renderer: the changed rectangles go into the texture, the whole texture is shown.
//
// Everything here runs on the main thread; queued events go through events_mutex.
#include "wm/wm_device.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/ktime.h"
#include "wm/wm_event.h"
#include "wm/wm_framebuffer.h"
#include "wm/wm_layout.h"
#include "wm/sdl_loader.h"
#include "wm/wm_window.h"

// SDL's entry points, set when the device first opens the library; every call below runs
// after that.
static const sdl_library* sdl = nullptr;

// [SECTION] Device tables

static void no_draw_line(int, int, int, int, uint32_t, window_manager*) {}
static void no_draw_frect(int, int, int, int, uint32_t, window_manager*) {}
static void no_draw_image(int, int, int, int, int, int, wm_image*, window_manager*) {}
static void no_screen_lock(wm_window*, window_manager*) {}
static void no_vsync(int, window_manager*) {}

// The drawing slots draw only with WM_FLAG_FRAMEBUFFER.
void wm_device_use_sdl(window_manager* wm) {
    bool fb = (wm->flags & WM_FLAG_FRAMEBUFFER) != 0;
    wm->device = {device_event_pump,
                  device_start,
                  device_end,
                  fb ? device_draw_line : no_draw_line,
                  fb ? device_draw_frect : no_draw_frect,
                  fb ? device_draw_image : no_draw_image,
                  device_screen_lock,
                  device_screen_unlock,
                  no_vsync,
                  device_redraw_framebuffer};
}

void wm_device_use_empty(window_manager* wm) {
    wm->device = {empty_device_event_pump, empty_device_start, empty_device_end, no_draw_line,
                  no_draw_frect, no_draw_image, no_screen_lock, no_screen_lock, no_vsync,
                  empty_device_redraw_framebuffer};
}

// [SECTION] Frames

void wm_frame_timing_start(window_manager* wm) {
    wm->frame_length = 1000 / wm->max_fps;
    wm->frame_period = (uint32_t)(1000 / wm->max_fps);
    // One period back, so the first pump raises a tick on any reading of the clock.
    wm->last_frame_time = ktime_get_ms() - wm->frame_period;
}

int wm_frame_wait_ms(window_manager* wm) {
    int32_t since = (int32_t)(ktime_get_ms() - wm->last_frame_time);
    if (since < 0) return 0;  // a reading before the last tick: the check below resynchronises
    int32_t left = (int32_t)wm->frame_period - since;
    if (left < 0) left = 0;
    return left < wm->frame_length ? left : wm->frame_length;
}

void wm_frame_tick_check(window_manager* wm) {
    uint32_t now = ktime_get_ms();
    int32_t  since = (int32_t)(now - wm->last_frame_time);
    // Signed difference on the wrapping clock; a negative one can only be a stale reading
    // and must not stall the ticks for half the clock's range.
    if (since >= (int32_t)wm->frame_period || since < 0) {
        wm->frame_tick = 1;
        wm->last_frame_time = now;
    }
}

// [SECTION] Geometry

void wm_device_to_screen(int* x, int* y, window_manager* wm) {
    int w = wm->real_window_xsize, h = wm->real_window_ysize;
    int sx = *x, sy = *y;
    switch (wm->screen_angle) {
    case 1: sx = h - 1 - *y; sy = *x; break;
    case 2: sx = w - 1 - *x; sy = h - 1 - *y; break;
    case 3: sx = *y; sy = w - 1 - *x; break;
    default: break;
    }
    if (wm->screen_zoom > 0) {
        sx /= wm->screen_zoom;
        sy /= wm->screen_zoom;
    }
    *x = sx;
    *y = sy;
}

int screen_zoom_convert(int size, int to_real, window_manager* wm) {
    if (wm->screen_zoom == 0) return size;
    return (to_real & 0xFF) ? size * wm->screen_zoom : size / wm->screen_zoom;
}

// Screen size from the real window size: divided by the zoom, swapped for odd angles,
// never below one pixel.
static void set_screen_size(int w, int h, window_manager* wm) {
    if (wm->screen_zoom > 1) {
        w /= wm->screen_zoom;
        h /= wm->screen_zoom;
    }
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    wm->screen_xsize = (wm->screen_angle & 1) ? h : w;
    wm->screen_ysize = (wm->screen_angle & 1) ? w : h;
}

// The framebuffer has the device's orientation: the screen size swapped back.
static void set_fb_size(window_manager* wm) {
    wm->fb_xsize = (wm->screen_angle & 1) ? wm->screen_ysize : wm->screen_xsize;
    wm->fb_ysize = (wm->screen_angle & 1) ? wm->screen_xsize : wm->screen_ysize;
}

// Grows the framebuffer to fb_xsize x fb_ysize pixels; false when memory runs out.
static bool fit_framebuffer(window_manager* wm) {
    uint64_t bytes = (uint64_t)wm->fb_xsize * (uint64_t)wm->fb_ysize * 4;
    if (wm->framebuffer && kmem_get_size(wm->framebuffer) >= bytes) return true;
    uint32_t* fb = (uint32_t*)kmem_new(bytes, "framebuffer");
    if (!fb) return false;
    memset(fb, 0, bytes);
    kmem_free(wm->framebuffer);
    wm->framebuffer = fb;
    return true;
}

static SDL_Texture* new_texture(wm_sdl_device* d, window_manager* wm) {
    SDL_Texture* t = sdl->SDL_CreateTexture(d->renderer, d->pixel_format, SDL_TEXTUREACCESS_STREAMING,
                                       wm->fb_xsize, wm->fb_ysize);
    if (!t) {
        klog_printf("SDL: can't create a texture: %s\n", sdl->SDL_GetError());
        return nullptr;
    }
    sdl->SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
    return t;
}

// [SECTION] Start and end

// A window size from the profile, or the application's when the profile's is unusable.
static int window_size(const char* key, int def) {
    if (def < 1) def = key[0] == 'w' ? 800 : 600;
    int v = kprofile_get_int_value(key, def, nullptr);
    if (v < 1) v = def;
    return v > WM_MAX_WINDOW_SIZE ? WM_MAX_WINDOW_SIZE : v;
}

static uint32_t window_flags(window_manager* wm) {
    uint32_t f = 0;
    if (wm->flags & WM_FLAG_SCALABLE) f |= SDL_WINDOW_RESIZABLE;
    if (wm->flags & WM_FLAG_NOBORDER) f |= SDL_WINDOW_BORDERLESS;
    if (wm->flags & WM_FLAG_FULLSCREEN) {
        f = SDL_WINDOW_FULLSCREEN_DESKTOP;
        if (kprofile_get_int_value("change_video_mode", -1, nullptr) != -1) {
            klog_printf("SDL: video mode will be changed...\n");
            f = SDL_WINDOW_FULLSCREEN;
        }
    }
    if (wm->flags & WM_FLAG_MAXIMIZED) f |= SDL_WINDOW_MAXIMIZED;
    return f;
}

// SDL falls back to its offscreen or dummy driver when no display answers; then there is
// no window for the user, so only a driver asked for by name may be one of those.
static bool video_driver_usable() {
    const char* drv = sdl->SDL_GetCurrentVideoDriver();
    if (!drv) return false;
    if (strcmp(drv, "offscreen") != 0 && strcmp(drv, "dummy") != 0) return true;
    const char* asked = sdl->SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (!asked) asked = sdl->SDL_getenv("SDL_VIDEODRIVER");
    if (asked && strstr(asked, drv)) return true;
    klog_printf("SDL: no display (only the %s video driver answered)\n", drv);
    return false;
}

// Whether any display could answer SDL: an X11 or Wayland session named in the environment,
// Wayland's default socket, a DRM device for the console, or a video driver asked for by
// name. Without any, SDL would only find its offscreen driver, refused below anyway, after
// the loader mapped its fifty libraries.
static bool display_possible() {
    for (const char* var : {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"}) {
        const char* v = getenv(var);
        if (v && v[0]) return true;
    }
    struct stat st;
    char        socket[4096];
    const char* run = getenv("XDG_RUNTIME_DIR");
    int         n = run && run[0] ? snprintf(socket, sizeof(socket), "%s/wayland-0", run) : -1;
    if (n > 0 && (size_t)n < sizeof(socket) && stat(socket, &st) == 0) return true;
    return stat("/dev/dri", &st) == 0;
}

static int open_video(wm_sdl_device* d) {
    if (!display_possible()) {
        klog_printf("SDL: no display (no X11 or Wayland session, no DRM device)\n");
        return 1;
    }
    if (!(sdl = sdl_loader_load())) return 1;
    sdl_loader_init_x11_threads();
    if (!sdl_initialized) {
        sdl->SDL_Init(0);
        sdl_initialized = 1;
    }
    if (sdl->SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        klog_printf("Can't initialize SDL video subsystem: %s\n", sdl->SDL_GetError());
        return 1;
    }
    if (!video_driver_usable()) {
        sdl->SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return 1;
    }
    SDL_version v;
    sdl->SDL_GetVersion(&v);
    d->normalized_fingers = ((v.major << 16) | (v.minor << 8) | v.patch) > 131078 ? 1 : 0;
    return 0;
}

// The window's surface when it is plain 32-bit RGB (the framebuffer's own layout); null
// otherwise. SDL may make it through a GPU texture unless told not to: that would show the
// whole window again on every push.
static SDL_Surface* window_surface(SDL_Window* win) {
    sdl->SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Surface* s = sdl->SDL_GetWindowSurface(win);
    if (!s) return nullptr;
    uint32_t f = s->format->format;
    return f == SDL_PIXELFORMAT_RGB888 || f == SDL_PIXELFORMAT_ARGB8888 ? s : nullptr;
}

static int open_renderer(wm_sdl_device* d) {
    uint32_t rflags = 0;
    if (kprofile_get_int_value("softrender", -1, nullptr) != -1) rflags = SDL_RENDERER_SOFTWARE;
    d->renderer = sdl->SDL_CreateRenderer(d->sdl_window, -1, rflags);
    if (!d->renderer) {
        klog_printf("SDL: can't create a renderer: %s\n", sdl->SDL_GetError());
        return 1;
    }
    return 0;
}

static int open_window(wm_sdl_device* d, window_manager* wm) {
    d->sdl_window = sdl->SDL_CreateWindow(d->title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                     d->xsize, d->ysize, window_flags(wm));
    if (!d->sdl_window) {
        klog_printf("SDL: can't create a window: %s\n", sdl->SDL_GetError());
        return 1;
    }
    sdl->SDL_GetWindowSize(d->sdl_window, &d->xsize, &d->ysize);
    if (kprofile_get_int_value("softrender", -1, nullptr) != -1) klog_printf("SDL: softrender enabled\n");
    d->surface = window_surface(d->sdl_window);
    if (!d->surface && open_renderer(d) != 0) return 1;
    if (kprofile_get_int_value("nocursor", -1, nullptr) != -1) sdl->SDL_ShowCursor(SDL_DISABLE);
    return 0;
}

static void set_ppi(window_manager* wm) {
    if (wm->screen_ppi != 0) return;
    wm->screen_ppi = 110;
    float ddpi = 0;
    if (sdl->SDL_GetDisplayDPI(0, &ddpi, nullptr, nullptr) == 0 && ddpi > wm->screen_ppi)
        wm->screen_ppi = (int)ddpi;
}

static void close_device(wm_sdl_device* d) {
    if (d->texture) sdl->SDL_DestroyTexture(d->texture);
    if (d->renderer) sdl->SDL_DestroyRenderer(d->renderer);
    if (d->sdl_window) sdl->SDL_DestroyWindow(d->sdl_window);  // frees its surface too
    pixman_region32_fini(&d->changed);
    pixman_region32_fini(&d->shown);
    kmem_free(d);
}

// Everything on the screen is to be pushed again (a new or uncovered window).
static void change_all(wm_sdl_device* d, window_manager* wm) {
    pixman_box32_t all = {0, 0, wm->screen_xsize, wm->screen_ysize};
    pixman_region32_reset(&d->changed, &all);
}

int device_start(const char* title, int xsize, int ysize, window_manager* wm) {
    wm_sdl_device* d = (wm_sdl_device*)kmem_new(sizeof(wm_sdl_device), "device_start");
    if (!d) return 1;
    kmem_zero(d);
    pixman_region32_init(&d->changed);
    pixman_region32_init(&d->shown);
    d->mouse_x = d->mouse_y = -1;
    wm_frame_timing_start(wm);
    d->xsize = window_size("width", xsize);
    d->ysize = window_size("height", ysize);
    d->title = title;
    d->flags = wm->flags;
    d->pixel_format = SDL_PIXELFORMAT_ARGB8888;
    if (open_video(d) != 0) {
        close_device(d);
        return 1;
    }
    if (open_window(d, wm) != 0) goto fail;
    if (d->xsize < 1) d->xsize = 1;
    if (d->ysize < 1) d->ysize = 1;
    wm->real_window_xsize = d->xsize;
    wm->real_window_ysize = d->ysize;
    set_ppi(wm);
    wm_update_font_zoom(wm);
    set_screen_size(d->xsize, d->ysize, wm);
    set_fb_size(wm);
    if (!d->surface && !(d->texture = new_texture(d, wm))) goto fail;
    if (!fit_framebuffer(wm)) goto fail;
    wm->device_data = d;
    change_all(d, wm);
    return 0;
fail:
    close_device(d);
    wm->device_data = nullptr;
    return 1;
}

void device_end(window_manager* wm) {
    klog_printf("SDL: video deinit...\n");
    wm_sdl_device* d = (wm_sdl_device*)wm->device_data;
    if (d && d->sdl_window && !(wm->flags & WM_FLAG_FULLSCREEN)) {
        if (sdl->SDL_GetWindowFlags(d->sdl_window) & SDL_WINDOW_MAXIMIZED)
            wm->flags |= WM_FLAG_MAXIMIZED;
        else
            wm->flags &= ~WM_FLAG_MAXIMIZED;
    }
    kmem_free(wm->framebuffer);
    wm->framebuffer = nullptr;
    if (d) close_device(d);
    wm->device_data = nullptr;
}

// [SECTION] Screen lock and present

void device_screen_lock(wm_window*, window_manager* wm) {
    if (wm->screen_lock_count == 0) {
        int w = wm->fb_xsize;
        switch (wm->screen_angle) {
        case 1:
            wm->fb_pixel_step = -w;
            wm->fb_line_step = 1;
            wm->fb_start = w * (wm->screen_xsize - 1);
            break;
        case 2:
            wm->fb_pixel_step = -1;
            wm->fb_line_step = -w;
            wm->fb_start = w * (wm->screen_ysize - 1) + wm->screen_xsize - 1;
            break;
        case 3:
            wm->fb_pixel_step = w;
            wm->fb_line_step = -1;
            wm->fb_start = wm->screen_ysize - 1;
            break;
        default:
            wm->fb_pixel_step = 1;
            wm->fb_line_step = w;
            wm->fb_start = 0;
            break;
        }
    }
    wm->screen_lock_count++;
    wm->screen_locked = 1;
}

void device_screen_unlock(wm_window*, window_manager* wm) {
    if (wm->screen_lock_count > 0) wm->screen_lock_count--;
    wm->screen_locked = wm->screen_lock_count > 0 ? 1 : 0;
}

// Regions with more rectangles than this become their bounding box: adding to a region
// costs its size, and thousands of small pieces would cost more than pushing a few more pixels.
constexpr int CHANGED_RECTS_MAX = 64;

void wm_device_changed(int x, int y, int xsize, int ysize, window_manager* wm) {
    wm_sdl_device* d = (wm_sdl_device*)wm->device_data;
    if (!d || xsize <= 0 || ysize <= 0) return;
    pixman_region32_union_rect(&d->changed, &d->changed, x, y, (unsigned)xsize, (unsigned)ysize);
    if (pixman_region32_n_rects(&d->changed) > CHANGED_RECTS_MAX) {
        pixman_box32_t box = *pixman_region32_extents(&d->changed);
        pixman_region32_reset(&d->changed, &box);
    }
}

// A screen rectangle as the framebuffer rectangle (the device's orientation) it covers.
static SDL_Rect fb_rect(const pixman_box32_t& b, const window_manager* wm) {
    int x1 = b.x1, y1 = b.y1, x2 = b.x2, y2 = b.y2, sw = wm->screen_xsize, sh = wm->screen_ysize;
    switch (wm->screen_angle) {
    case 1: return SDL_Rect{y1, sw - x2, y2 - y1, x2 - x1};
    case 2: return SDL_Rect{sw - x2, sh - y2, x2 - x1, y2 - y1};
    case 3: return SDL_Rect{sh - y2, x1, y2 - y1, x2 - x1};
    default: return SDL_Rect{x1, y1, x2 - x1, y2 - y1};
    }
}

// Copies framebuffer rectangle r into the surface, each pixel as zoom x zoom pixels; r is
// cut to both. Returns the surface rectangle written (empty when nothing was).
static SDL_Rect copy_to_surface(SDL_Rect r, SDL_Surface* s, const window_manager* wm) {
    int z = std::max(1, wm->screen_zoom);
    r.w = std::min(r.x + r.w, std::min(wm->fb_xsize, s->w / z)) - r.x;
    r.h = std::min(r.y + r.h, std::min(wm->fb_ysize, s->h / z)) - r.y;
    if (r.x < 0 || r.y < 0 || r.w <= 0 || r.h <= 0) return SDL_Rect{0, 0, 0, 0};
    for (int row = 0; row < r.h; row++) {
        const uint32_t* src = wm->framebuffer + (size_t)(r.y + row) * wm->fb_xsize + r.x;
        uint32_t*       dst = (uint32_t*)((uint8_t*)s->pixels + (size_t)(r.y + row) * z * s->pitch) + (size_t)r.x * z;
        if (z == 1) {
            std::copy_n(src, r.w, dst);
            continue;
        }
        for (int c = 0; c < r.w; c++) std::fill_n(dst + c * z, z, src[c]);
        for (int k = 1; k < z; k++) std::copy_n(dst, (size_t)r.w * z, (uint32_t*)((uint8_t*)dst + (size_t)k * s->pitch));
    }
    return SDL_Rect{r.x * z, r.y * z, r.w * z, r.h * z};
}

// boxes: at most CHANGED_RECTS_MAX (wm_device_changed keeps the region so).
static void push_surface(wm_sdl_device* d, const pixman_box32_t* boxes, int n, window_manager* wm) {
    SDL_Rect rects[CHANGED_RECTS_MAX];
    if (n > CHANGED_RECTS_MAX) {
        boxes = pixman_region32_extents(&d->changed);
        n = 1;
    }
    bool lock = SDL_MUSTLOCK(d->surface);
    if (lock) sdl->SDL_LockSurface(d->surface);
    int k = 0;
    for (int i = 0; i < n; i++) {
        SDL_Rect r = copy_to_surface(fb_rect(boxes[i], wm), d->surface, wm);
        if (r.w > 0) rects[k++] = r;
    }
    if (lock) sdl->SDL_UnlockSurface(d->surface);
    if (k > 0) sdl->SDL_UpdateWindowSurfaceRects(d->sdl_window, rects, k);
}

static void push_texture(wm_sdl_device* d, const pixman_box32_t* boxes, int n, window_manager* wm) {
    for (int i = 0; i < n; i++) {
        SDL_Rect r = fb_rect(boxes[i], wm);
        r.w = std::min(r.x + r.w, wm->fb_xsize) - r.x;
        r.h = std::min(r.y + r.h, wm->fb_ysize) - r.y;
        if (r.x < 0 || r.y < 0 || r.w <= 0 || r.h <= 0) continue;
        sdl->SDL_UpdateTexture(d->texture, &r, wm->framebuffer + (size_t)r.y * wm->fb_xsize + r.x, wm->fb_xsize * 4);
    }
    sdl->SDL_RenderCopy(d->renderer, d->texture, nullptr, nullptr);
    sdl->SDL_RenderPresent(d->renderer);
}

void device_redraw_framebuffer(window_manager* wm) {
    if (wm->screen_changed == 0) return;
    wm_sdl_device* d = (wm_sdl_device*)wm->device_data;
    if (wm->flags & WM_FLAG_FRAMEBUFFER) {
        if (wm->screen_locked) {
            klog_printf("Can't redraw the framebuffer: screen locked!\n");
            return;
        }
        if (d && wm->framebuffer) {
            pixman_region32_intersect_rect(&d->changed, &d->changed, 0, 0, (unsigned)std::max(wm->screen_xsize, 0),
                                           (unsigned)std::max(wm->screen_ysize, 0));
            int n = 0;
            const pixman_box32_t* boxes = pixman_region32_rectangles(&d->changed, &n);
            if (n > 0 && (d->surface || d->texture)) {
                if (d->surface) push_surface(d, boxes, n, wm);
                else push_texture(d, boxes, n, wm);
                d->last_present_time = (int32_t)ktime_get_ticks();
                d->presents++;
                pixman_region32_copy(&d->shown, &d->changed);
            }
            pixman_region32_clear(&d->changed);
        }
    }
    wm->screen_changed = 0;
}

// [SECTION] Input

// The key code of an SDL key, or -1 for no event; modifier keys update key_modifiers.
static int map_key(SDL_Keycode sym, bool down, window_manager* wm) {
    int mod = 0, key;
    switch (sym) {
    case SDLK_DELETE:   return KEY_DELETE;
    case SDLK_CAPSLOCK: return KEY_CAPS;
    case SDLK_INSERT:   return KEY_INSERT;
    case SDLK_HOME:     return KEY_HOME;
    case SDLK_PAGEUP:   return KEY_PAGEUP;
    case SDLK_END:      return KEY_END;
    case SDLK_PAGEDOWN: return KEY_PAGEDOWN;
    case SDLK_RIGHT:    return KEY_RIGHT;
    case SDLK_LEFT:     return KEY_LEFT;
    case SDLK_DOWN:     return KEY_DOWN;
    case SDLK_UP:       return KEY_UP;
    case SDLK_KP_ENTER: return KEY_ENTER;
    case SDLK_KP_0:     return '0';
    case SDLK_LCTRL: case SDLK_RCTRL:   key = KEY_CTRL; mod = WM_EVT_FLAG_CTRL; break;
    case SDLK_LSHIFT: case SDLK_RSHIFT: key = KEY_SHIFT; mod = WM_EVT_FLAG_SHIFT; break;
    case SDLK_LALT: case SDLK_RALT:     key = KEY_ALT; mod = WM_EVT_FLAG_ALT; break;
    case SDLK_MODE:                     key = -1; mod = WM_EVT_FLAG_MODE; break;
    default:
        if (sym >= SDLK_F1 && sym <= SDLK_F12) return KEY_F1 + (sym - SDLK_F1);
        if (sym >= SDLK_KP_1 && sym <= SDLK_KP_9) return '1' + (sym - SDLK_KP_1);
        if (sym == 0) return -1;
        if (sym < 256) return (sym >= 'A' && sym <= 'Z') ? sym + 32 : sym;
        return (uint16_t)(sym + 162);
    }
    if (down)
        wm->key_modifiers |= mod;
    else
        wm->key_modifiers &= ~mod;
    return key;
}

static void queue_input(uint16_t type, int x, int y, int key, int scancode, window_manager* wm) {
    wm_event e = {type, (uint16_t)wm->key_modifiers, ktime_get_ticks(), (int16_t)x, (int16_t)y,
                  (uint16_t)key, (uint16_t)scancode, 1024, nullptr};
    wm_queue_event(&e, wm);
}

static void on_key(const SDL_KeyboardEvent& k, window_manager* wm) {
    bool down = k.type == SDL_KEYDOWN;
    int key = map_key(k.keysym.sym, down, wm);
    if (key < 0) return;
    queue_input(down ? WM_EVT_KEY_DOWN : WM_EVT_KEY_UP, 0, 0, key, k.keysym.scancode, wm);
}

static void on_resize(int w, int h, window_manager* wm) {
    wm_sdl_device* d = (wm_sdl_device*)wm->device_data;
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    wm->real_window_xsize = w;
    wm->real_window_ysize = h;
    set_screen_size(w, h, wm);
    set_fb_size(wm);
    if (d && d->surface) {
        // SDL makes the surface anew at the new size; the old one is gone.
        d->surface = window_surface(d->sdl_window);
        if (!d->surface) {
            klog_printf("SDL: no window surface at %d x %d: %s\n", w, h, sdl->SDL_GetError());
            open_renderer(d);
        }
    }
    if (d && d->renderer) {
        if (d->texture) sdl->SDL_DestroyTexture(d->texture);
        d->texture = new_texture(d, wm);
    }
    if (!fit_framebuffer(wm)) {
        // Keep drawing inside the old buffer: the picture is cut, never written past its end.
        klog_printf("SDL: no memory for a framebuffer of %d x %d\n", wm->fb_xsize, wm->fb_ysize);
        if (d && d->texture) sdl->SDL_DestroyTexture(d->texture);
        if (d) d->texture = nullptr;
        wm->fb_xsize = wm->fb_ysize = 0;
    }
    if (d) change_all(d, wm);
    wm_window* root = wm->root;
    if (root) {
        bool cut = false;
        if (root->x + root->xsize > wm->screen_xsize) {
            root->xsize = (int16_t)(wm->screen_xsize - root->x);
            cut = true;
        }
        if (root->y + root->ysize > wm->screen_ysize) {
            root->ysize = (int16_t)(wm->screen_ysize - root->y);
            cut = true;
        }
        if (cut) recalc_regions(wm);
    }
    send_simple_event(root, WM_EVT_SCREEN_RESIZE, wm);
}

// The display lost the window's pixels (the framebuffer still holds them): all is pushed
// again, and the root is asked to draw, once for all the window's show and expose events of
// one pump (SDL sends both when the window appears).
static void answer_expose(window_manager* wm) {
    wm_sdl_device* d = (wm_sdl_device*)wm->device_data;
    if (d && d->exposed) return;
    if (d) {
        d->exposed = 1;
        change_all(d, wm);
    }
    send_simple_event(wm->root, WM_EVT_DRAW, wm);
}

static void on_window_event(const SDL_WindowEvent& w, window_manager* wm) {
    switch (w.event) {
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_EXPOSED:      answer_expose(wm); break;
    case SDL_WINDOWEVENT_SIZE_CHANGED: on_resize(w.data1, w.data2, wm); break;
    default:                           break;
    }
}

static void on_finger(const SDL_TouchFingerEvent& f, window_manager* wm) {
    wm_sdl_device* d = (wm_sdl_device*)wm->device_data;
    int x, y;
    if (d && d->normalized_fingers) {
        x = (int)(f.x * (float)wm->real_window_xsize);
        y = (int)(f.y * (float)wm->real_window_ysize);
    } else {
        x = (int)f.x;
        y = (int)f.y;
    }
    int kind = f.type == SDL_FINGERDOWN ? 0 : (f.type == SDL_FINGERMOTION ? 1 : 2);
    collect_touch_event(kind, 2, wm->key_modifiers, x, y, (int)(1024 * f.pressure),
                        (uint64_t)(f.touchId + f.fingerId), wm);
    flush_touch_events(wm);
}

// A mouse event in screen pixels, its place kept for the wheel.
static void queue_mouse(uint16_t type, int x, int y, int key, window_manager* wm) {
    wm_device_to_screen(&x, &y, wm);
    if (wm_sdl_device* d = (wm_sdl_device*)wm->device_data) d->mouse_x = x, d->mouse_y = y;
    queue_input(type, x, y, key, 0, wm);
}

// The wheel turns where the mouse was: the dispatcher's pointer lags behind the moves still
// in the queue, and a turn right after a move would land on the window the pointer left.
static void queue_wheel(const SDL_MouseWheelEvent& w, window_manager* wm) {
    int amount = w.direction == SDL_MOUSEWHEEL_FLIPPED ? -w.y : w.y;
    if (amount == 0) return;  // a sideways tilt is no vertical turn
    wm_sdl_device* d = (wm_sdl_device*)wm->device_data;
    bool seen = d && d->mouse_x >= 0;  // before the first mouse event, the pointer as handled
    queue_input(WM_EVT_MOUSE_DOWN, seen ? d->mouse_x : wm->pointer_x, seen ? d->mouse_y : wm->pointer_y,
                amount > 0 ? MOUSE_BUTTON_SCROLLUP : MOUSE_BUTTON_SCROLLDOWN, 0, wm);
}

static void handle_event(const SDL_Event& e, window_manager* wm) {
    switch (e.type) {
    case SDL_QUIT: send_simple_event(nullptr, WM_EVT_QUIT, wm); break;
    case SDL_WINDOWEVENT: on_window_event(e.window, wm); break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: on_key(e.key, wm); break;
    case SDL_MOUSEMOTION:
        if (e.motion.which == SDL_TOUCH_MOUSEID) break;  // the finger events drive the pointer
        queue_mouse(WM_EVT_MOUSE_MOVE, e.motion.x, e.motion.y, e.motion.state & 7, wm);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button < 1 || e.button.button > 3) break;
        static constexpr int buttons[4] = {0, MOUSE_BUTTON_LEFT, MOUSE_BUTTON_MIDDLE, MOUSE_BUTTON_RIGHT};
        queue_mouse(e.type == SDL_MOUSEBUTTONDOWN ? WM_EVT_MOUSE_DOWN : WM_EVT_MOUSE_UP, e.button.x, e.button.y,
                    buttons[e.button.button], wm);
        break;
    }
    case SDL_MOUSEWHEEL: queue_wheel(e.wheel, wm); break;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: on_finger(e.tfinger, wm); break;
    default: break;
    }
}

void device_event_pump(window_manager* wm) {
    SDL_Event e;
    bool took = false;
    if (wm_sdl_device* d = (wm_sdl_device*)wm->device_data) d->exposed = 0;
    while (sdl->SDL_PollEvent(&e)) {
        handle_event(e, wm);
        took = true;
    }
    // Idle: wait for input, at most until the next frame tick is due (not when leaving).
    if (!took && wm_queue_empty(wm) && !wm_exit_requested(wm)) {
        int ms = wm_frame_wait_ms(wm);
        if (ms > 0 && sdl->SDL_WaitEventTimeout(&e, ms)) {
            handle_event(e, wm);
            while (sdl->SDL_PollEvent(&e)) handle_event(e, wm);
        }
    }
    wm_frame_tick_check(wm);
}
