// tools/ui_cost_probe.c: preloaded into brenix by tools/ui_cost_bench.py. It counts what the
// program shows: the times of the first frames put on the screen, the number of presents and
// the pixels they pushed, in a small file the benchmark reads while the program runs
// ($UI_COST_PROBE). Build: cc -O2 -shared -fPIC -o ui_cost_probe.so ui_cost_probe.c -ldl
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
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

void SDL_GetWindowSize(SDL_Window*, int*, int*);
int  SDL_GetRendererOutputSize(SDL_Renderer*, int*, int*);

void SDL_RenderPresent(SDL_Renderer* r) {
    static void (*real)(SDL_Renderer*);
    if (!real) real = (void (*)(SDL_Renderer*))dlsym(RTLD_NEXT, "SDL_RenderPresent");
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(r, &w, &h);
    real(r);
    count((uint64_t)w * (uint64_t)h);
}

int SDL_UpdateWindowSurface(SDL_Window* win) {
    static int (*real)(SDL_Window*);
    if (!real) real = (int (*)(SDL_Window*))dlsym(RTLD_NEXT, "SDL_UpdateWindowSurface");
    int w = 0, h = 0;
    SDL_GetWindowSize(win, &w, &h);
    int r = real(win);
    count((uint64_t)w * (uint64_t)h);
    return r;
}

int SDL_UpdateWindowSurfaceRects(SDL_Window* win, const SDL_Rect* rects, int n) {
    static int (*real)(SDL_Window*, const SDL_Rect*, int);
    if (!real) real = (int (*)(SDL_Window*, const SDL_Rect*, int))dlsym(RTLD_NEXT, "SDL_UpdateWindowSurfaceRects");
    uint64_t px = 0;
    for (int i = 0; i < n; i++) px += (uint64_t)rects[i].w * (uint64_t)rects[i].h;
    int r = real(win, rects, n);
    count(px);
    return r;
}
