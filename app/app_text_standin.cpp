// app/app_text_standin.cpp: the few application texts the shell needs, by their numbers,
// until the full text table replaces this file. Declaration: app_text.h.
#include "app/app_text.h"

struct text_row {
    uint32_t    id;
    const char* text;
};

static constexpr text_row rows[] = {
    {3, "Back"},           {68, "Main menu"},          {91, "Redo"},
    {92, "Undo"},          {112, "Saving..."},         {113, "Loading..."},
    {415, "!Exit to OS?"}, {432, "!Restore previous session?"},
    {437, "Can't load"},   {438, "Can't save"},
};

const char* brenix_get_string(uint32_t id) {
    for (const text_row& r : rows)
        if (r.id == id) return r.text;
    return id <= 439 ? "" : nullptr;
}
