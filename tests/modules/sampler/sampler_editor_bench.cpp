// tests/modules/sampler/sampler_editor_bench.cpp: the Sampler editor's redraw, as the 16 ms
// active-notes timer asks it, with 32 voices playing: both panels of each page drawn on a
// 1280 x 720 screen of SDL's offscreen driver ("ms_per_redraw"; the goal is under 4 ms).
#include <cmath>

#include "../bench_kit.h"
#include "../../widgets/bench_screen.h"
#include "modules/sampler/sampler_data.h"
#include "modules/sampler/sampler_window.h"
#include "msynth/msynth.h"
#include "msynth/msynth_types.h"

// Builds a Sampler with all voices sounding and times drawing both panels of both editor pages in
// each iteration.
static void redraw(benchmark::State& state) {
    bench_screen screen;
    if (!screen.root) {
        state.SkipWithError("no offscreen window manager");
        return;
    }
    window_manager* wm = screen.wm.get();
    msynth_net* net = bench_new_net(44100);
    int mod = msynth_add_module(-1, msynth_sampler, nullptr, 0, 0, 0, 0, 125, 6, net);
    msynth_add_link(1, 0, (uint32_t)mod, -1, net);
    msynth_do_command((uint32_t)mod, MSYNTH_CMD_SETUP_FINISHED, net);
    // 200000 bytes hold 100000 16-bit frames of a sine with a period of 100 frames.
    int16_t* s = (int16_t*)sampler_new_sample("bench", mod, 200000, 16, 1, 44100, net, 0);
    for (int i = 0; i < 100000; i++) s[i] = (int16_t)std::lround(8000 * std::sin(2 * M_PI * i / 100.0));
    bench_set_ctl(mod, 4, SAMPLER_MAX_VOICES, net);
    for (int v = 0; v < SAMPLER_MAX_VOICES; v++) {
        // The note value drops by 256 per voice, so every voice plays a different pitch.
        msynth_event e = bench_note_on(v, 30720 - (40 + v) * 256);
        msynth_add_event((uint32_t)mod, &e, net);
    }
    // 25 blocks of 882 frames make 22050 frames, half a second at 44100 Hz.
    for (int b = 0; b < 25; b++) {  // every voice some way into its envelopes
        msynth_prepare_render(882, 1000, nullptr, 0, 0, net);
        msynth_render_all(net);
        msynth_clear_events(net);
    }
    wm_window* win = new_window("Sampler GUI", 0, 0, 300, 100, wm->color1, screen.root, net, sampler_window_handler, wm);
    sampler_window_bind(win, sampler_get_data(mod, net), mod, net);
    sampler_window_data* w = (sampler_window_data*)win->data;
    sampler_edit_button_handler(w, w->edit_button, wm);
    sampler_editor_layout_data* l = (sampler_editor_layout_data*)w->editor->children[0]->data;
    int playing = 0;
    // The count of voices still playing is reported so each run shows the load it was measured
    // under.
    for (const sampler_voice& v : sampler_get_data(mod, net)->voices) playing += (v.flags & SAMPLER_VOICE_PLAYING) != 0;
    for (auto _ : state) {
        for (int page : {0, 1}) {
            l->page = page;
            for (wm_window* p : {page ? l->env_left : l->sample_left, page ? l->env_right : l->sample_right}) {
                p->visible = 1;  // drawn as the timer draws the shown page
                draw_window(p, wm);
            }
        }
    }
    // As a rate this is iterations x 0.001 / seconds. Inverting it gives seconds / (iterations /
    // 1000), which is milliseconds per redraw.
    state.counters["ms_per_redraw"] = benchmark::Counter((double)state.iterations() * 1e-3, benchmark::Counter::kIsRate |
                                                                                              benchmark::Counter::kInvert);
    state.counters["voices_playing"] = playing;
    // Reports whether the Envelope graph panel counts as visible.
    state.counters["graph_shown"] = is_window_visible(l->env_right);
    remove_window(win, wm);
    msynth_deinit(net);
}
BENCHMARK(redraw)->Unit(benchmark::kMillisecond);
