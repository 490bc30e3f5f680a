// tools/make_template.cpp: writes the built-in starting project: a synth through an echo and
// a reverb into the Output, a drum generator beside it, and two short patterns playing them.
// It is loaded behind the engine's empty first pattern (line 0, row 0). A recording goes below
// every pattern over its lines, so the melody and the beat lie above that row, 20 rows high
// each: a first recording from line 0 then lands right below the empty pattern, and all four
// fit the timeline's first view at 800x600. Its modules lie around the Output (512, 512)
// inside the net view's first square, in two rows that the view's 800x600 height still holds
// with the module numbers above the boxes.
// Build: cmake --build build --target make_template; then tools/make_template.sh.
#include <cstdio>
#include <cstring>

#include "base/kfs.h"
#include "base/kmem.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_proj_file.h"
#include "msynth/msynth.h"

static int add(const char* type, const char* name, int x, int y, brenix_engine* e) {
    return msynth_add_module(-1, brenix_find_module_handler(type, e), name, 0, x, y, 0, e->bpm, e->tpl, e->net);
}

static void note(brenix_pattern* p, int line, int track, int n, int mod) {
    brenix_note& c = p->data[line * p->data_xsize + track];
    c.note = (uint8_t)n;
    c.vel = 0;
    c.mod = (uint16_t)(mod + 1);
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    kmem_global_init();
    kfs_global_init();
    brenix_global_init();
    brenix_engine e = {};
    brenix_engine_init(BRENIX_ENGINE_NET_FLAG | BRENIX_ENGINE_NO_MIDI, 44100, nullptr, nullptr, nullptr, nullptr, &e);
    int synth = add("Analog generator", "Synth", 128, 300, &e);
    int echo = add("Echo", "Echo", 320, 300, &e);
    int reverb = add("Reverb", "Reverb", 320, 800, &e);
    int drums = add("DrumSynth", "Drums", 704, 800, &e);
    msynth_toggle_link(echo, synth, e.net);
    msynth_toggle_link(reverb, echo, e.net);
    msynth_toggle_link(0, reverb, e.net);
    msynth_toggle_link(0, drums, e.net);
    int melody = brenix_new_pattern(32, 4, 0, -40, 1, &e);
    int beat = brenix_new_pattern(32, 4, 0, -20, 2, &e);
    e.pats[melody]->ysize = e.pats[beat]->ysize = 20;
    static const int tune[] = {48, 55, 60, 63, 60, 55, 51, 55};
    for (int i = 0; i < 8; i++) note(e.pats[melody], i * 4, 0, tune[i] + 1, synth);
    for (int i = 0; i < 8; i++) note(e.pats[beat], i * 4, 0, i % 2 ? 38 + 1 : 36 + 1, drums);
    e.sels = synth;
    e.lgen = synth;
    int r = brenix_save_proj(argv[1], 0, &e);
    brenix_engine_deinit(&e);
    brenix_global_deinit();
    kfs_global_deinit();
    return r;
}
