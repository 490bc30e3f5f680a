// tests/wm/wm_draw_bench.cpp: a full-screen redraw of one 1920 x 1080 window: a fill, 200
// lines of text, 1000 lines, 50 scaled images, and the copy to the framebuffer; in frames
// per second ("fps"). The lines are those of an editor (opaque, up to 200 pixels: grids,
// waveforms, envelopes; argument 0) or a stress case (random across the whole screen at
// opacity 160; argument 1). Each part is also timed alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "base/kmem.h"
#include "wm/wm.h"
#include "wm/wm_device.h"
#include "wm/wm_draw.h"
#include "wm/wm_font.h"
#include "wm/wm_framebuffer.h"
#include "wm/wm_image.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"
#include "wm/fb_screen.h"

namespace {

constexpr int W = 1920;
constexpr int H = 1080;

struct line_ends {
    int x1, y1, x2, y2;
};

// Memory up before the screen is made (bases are made in order).
struct memory_up {
    // The function-local static runs kmem_global_init only on the first bench_screen built in the
    // process; every later benchmark's screen skips it.
    memory_up() {
        static bool memory = (kmem_global_init(), true);
        (void)memory;
    }
};

// memory_up is listed before fb_screen so its constructor runs first; fb_screen supplies the win,
// wm and fb members used by the drawing parts and benchmarks below.
struct bench_screen : memory_up, fb_screen {
    std::vector<line_ends>          lines;       // up to 200 pixels long
    std::vector<line_ends>          long_lines;  // anywhere on the screen
    std::vector<wm_image*>          images;
    std::vector<uint32_t>           icon_rgb = std::vector<uint32_t>(32 * 32);
    std::vector<uint8_t>            icon_alpha = std::vector<uint8_t>(32 * 32);

    bench_screen() : fb_screen(W, H, "win") {
        // A fixed seed gives every run the same lines and icons, so timings compare across runs.
        std::mt19937 rnd(7);
        for (int i = 0; i < 1000; i++) {
            // Starts stay below W - 200 and H - 200 and lengths below 200, so short lines end
            // inside the screen: at most x 1719 + 199 = 1918.
            int x = (int)(rnd() % (W - 200)), y = (int)(rnd() % (H - 200));
            lines.push_back({x, y, x + (int)(rnd() % 200), y + (int)(rnd() % 200)});
            long_lines.push_back({(int)(rnd() % W), (int)(rnd() % H), (int)(rnd() % W), (int)(rnd() % H)});
        }
        for (int i = 0; i < 32 * 32; i++) {
            icon_rgb[i] = rnd() & 0xFFFFFF;
            icon_alpha[i] = (uint8_t)rnd();
        }
        // Odd indices make alpha images and even ones RGB images, 25 of each, both from the same
        // random 32 x 32 data.
        for (int i = 0; i < 50; i++)
            images.push_back(i & 1 ? new_image(32, 32, icon_alpha.data(), 32, 32, IMAGE_FLAG_ALPHA, nullptr)
                                   : new_image(32, 32, icon_rgb.data(), 32, 32, IMAGE_FLAG_RGB, nullptr));
    }
    ~bench_screen() {
        for (wm_image* img : images) remove_image(img);
    }

    void fill() { draw_frect(0, 0, W, H, 0x202830, wm.get()); }
    void text() {
        wm->draw_color = 0xE0E0E0;
        // Rows step 5 pixels down (y 0 to 995) across three columns at x 0, 600 and 1200.
        for (int i = 0; i < 200; i++)
            draw_string("Pattern 01  C-4 01 .. 0A20  \xD0\x9C\xD0\xBE\xD0\xB4\xD1\x83\xD0\xBB\xD1\x8C Sampler: loop 12.5%",
                        (i % 3) * 600, i * 5, wm.get());
    }
    void draw_lines() {
        for (const line_ends& l : lines) draw_line(l.x1, l.y1, l.x2, l.y2, 0x80C0FF, wm.get());
    }
    void draw_long_lines() {
        // Opacity is put back to 255 afterwards, so the other parts, run on the same window, stay
        // opaque.
        wm->draw_opacity = 160;
        for (const line_ends& l : long_lines) draw_line(l.x1, l.y1, l.x2, l.y2, 0x80C0FF, wm.get());
        wm->draw_opacity = 255;
    }
    void draw_images() {
        for (int i = 0; i < 50; i++) {
            // Images land in two rows of 25, 72 pixels apart: y 100 for i below 25, y 600 after.
            wm_image_scaled part = {images[i], 0, 0, 32 << 11, 32 << 11, 64, 64};
            draw_image_scaled((i % 25) * 72, (i / 25) * 500 + 100, &part, wm.get());
        }
    }
};

void BM_draw_full_redraw(benchmark::State& state) {
    bench_screen s;
    // Each frame locks the window, draws every part, copies to the framebuffer with wbd_draw and
    // unlocks; DoNotOptimize keeps the framebuffer writes from being dropped.
    for (auto _ : state) {
        wbd_lock(s.win);
        s.fill();
        s.text();
        if (state.range(0))
            s.draw_long_lines();
        else
            s.draw_lines();
        s.draw_images();
        wbd_draw(s.wm.get());
        wbd_unlock(s.wm.get());
        benchmark::DoNotOptimize(s.fb.data());
    }
    // kIsRate divides the iteration count by elapsed time, giving frames per second.
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

// The lock is taken once around the loop, so only the chosen part is timed, without locking or
// copying out.
template <void (bench_screen::*part)()>
void BM_draw_part(benchmark::State& state) {
    bench_screen s;
    wbd_lock(s.win);
    for (auto _ : state) {
        (s.*part)();
        benchmark::DoNotOptimize(s.wm->screen_buffer);
    }
    wbd_unlock(s.wm.get());
}

// Nothing is drawn between copies, so this times the copy to the framebuffer alone.
void BM_draw_copy_out(benchmark::State& state) {
    bench_screen s;
    wbd_lock(s.win);
    for (auto _ : state) {
        wbd_draw(s.wm.get());
        benchmark::DoNotOptimize(s.fb.data());
    }
    wbd_unlock(s.wm.get());
}

}  // namespace

// Arg 0 runs the editor's short lines, Arg 1 the long blended ones.
BENCHMARK(BM_draw_full_redraw)->Arg(0)->Arg(1)->ArgName("stress_lines")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_draw_part<&bench_screen::fill>)->Name("BM_draw_fill")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_draw_part<&bench_screen::text>)->Name("BM_draw_text_200_lines")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_draw_part<&bench_screen::draw_lines>)->Name("BM_draw_1000_lines")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_draw_part<&bench_screen::draw_long_lines>)->Name("BM_draw_1000_long_blended_lines")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_draw_part<&bench_screen::draw_images>)->Name("BM_draw_50_images")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_draw_copy_out)->Unit(benchmark::kMicrosecond);
