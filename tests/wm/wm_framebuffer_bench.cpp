// tests/wm/wm_framebuffer_bench.cpp: filled rectangles and image copies into a 1920 x 1080
// framebuffer at each screen angle, in pixels per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "wm/wm.h"
#include "wm/wm_device.h"
#include "wm/wm_framebuffer.h"
#include "wm/wm_image.h"

namespace {

// Holds one framebuffer stored 1920 wide and 1080 high, plus a source picture the size of the
// screen.
struct bench_screen {
    std::unique_ptr<window_manager> wm = std::make_unique<window_manager>();
    std::vector<uint32_t>           fb = std::vector<uint32_t>(1920 * 1080);
    // Every source pixel has the same colour, so the image copy measures only the cost of moving
    // data.
    std::vector<uint32_t>           px = std::vector<uint32_t>(1920 * 1080, 0x123456);
    wm_image                        img = {};

    explicit bench_screen(int angle) {
        *wm = {};
        wm->screen_angle = angle;
        wm->screen_zoom = 1;
        wm->fb_xsize = 1920;
        wm->fb_ysize = 1080;
        // Odd angles (1 and 3) swap the screen's sides to 1080 x 1920, while the framebuffer keeps
        // its 1920 x 1080 layout.
        wm->screen_xsize = (angle & 1) ? 1080 : 1920;
        wm->screen_ysize = (angle & 1) ? 1920 : 1080;
        wm->framebuffer = fb.data();
        img.xsize = wm->screen_xsize;
        img.ysize = wm->screen_ysize;
        img.data = px.data();
        img.pixel_size = 4;
        // Draws made while unlocked write nothing, so the lock must come before any timed drawing.
        device_screen_lock(nullptr, wm.get());
    }
};

void BM_device_draw_frect(benchmark::State& state) {
    bench_screen s((int)state.range(0));
    for (auto _ : state) {
        device_draw_frect(0, 0, s.wm->screen_xsize, s.wm->screen_ysize, 0xFF00FF, s.wm.get());
        // Stops the compiler from dropping the framebuffer writes as unused.
        benchmark::DoNotOptimize(s.fb.data());
    }
    // Each pass covers 1920 * 1080 = 2073600 pixels at every angle, so items per second read as
    // pixels per second.
    state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}

void BM_device_draw_image(benchmark::State& state) {
    bench_screen s((int)state.range(0));
    for (auto _ : state) {
        device_draw_image(0, 0, s.wm->screen_xsize, s.wm->screen_ysize, 0, 0, &s.img, s.wm.get());
        benchmark::DoNotOptimize(s.fb.data());
    }
    state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}

}  // namespace

// DenseRange(0, 3) runs one benchmark for each angle: 0, 1, 2 and 3.
BENCHMARK(BM_device_draw_frect)->DenseRange(0, 3)->ArgName("angle");
BENCHMARK(BM_device_draw_image)->DenseRange(0, 3)->ArgName("angle");
