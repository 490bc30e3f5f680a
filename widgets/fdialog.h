// widgets/fdialog.h: the engine's modal open-and-save file dialog.
#pragma once
#include <cstdint>

struct window_manager;

// Shows the file dialog (title, mask of lower-case extensions joined by "/" or NULL for every
// file, properties id, default name or NULL, flags 1 = the file must exist) and returns the
// chosen path, valid until the next file dialog, or NULL. Until the dialog window exists no
// file can be chosen: NULL.
const char* fdialog(const char* title, const char* mask, const char* props, const char* def_name,
                    uint32_t flags, window_manager* wm);
