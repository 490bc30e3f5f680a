// modules/module_text.cpp: the module text table. For now it holds the English texts the
// effect modules register (names, selector lists, units, panel captions); every other
// number answers NULL until the whole table with its Russian half takes its place.
#include "modules/module_text.h"

#include <iterator>

struct text_entry {
    uint16_t    num;
    const char* text;
};

// Sorted by number.
static constexpr text_entry texts[] = {
    {0, "off;on"},
    {1, "stereo;mono"},
    {2, "mono;stereo"},
    {7, "LP;HP;BP;Notch"},
    {8, "sec/16384;ms;Hz;tick;line;line/2;line/3"},
    {9, "sec/256;ms;Hz;tick;line;line/2;line/3"},
    {10, "sin;saw;saw2;square;random"},
    {11, "Hz*0.02;ms;Hz;tick;line;line/2;line/3"},
    {12, "12dB;24dB;36dB;48dB"},
    {13, "LP;HP;BP const.skirt gain;BP const.peak gain;Notch;All-pass;Peaking;Low shelf;High shelf"},
    {14, "Hz*0.05;ms;Hz;tick;line;line/2;line/3"},
    {16, "amplitude;panning"},
    {17, "sin;square;sin2;saw;saw2;random;triangle;random interpolated"},
    {18, "Hz/64;ms;Hz;tick;line;line/2;line/3"},
    {19, "amplitude;phase;phase (absolute)"},
    {24, "soprano;alto;tenor;bass"},
    {25, "normal;ping-pong"},
    {30, "peak;RMS;peak zero latency"},
    {31, "clipping;foldback;foldback2;foldback3;overflow;overflow2"},
    {35, "Hz"},
    {36, "Hz/1000"},
    {37, "ms"},
    {40, "line/128"},
    {41, "semitone/10"},
    {42, "Smooth"},
    {43, "Volume"},
    {44, "Volume L"},
    {45, "Volume R"},
    {46, "Fine volume"},
    {47, "Waveform"},
    {49, "Balance"},
    {50, "Attack"},
    {51, "Release"},
    {52, "Polyphony"},
    {53, "Mode"},
    {57, "Duty cycle"},
    {59, "Channels"},
    {63, "Freq"},
    {64, "Freq finetune"},
    {73, "Noise"},
    {74, "Type"},
    {77, "Gain"},
    {83, "DC Offset"},
    {84, "Inverse"},
    {85, "Stereo width"},
    {86, "Absolute"},
    {87, "Dry"},
    {88, "Wet"},
    {89, "Feedback"},
    {90, "Response"},
    {91, "Delay"},
    {92, "Delay L"},
    {93, "Delay R"},
    {94, "Delay unit"},
    {95, "Low"},
    {96, "Middle"},
    {97, "High"},
    {98, "Resonance"},
    {99, "Mix"},
    {116, "Amplitude"},
    {117, "Side-chain"},
    {118, "Side-chain input"},
    {119, "none"},
    {120, "Threshold"},
    {121, "Slope"},
    {122, "Power"},
    {123, "Bit depth"},
    {137, "Impulse"},
    {138, "LFO freq"},
    {139, "LFO amp"},
    {140, "LFO waveform"},
    {141, "Set LFO phase"},
    {142, "LFO freq unit"},
    {143, "Exponential freq"},
    {144, "Exponential amplitude"},
    {145, "Roll-off"},
    {160, "Out"},
    {161, "Out pin"},
    {162, "Out threshold"},
    {163, "In"},
    {164, "In pin"},
    {165, "In note"},
    {166, "In amplitude"},
    {170, "Set phase"},
    {171, "Frequency unit"},
    {173, "Repeats"},
    {175, "Modulation type"},
    {176, "Load RAW data"},
    {177, "Save RAW data"},
    {205, "Pitch"},
    {206, "Pitch scale"},
    {207, "Freq scale"},
    {208, "Grain size"},
    {209, "Damp"},
    {210, "Freeze"},
    {211, "All-pass filter"},
    {212, "Room size"},
    {213, "Random seed"},
    {249, "Sample rate"},
    {313, "Formant width"},
    {314, "Intensity"},
    {315, "Formants"},
    {316, "Vowel (a,e,i,o,u)"},
    {317, "Voice type"},
    {321, "Input volume"},
    {322, "Output volume"},
    {323, "Symmetric"},
    {324, "DC blocker"},
    {325, "Gain"},
    {326, "Reset on 1st note"},
    {327, "Reset"},
    {337, "Generator"},
};

static constexpr bool sorted() {
    for (size_t i = 1; i < std::size(texts); i++)
        if (texts[i - 1].num >= texts[i].num) return false;
    return texts[std::size(texts) - 1].num < MSYNTH_TEXTS_NUM;
}
static_assert(sorted(), "text numbers ascend and stay inside the table");

const char* msynth_get_text(uint32_t num) {
    size_t lo = 0, hi = std::size(texts);
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (texts[mid].num < num) lo = mid + 1;
        else hi = mid;
    }
    return lo < std::size(texts) && texts[lo].num == num ? texts[lo].text : nullptr;
}
