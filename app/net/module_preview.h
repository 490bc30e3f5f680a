// app/net/module_preview.h: the preview of the "Load module" file dialog: the highlighted file
// becomes a temporary module linked into the Output module and played from the "Preview
// piano"; a module file becomes its module, any other file a temporary Sampler. Code:
// module_preview.cpp.
#pragma once
#include <cstdint>

struct wm_window;
struct window_manager;
struct fdialog_preview_event;
struct brenix_engine;
struct msynth_net;

// The file dialog's preview callback (user data: the main window). 0; 1 when the main
// data or the song engine is missing.
int  module_preview_handler(fdialog_preview_event* event, window_manager* wm);
// Removes the temporary module when there is one and restores the selection.
void remove_preview_module(wm_window* main_win);
// Whether a temporary module is in the net now (a session save would write it as the user's).
bool module_preview_exists(wm_window* main_win);

// The file at path read whole into a new kmem block (*size bytes), only when it is a
// regular file (a FIFO or a device would block the reader or never end). NULL otherwise.
// Module loading reads its files through it too.
void* module_preview_read_file(const char* path, uint64_t* size);
// Makes the temporary module from the file's bytes: a module file, else a Sampler "<psmp>"
// with what the Sampler can read from them (data may be NULL: an empty Sampler). The file is
// decoded before the engine's lock is taken, which is held only to add, link and store. The
// module's number, or -1 when none could be added.
int  module_preview_make(const void* data, uint64_t size, brenix_engine* e);
// Links a preview module into the Output module and gives it the MIDI-in channel of the
// preview setting ("midi_pc", -1 = any). Under the engine's lock.
void module_preview_connect(uint32_t mod, msynth_net* net);
