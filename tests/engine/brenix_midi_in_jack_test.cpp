// tests/engine/brenix_midi_in_jack_test.cpp: MIDI bytes sent into the engine's "Keyboard1"
// port through jackd's dummy backend by a JACK client of the test's own: the engine,
// rendered in a slot of its JACK stream, starts on MIDI Start, follows MIDI clock, stops on
// MIDI Stop and plays a note on its current module.
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/kalmir_main.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/ktime.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_midi_in.h"
#include "engine/brenix_render.h"
#include "engine/brenix_shared.h"
#include "jack_support.h"
#include "sound/jack_loader.h"
#include "sound/kalmir_midi.h"
#include "sound/kalmir_sound.h"
#include "test_support.h"
#include "engine/brenix_probe.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(
    new jack_engine_env("1:/brenix_midi_in_jack_test_log.txt", "brenix_midi_in_test"));

// The engine as the application plays it: rendered in slot 0 of its stream, locked through it.
int engine_slot(kalmir_sound* s, int slot) {
    brenix_engine* e = (brenix_engine*)s->slots[slot].user_data;
    brenix_render_request q;
    memset(&q, 0, sizeof(q));
    q.out_type = s->out_type;
    q.out_buffer = s->slots[slot].out;
    q.out_channels = s->out_channels;
    q.frames = s->slots[slot].frames;
    q.out_time = s->slots[slot].out_time;
    q.out_latency = s->out_latency;
    brenix_render(&q, e);
    return KALMIR_SOUND_SLOT_SOUND;
}

void engine_lock(uint32_t code, void* data, brenix_engine*) {
    kalmir_sound* s = (kalmir_sound*)data;
    if (code == BRENIX_CB_LOCK) kalmir_sound_lock(s);
    if (code == BRENIX_CB_UNLOCK) kalmir_sound_unlock(s);
    if (code == BRENIX_CB_SUSPEND) kalmir_sound_stop_slot(s, 0);
    if (code == BRENIX_CB_RESUME) kalmir_sound_play_slot(s, 0);
}

TEST(brenix_midi_in_jack, start_clock_stop_and_a_note_arrive_through_jack_midi) {
    kprofile_set_str_value("audiodriver", "jack", nullptr);
    kprofile_set_str_value("midi_kbd", "JACK", nullptr);
    uint64_t usage = kmem_get_usage();
    kalmir_sound s{};
    ASSERT_EQ(kalmir_sound_init(&s, nullptr, 0, -1, -1, 0), 0);
    ASSERT_EQ(s.driver, KALMIR_SOUND_DRIVER_JACK);

    brenix_engine e{};
    brenix_engine_init(BRENIX_ENGINE_NO_GFX, s.freq, nullptr, &s, engine_lock, &s, &e);
    ASSERT_NE(e.midi_kbd, nullptr);
    ASSERT_GE(e.midi_kbd->port[0], 0);
    int mod = msynth_add_module(-1, probe_handler, nullptr, 0, 0, 0, 0, e.bpm, e.tpl, e.net);
    ASSERT_GT(mod, 0);
    e.lgen = mod;
    e.tpl = 6;
    e.sync_flags = BRENIX_SFGS_MIDI_START_STOP | BRENIX_SFGS_MIDI_TEMPO;
    brenix_new_pattern(64, 4, 0, 0, 0, &e);
    brenix_sort_patterns(&e);
    probe_clear();
    kalmir_sound_set_slot_callback(&s, 0, engine_slot, &e);
    kalmir_sound_play_slot(&s, 0);

    jack_midi_source src;
    std::string src_name = "brenix_midi_src_" + std::to_string(getpid());
    ASSERT_TRUE(src.open(src_name));
    int status = -1;
    std::string out = jack_tool("jack_connect " + shq(src_name + ":out") + " " + shq(own_port("Keyboard1")), &status);
    ASSERT_EQ(status, 0) << out;

    auto playing = [&] { return brenix_shared_load(e.playing, std::memory_order_acquire) != 0; };
    auto line = [&] { return brenix_shared_load(e.line); };
    src.send({0xFA});
    ASSERT_TRUE(test_wait_until(playing, 5000)) << "MIDI Start did not start the song";
    ktime_sleep(200);
    EXPECT_EQ(line(), -1) << "the external clock holds the song until the first clock";
    for (int i = 0; i < 25; i++) src.send({0xF8});
    EXPECT_TRUE(test_wait_until([&] { return line() == 4; }, 5000)) << "25 clocks at TPL 6: line " << line();
    src.send({0xFC});
    EXPECT_TRUE(test_wait_until([&] { return !playing(); }, 5000)) << "MIDI Stop did not stop the song";
    src.send({0x90, 0x3C, 0x64});
    src.send({0x80, 0x3C, 0x00});
    // The probe's log is read under the stream's lock, which keeps the render out meanwhile.
    auto note_off_rendered = [&] {
        kalmir_sound_lock(&s);
        bool off = !probe_events(MSYNTH_CMD_NOTE_OFF, mod).empty();
        kalmir_sound_unlock(&s);
        return off;
    };
    EXPECT_TRUE(test_wait_until(note_off_rendered, 5000)) << "the note never reached the module";

    kalmir_sound_stop_slot(&s, 0);  // the render is done: the probe's log is ours to read
    std::vector<probe_event> on = probe_events(MSYNTH_CMD_NOTE_ON, mod);
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].evt.note.note, 60);
    EXPECT_EQ(probe_events(MSYNTH_CMD_NOTE_OFF, mod).size(), 1u);

    kalmir_sound_remove_slot_callback(&s, 0);
    brenix_engine_deinit(&e);
    src.close();
    kalmir_sound_deinit(&s);
    EXPECT_EQ(kmem_get_usage(), usage) << "the engine or the stream left memory behind";
    kprofile_remove_key("audiodriver", nullptr);
    kprofile_remove_key("midi_kbd", nullptr);
}

}  // namespace
