// tests/app/net/sound_net_bench.cpp: one full redraw of the module-net view at 1920 x 1080 (it
// runs every frame): 200 modules with level and peak meters and every oscilloscope mode over
// full scope rings, a chain of links with the moving dots, shadows and glow, and the spectrum
// panel with a new capture each time. On SDL's offscreen driver; goal under 4 ms on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "app/brenix_main.h"
#include "app/net/sound_net.h"
#include "base/kfs.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "engine/brenix_engine.h"
#include "msynth/msynth.h"
#include "wm/wm.h"
#include "wm/wm_image.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

namespace {

constexpr int W = 1920;
constexpr int H = 1080;
constexpr int MODULES = 200;

struct net_bench {
    std::unique_ptr<window_manager> wm = std::make_unique<window_manager>();
    wm_window*                      root = nullptr;
    brenix_engine                   e{};
    brenix_main_data                md{};
    sound_net_data                  d{};
    uint8_t                         glow[256 * 256];

    net_bench(bool shadows, int box_max) {
        static bool base = (kmem_global_init(), kfs_global_init(), kprofile_global_init(), brenix_global_init(), true);
        (void)base;
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        kprofile_set_int_value("nosws", 1, nullptr);
        if (wm_init("Bench", W, H, 0, wm.get()) != 0) return;
        root = new_window("root", 0, 0, wm->screen_xsize, wm->screen_ysize, 0x101010, nullptr, nullptr, wm.get());
        show_window(root);
        recalc_regions(wm.get());
        brenix_engine_init(BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_UNDO | BRENIX_ENGINE_NO_GFX, 44100, nullptr,
                           nullptr, nullptr, nullptr, &e);
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++)
                glow[y * 256 + x] = (uint8_t)(255 * std::sin(M_PI * x / 255) * std::sin(M_PI * y / 255));
        md.glow = new_image(256, 256, glow, 256, 256, IMAGE_FLAG_ALPHA, wm.get());
        md.ring = md.glow;
        md.engine = &e;
        md.load_x = md.load_y = SOUND_NET_NO_POSITION;
        d.win = root;
        d.main_data = &md;
        d.box_divider = 8;
        d.box_min = 20;
        d.box_max = box_max;
        d.box_ymul = 80;
        d.levels_on = d.scopes_on = 1;
        d.spectrum_x = 2048;
        d.spectrum_ysize = 1200;
        d.highlight_module = -1;
        d.fft_source = -1;
        add_modules(shadows);
    }
    void add_modules(bool shadows) {
        srand(5);
        for (int i = 0; i < MODULES; i++) {
            int m = msynth_add_module(-1, nullptr, nullptr, 0, rand() % 1024, rand() % 1024, 0, 125, 6, e.net);
            if (m < 0) return;
            msynth_module* mod = &e.net->mods[m];
            mod->color[0] = (uint8_t)(rand() & 255);
            mod->color[1] = (uint8_t)(rand() & 255);
            mod->color[2] = (uint8_t)(rand() & 255);
            uint32_t meter = 1 + i % 4, scope = 1 + i % 7;
            mod->visualizer_pars = (int32_t)(meter | scope << 8 | 0x80 | (i & 1 ? 0x40 : 0) | (20u + i % 30) << 16 |
                                             (shadows ? (uint32_t)(i % 4) << 26 : 0));
            for (int c = 0; c < 2; c++)
                for (int k = 0; mod->scopes[c] && k < MSYNTH_SCOPE_SIZE; k++)
                    mod->scopes[c][k] = 0.8f * (float)std::sin(k * (0.01 + 0.001 * i + 0.002 * c));
            if (m > 1) msynth_toggle_link((uint32_t)m, (uint32_t)(m - 1), e.net);
        }
        msynth_toggle_link(0, e.net->mods_num - 1, e.net);
        e.sels = 5;
    }
    ~net_bench() {
        if (!root) return;
        sound_net_free_buffers(&d);
        brenix_engine_deinit(&e);
        remove_image(md.glow);
        remove_window(root, wm.get());
        wm_deinit(wm.get());
    }
};

// Arguments: the widest box in pixels (70 is the default on a 96-ppi screen, 0.73 x ppi), and
// 1 when three modules in four cast a shadow (the glow image under the box).
void BM_net_view_redraw(benchmark::State& state) {
    net_bench b(state.range(1) != 0, (int)state.range(0));
    if (!b.root || b.wm->screen_xsize != W || b.wm->screen_ysize != H) {
        state.SkipWithError("no 1920 x 1080 screen");
        return;
    }
    msynth_net* net = b.e.net;
    for (int i = 0; i < net->fft_size; i++) net->fft[i] = (float)std::sin(i * 0.07) + 0.1f * (float)std::sin(i * 0.9);
    uint32_t changed = b.wm->screen_changed;
    for (auto _ : state) {
        __atomic_store_n(&net->fft_full, 1, __ATOMIC_RELEASE);  // a new capture every frame
        benchmark::DoNotOptimize(sound_net_redraw(&b.d, W / 2, H / 2, 1));
    }
    state.counters["boxes"] = (double)b.d.boxes_num;
    state.counters["ops_per_frame"] = (double)(b.wm->screen_changed - changed) / (double)state.iterations();
}
BENCHMARK(BM_net_view_redraw)->Args({70, 0})->Args({110, 0})->Args({70, 1})->Unit(benchmark::kMillisecond);

}  // namespace
