// tests/app/net/module_ctls_test.cpp: a controller slider set up from a module's controller: range,
// page and step, shown offset, normal mark, number display, MIDI marker, group colour and the
// caption or value names; nothing for a missing module or controller.
#include <string>

#include "app/net/module_ctls.h"
#include "engine/brenix_engine.h"
#include "msynth/msynth_ctl.h"
#include "widgets/scrollbar.h"
#include "widgets/widget_support.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/module_ctls_log.txt"));

// Backing store for the four controllers: each registered controller points at one entry of v, so
// the module's data must hold four int32_t values.
struct ctl_data {
    int32_t v[4];
};

// Test module handler. GET_DATA_SIZE lets the net allocate ctl_data before INIT, and INIT
// registers the four controllers. Every other command returns 0.
int64_t ctl_module(int32_t mod, msynth_event* evt, msynth_net* net) {
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE: return sizeof(ctl_data);
    case MSYNTH_CMD_INIT: {
        ctl_data* d = (ctl_data*)net->mods[mod].data;
        // Room for four controllers is made before any is registered.
        msynth_resize_ctls_storage((uint32_t)mod, 4, net);
        // name, label, min, max, value, type, variable, normal, group
        msynth_register_ctl((uint32_t)mod, "Volume", "dB", 0, 256, 200, MSYNTH_CTL_SCALED, &d->v[0], 256, 1, net);
        // Mode runs from 1 to 2 with value 2, so its row expects value 1, max 1 and offset 1. Its
        // label "Off;On" becomes the slider's value names.
        msynth_register_ctl((uint32_t)mod, "Mode", "Off;On", 1, 2, 2, MSYNTH_CTL_DIRECT, &d->v[1], 1, 2, net);
        // Group 9 here and group 0 on Kind both give ACCENT in the rows, while groups 1 and 2 give
        // their own colours.
        msynth_register_ctl((uint32_t)mod, "Wide", "", 0, 65536, 40000, MSYNTH_CTL_SCALED, &d->v[2], 0, 9, net);
        msynth_register_ctl((uint32_t)mod, "Kind", "", 0, 3, 2, MSYNTH_CTL_DIRECT, &d->v[3], 0, 0, net);
        // Volume's shown offset of -128 is what its row expects as the slider offset.
        msynth_set_ctl_show_offset((uint32_t)mod, 0, -128, net);
        return 1;
    }
    default: return 0;
    }
}

TEST(module_ctl_scrollbar_setup, a_slider_takes_its_controllers_settings) {
    widget_run r(400, 200);
    brenix_engine e;
    brenix_engine_init(BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_UNDO | BRENIX_ENGINE_NO_GFX, 44100, nullptr, nullptr,
                       nullptr, nullptr, &e);
    int mod = msynth_add_module(-1, ctl_module, nullptr, 0, 0, 0, 0, 125, 6, e.net);
    msynth_module* m = &e.net->mods[mod];
    // A MIDI binding on Mode only, so only that row expects SCROLLBAR_LOOK_MARKER.
    m->ctls[1].midi_binding = msynth_midi_binding(1, 0, 0);
    struct row {
        uint32_t    ctl;
        int         value, max, page, step, offset, normal, hex;
        uint32_t    look;  // marker and tint bits
        uint32_t    color;
        const char* caption;
        const char* values;  // nullptr: none
    } rows[] = {
        {0, 200, 256, 64, 1, -128, 256, 1, SCROLLBAR_LOOK_TINTED, 0xFF0000, "01.Volume (dB)", nullptr},
        {1, 1, 1, 1, 1, 1, 0, 3, SCROLLBAR_LOOK_TINTED | SCROLLBAR_LOOK_MARKER, 0x4080FF, "02.Mode", "Off;On"},
        {2, 40000, 65536, 16384, 2, 0, 0, 1, SCROLLBAR_LOOK_TINTED, ACCENT, "03.Wide", nullptr},
        {3, 2, 3, 1, 1, 0, 0, 2, SCROLLBAR_LOOK_TINTED, ACCENT, "04.Kind", nullptr},
    };
    // Each controller gets a new slider, which is removed after its checks so no setting carries
    // into the next row.
    for (const row& k : rows) {
        SCOPED_TRACE(k.caption);
        r->opt_scrollbar_flags = SCROLLBAR_FLAG_EXPANDED;
        wm_window* s = r.add("slider", 0, 0, 300, 30, 0x203040, scrollbar_handler);
        module_ctl_scrollbar_setup((uint32_t)mod, k.ctl, s, &e, r.get());
        scrollbar_data* d = (scrollbar_data*)s->data;
        EXPECT_EQ(d->value, k.value);
        EXPECT_EQ(d->max, k.max);
        EXPECT_EQ(d->page, k.page);
        EXPECT_EQ(d->step, k.step);
        EXPECT_EQ(d->offset, k.offset);
        EXPECT_EQ(d->normal, k.normal);
        EXPECT_EQ(d->hex_mode, k.hex);
        // Only the tinted and marker bits are compared, since other look bits may be set.
        EXPECT_EQ(scrollbar_get_flags(s) & (SCROLLBAR_LOOK_TINTED | SCROLLBAR_LOOK_MARKER), k.look);
        EXPECT_EQ(s->color, k.color);
        EXPECT_STREQ(d->name, k.caption);
        if (k.values) EXPECT_STREQ(d->values, k.values);
        else EXPECT_TRUE(!d->values || !d->values[0]);
        remove_window(s, r.get());
    }
    r->opt_scrollbar_flags = SCROLLBAR_FLAG_EXPANDED;
    wm_window* s = r.add("slider", 0, 0, 300, 30, 0x203040, scrollbar_handler);
    int before = ((scrollbar_data*)s->data)->max;
    // Controller 4 is past the four registered, mod + 1 is no module, and a null engine has no
    // net. All three calls must leave the slider's max as it was.
    module_ctl_scrollbar_setup((uint32_t)mod, 4, s, &e, r.get());
    module_ctl_scrollbar_setup((uint32_t)mod + 1, 0, s, &e, r.get());
    module_ctl_scrollbar_setup((uint32_t)mod, 0, s, nullptr, r.get());
    EXPECT_EQ(((scrollbar_data*)s->data)->max, before) << "a missing controller or module changes nothing";
    brenix_engine_deinit(&e);
}

}  // namespace
