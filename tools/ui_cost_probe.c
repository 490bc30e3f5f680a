// tools/ui_cost_probe.c: preloaded into brenix by tools/ui_cost_bench.py. It counts what the
// program shows: the times of the first frames put on the screen, the number of presents and
// the pixels they pushed, in a small file the benchmark reads while the program runs
// ($UI_COST_PROBE). Build: cc -O2 -shared -fPIC -o ui_cost_probe.so ui_cost_probe.c -ldl
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

typedef struct SDL_Window   SDL_Window;
typedef struct SDL_Renderer SDL_Renderer;
typedef struct {
    int x, y, w, h;
} SDL_Rect;

// The record shared with the benchmark; it reads it whenever it likes (torn reads of a
// counter are harmless at the rates it compares).
struct probe {
    double   first_frame;  // CLOCK_REALTIME seconds of the first present, 0 before
    uint64_t presents;     // presents so far
    uint64_t pixels;       // pixels pushed to the window so far
    double   second_frame; // the same for the second present
};

static struct probe* shared(void) {
    static struct probe* p;
    static int tried;
    if (p || tried) return p;
    tried = 1;
    const char* path = getenv("UI_COST_PROBE");
    if (!path) return NULL;
    int fd = open(path, O_RDWR | O_CREAT, 0600);
    if (fd < 0) return NULL;
    if (ftruncate(fd, sizeof(struct probe)) == 0) {
        void* m = mmap(NULL, sizeof(struct probe), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (m != MAP_FAILED) p = (struct probe*)m;
    }
    close(fd);
    return p;
}

static void count(uint64_t pixels) {
    struct probe* p = shared();
    if (!p) return;
    if (p->presents < 2) {
        struct timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        double now = (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
        if (p->presents == 0) p->first_frame = now;
        else p->second_frame = now;
    }
    p->presents++;
    p->pixels += pixels;
}

// brenix opens SDL with dlopen and takes its functions with dlsym, so a preloaded SDL_ symbol
// would never be called: the probe stands in for dlsym, hands out its own present functions
// and keeps SDL's real ones (and the two size queries they need) as it passes by.
static void* (*real_dlsym)(void*, const char*);
static void (*sdl_render_present)(SDL_Renderer*);
static int (*sdl_update_window_surface)(SDL_Window*);
static int (*sdl_update_window_surface_rects)(SDL_Window*, const SDL_Rect*, int);
static void (*sdl_get_window_size)(SDL_Window*, int*, int*);
static int (*sdl_get_renderer_output_size)(SDL_Renderer*, int*, int*);

static void probe_render_present(SDL_Renderer* r) {
    int w = 0, h = 0;
    if (sdl_get_renderer_output_size) sdl_get_renderer_output_size(r, &w, &h);
    sdl_render_present(r);
    count((uint64_t)w * (uint64_t)h);
}

static int probe_update_window_surface(SDL_Window* win) {
    int w = 0, h = 0;
    if (sdl_get_window_size) sdl_get_window_size(win, &w, &h);
    int r = sdl_update_window_surface(win);
    count((uint64_t)w * (uint64_t)h);
    return r;
}

static int probe_update_window_surface_rects(SDL_Window* win, const SDL_Rect* rects, int n) {
    uint64_t px = 0;
    for (int i = 0; i < n; i++) px += (uint64_t)rects[i].w * (uint64_t)rects[i].h;
    int r = sdl_update_window_surface_rects(win, rects, n);
    count(px);
    return r;
}

void* dlsym(void* handle, const char* name) {
    if (!real_dlsym) {
        real_dlsym = (void* (*)(void*, const char*))dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
        if (!real_dlsym) real_dlsym = (void* (*)(void*, const char*))dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5");
        if (!real_dlsym) return NULL;
    }
    void* f = real_dlsym(handle, name);
    if (!f || strncmp(name, "SDL_", 4) != 0) return f;
    if (!sdl_get_window_size) sdl_get_window_size = (void (*)(SDL_Window*, int*, int*))real_dlsym(handle, "SDL_GetWindowSize");
    if (!sdl_get_renderer_output_size)
        sdl_get_renderer_output_size = (int (*)(SDL_Renderer*, int*, int*))real_dlsym(handle, "SDL_GetRendererOutputSize");
    if (!strcmp(name, "SDL_RenderPresent")) {
        sdl_render_present = (void (*)(SDL_Renderer*))f;
        return (void*)probe_render_present;
    }
    if (!strcmp(name, "SDL_UpdateWindowSurface")) {
        sdl_update_window_surface = (int (*)(SDL_Window*))f;
        return (void*)probe_update_window_surface;
    }
    if (!strcmp(name, "SDL_UpdateWindowSurfaceRects")) {
        sdl_update_window_surface_rects = (int (*)(SDL_Window*, const SDL_Rect*, int))f;
        return (void*)probe_update_window_surface_rects;
    }
    return f;
}
