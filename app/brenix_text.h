// app/brenix_text.h: the application's text table: menus, buttons, preference pages,
// dialogs and messages, the names of the shortcut and undoable actions and the descriptions
// of the pattern effects, by number, in English or in Russian. Code: brenix_text.cpp.
#pragma once
#include <cstdint>

constexpr uint32_t BRENIX_TEXTS_NUM = 469;  // ids 0..468

// Callers compute some ids from a base.
constexpr uint32_t BRENIX_TEXT_MIDI_CTL = 15;       // + controller index 0..3 (MIDI page)
constexpr uint32_t BRENIX_TEXT_UNDO_ACTIONS = 373;  // + BRENIX_ACTION_ type
constexpr uint32_t BRENIX_TEXT_MANUAL_URL = 439;    // the online manual; "#" and a type name follow
constexpr uint32_t BRENIX_TEXT_NO_MANUAL = 440;     // printf format: the manual's missing file
constexpr uint32_t BRENIX_TEXT_LOAD_REASONS = 441;  // + BRENIX_REASON_ code (engine/brenix_load_reason.h)
constexpr uint32_t BRENIX_TEXT_NO_SONG_OR_MODULE = 467;  // the command line's file, in a render
constexpr uint32_t BRENIX_TEXT_MODULE_DAMAGED = 468;

// The constant text of an id in the interface language (Russian when the language string
// contains "ru_", else English), or NULL above 468; the language is asked on every call, and
// the caller never frees the text. ";"-separated texts are dialog button lists (the first is
// answer 0), "\n"-separated ones menu items, a leading "!" makes a dialog blink, and a few
// are printf formats (89, 216, 440). Ids 11, 21 and 54 read the same in both languages; 103, 424
// and 425 are unused and empty, and so is 441 (BRENIX_REASON_NONE).
const char* brenix_get_string(uint32_t id);
// The English text of an id whatever the interface language (the log's), or NULL above 468.
const char* brenix_get_english_string(uint32_t id);
