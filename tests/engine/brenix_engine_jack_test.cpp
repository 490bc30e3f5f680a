// tests/engine/brenix_engine_jack_test.cpp: the song engine on a JACK stream (jackd with its
// dummy backend): the net's MIDI client runs on the engine's stream, so a note played into a
// module with a MIDI output port reaches jack_midi_dump, and the MIDI keyboards open their
// ports on the same JACK client.
#include <unistd.h>

#include <string>
#include <vector>

#include "base/kalmir_main.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/ktime.h"
#include "engine/brenix_engine.h"
#include "jack_support.h"
#include "sound/kalmir_midi.h"
#include "sound/kalmir_sound.h"
#include "test_support.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(
    new jack_engine_env("1:/brenix_engine_jack_test_log.txt", "brenix_engine_test"));
const std::string& dir = jack_engine_env::dir;  // jackd's log and the dump

// One block of the net with one event for the module, rendered as the engine's render does.
void render_event(uint32_t mod, uint32_t command, ktime_ticks t, msynth_net* net) {
    msynth_event evt{};
    evt.command = command;
    evt.id = 5;
    evt.note.note = 60;
    evt.note.pitch = 30720 - 60 * 256;
    evt.note.velocity = 256;
    msynth_render_begin(t, net);
    msynth_clear_events(net);
    msynth_prepare_render(net->max_block_frames, t, nullptr, 0, 0, net);
    msynth_add_event(mod, &evt, net);
    msynth_render_all(net);
    msynth_render_end(net);
}

TEST(brenix_engine_jack, a_module_note_reaches_jack_midi_dump_through_the_engines_stream) {
    kprofile_set_str_value("audiodriver", "jack", nullptr);
    kprofile_set_str_value("midi_kbd", "JACK", nullptr);
    uint64_t usage = kmem_get_usage();
    kalmir_sound s{};
    ASSERT_EQ(kalmir_sound_init(&s, nullptr, 0, -1, -1, 0), 0);
    ASSERT_EQ(s.driver, KALMIR_SOUND_DRIVER_JACK);

    brenix_engine e{};
    brenix_engine_init(BRENIX_ENGINE_NO_GFX, s.freq, nullptr, &s, nullptr, nullptr, &e);
    ASSERT_NE(e.net, nullptr);
    kalmir_midi_client* c = e.net->midi_client;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->stream, &s);
    EXPECT_EQ(c->driver, KALMIR_MIDI_DRIVER_JACK);
    EXPECT_GE(e.midi_kbd->port[0], 0);
    EXPECT_TRUE(has_port(own_port("Keyboard1"))) << "the first keyboard opened on the engine's client";

    int mod = msynth_add_module(-1, nullptr, "Synth", 0, 0, 0, 0, e.bpm, e.tpl, e.net);
    ASSERT_EQ(mod, 1);
    ASSERT_EQ(msynth_open_midi_out((uint32_t)mod, "JACK", 2, e.net), 0);
    int port = e.net->mods[mod].midi_out_port;
    ASSERT_GE(port, 0);
    EXPECT_FALSE(c->ports[port]->flags & KALMIR_MIDI_PORT_FAILED);

    midi_dump dump;
    ASSERT_TRUE(dump.start(own_port("1 Synth MIDI OUT"), dir + "/dump.txt", 5000));

    // A cycle the loaded server cuts short (an xrun) loses its MIDI: the pair is sent again then.
    const std::vector<dumped>& got = dump.got;
    for (int attempt = 0; attempt < 3 && got.size() < 2; attempt++) {
        ktime_ticks t = ktime_get_ticks() + KTIME_TICKS_PER_SECOND / 10;
        render_event((uint32_t)mod, MSYNTH_CMD_NOTE_ON, t, e.net);
        render_event((uint32_t)mod, MSYNTH_CMD_NOTE_OFF, t + KTIME_TICKS_PER_SECOND / 10, e.net);
        test_wait_until([&] { return dump.count() >= 2; }, 3000);
    }
    dump.proc.stop();
    ASSERT_GE(got.size(), 2u) << dump.printed;
    const dumped& on = got[got.size() - 2];
    const dumped& off = got.back();
    EXPECT_EQ(on.bytes, "92 3c 7f") << "note 60 at full velocity on channel 3";
    EXPECT_EQ(off.bytes, "82 3c 7f");
    EXPECT_GT(off.frame, on.frame);

    brenix_engine_deinit(&e);  // the MIDI client goes before the stream it runs on
    EXPECT_FALSE(has_port(own_port("Keyboard1")));
    kalmir_sound_deinit(&s);
    EXPECT_EQ(kmem_get_usage(), usage) << "the engine or the stream left memory behind";
    kprofile_remove_key("audiodriver", nullptr);
    kprofile_remove_key("midi_kbd", nullptr);
}

}  // namespace
