// modules/effects/amplifier.cpp: the Amplifier effect: out = width(inverse(abs(pan(in * vol) + dc))).
// Shared conventions: module_common.h; type answers: msynth/msynth_types.cpp (slot 11).
#include "modules/effects/amplifier.h"

#include <cmath>
#include <cstring>

#include "modules/module_common.h"
#include "modules/module_text.h"
#include "msynth/msynth_types.h"

constexpr uint32_t TYPE_SLOT = 11;

static int64_t amplifier_init(uint32_t mod, msynth_net* net) {
    amplifier_data* d = (amplifier_data*)net->mods[mod].data;
    // Balance, DC offset and width use 128 for no change, which the render checks for before doing
    // extra work.
    const module_ctl_row rows[AMPLIFIER_CTLS] = {
        {43, "", 0, 1024, 256, MSYNTH_CTL_SCALED, 256, 0},           // Volume
        {49, "", 0, 256, 128, MSYNTH_CTL_SCALED, 128, 0},            // Balance
        {83, "", 0, 256, 128, MSYNTH_CTL_SCALED, 128, 1},            // DC Offset
        {84, msynth_get_text(0), 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 1},  // Inverse, "off;on"
        {85, "", 0, 256, 128, MSYNTH_CTL_SCALED, 128, 1},            // Stereo width
        {86, msynth_get_text(0), 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 1},  // Absolute, "off;on"
        {46, "", 0, 32768, 32768, MSYNTH_CTL_SCALED, 32768, 0},      // Fine volume
        {77, "", 0, 5000, 1, MSYNTH_CTL_SCALED, 1, 0},               // Gain
    };
    module_register_ctls(mod, rows, AMPLIFIER_CTLS, d->ctl, net);
    msynth_set_ctl_show_offset(mod, AMPLIFIER_BALANCE, -128, net);
    msynth_set_ctl_show_offset(mod, AMPLIFIER_DC_OFFSET, -128, net);
    return 1;
}

// One channel in one pass: in x g (zeros for !in), + dc, rectified, inverted; a plain copy
// when the gain is exactly 1 and nothing else applies.
static void amplify(const float* in, float* out, int32_t n, float g, float dc, bool absolute,
                    bool inverse) {
    // The copy path needs a real input, since a null input means the gain is zero and the output
    // is DC only.
    if (in && g == 1.0f && dc == 0.0f && !absolute && !inverse) {
        memcpy(out, in, (size_t)n * sizeof(float));
        return;
    }
    const float sign = inverse ? -1.0f : 1.0f;
    for (int32_t i = 0; i < n; i++) {
        // When there is no input, every frame is just the DC offset, still rectified and inverted
        // as requested.
        float y = in ? in[i] * g + dc : dc;
        if (absolute) y = std::fabs(y);  // not a compare: noise signs defeat branch prediction
        out[i] = y * sign;
    }
}

// L' = L a + (L + R) k, R' = R a + (L + R) k.
static void widen(float* l, float* r, int32_t n, int32_t width) {
    // a is width / 128 and k is (128 - width) / 256. Width 0 gives a = 0 and k = 0.5, so both
    // channels become the mono mean. Width 128 leaves them unchanged. Width 256 gives L' = 1.5L -
    // 0.5R.
    float a = (float)width * 0.0078125f;
    float k = (float)(128 - width) * 0.00390625f;
    for (int32_t i = 0; i < n; i++) {
        float m = (l[i] + r[i]) * k;
        l[i] = l[i] * a + m;
        r[i] = r[i] * a + m;
    }
}

static int64_t amplifier_render(uint32_t mod, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    const int32_t* c = ((amplifier_data*)m->data)->ctl;
    int32_t vol = c[AMPLIFIER_VOLUME], bal = c[AMPLIFIER_BALANCE], dc = c[AMPLIFIER_DC_OFFSET];
    int32_t fine = c[AMPLIFIER_FINE_VOLUME], gain = c[AMPLIFIER_GAIN];
    bool silent = !module_in_signal(m, 0) && !module_in_signal(m, 1);
    bool gains = vol && fine && gain;
    // Without DC there is no output when both inputs are silent or any of the three gains is zero.
    if (dc == 128 && (silent || !gains)) return MSYNTH_RENDER_NOTHING;

    int32_t chan_vol[2] = {vol, vol};
    // Only the side away from the balance is lowered. Balance 192 gives the left channel vol / 2,
    // and balance 64 gives the right channel vol / 2.
    if (bal > 127) chan_vol[0] = (256 - bal) * vol / 128;
    else chan_vol[1] = bal * vol / 128;
    // DC 192 adds 0.5 and DC 0 adds -1.
    float dc_add = dc != 128 ? (float)(dc - 128) * 0.0078125f : 0.0f;
    int32_t off = m->render_offset, n = m->render_frames;
    for (int ch = 0; ch < 2; ch++) {
        bool zero = !(chan_vol[ch] && fine && gain);
        // The gain is fine * gain * vol / 2^23, so fine 32768, gain 1 and vol 256 give exactly 1.
        // The largest product, 32768 * 5000, fits in int32.
        float g = zero ? 0.0f : (float)(fine * gain) * ((float)chan_vol[ch] * 0x1p-23f);
        amplify(zero ? nullptr : m->inputs[ch] + off, m->outputs[ch] + off, n, g, dc_add,
                c[AMPLIFIER_ABSOLUTE] != 0, c[AMPLIFIER_INVERSE] != 0);
    }
    // Width is applied to the output only after both channels are finished, because it mixes them
    // together.
    if (c[AMPLIFIER_WIDTH] != 128) widen(m->outputs[0] + off, m->outputs[1] + off, n, c[AMPLIFIER_WIDTH]);
    return MSYNTH_RENDER_SIGNAL;
}

int64_t msynth_amplifier(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE: return sizeof(amplifier_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text("Amplifier\nFormula: out=width(inverse(abs(pan(in*vol)+dc)))",
                                         "Усилитель\nФормула: out=width(inverse(abs(pan(in*vol)+dc)))");
    case MSYNTH_CMD_INIT:          return amplifier_init((uint32_t)mod_num, net);
    case MSYNTH_CMD_RENDER:        return amplifier_render((uint32_t)mod_num, net);
    case MSYNTH_CMD_CLEAN:
    // There is no state to clear or free.
    case MSYNTH_CMD_CLOSE:         return 1;
    default:                       return msynth_type_answer(TYPE_SLOT, evt);
    }
}
