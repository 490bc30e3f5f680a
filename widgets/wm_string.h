// widgets/wm_string.h: the engine's own interface words by number (button captions, units,
// the texts of the file dialog, the preferences and the shortcuts editor). Code: wm_string.cpp.
#pragma once
#include <cstdint>

constexpr uint32_t WM_STRINGS_NUM = 128;  // ids 0..127

// The constant text of an id in the interface language (Russian when the language string
// contains "ru_", else English), or NULL above 127; never freed or changed. Id 0 is "OK" in
// both languages. ";"-separated texts are dialog button lists, "\n"-separated ones menu
// items, and a leading "!" makes a dialog blink.
const char* wm_get_string(uint32_t id);
