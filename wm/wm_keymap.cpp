// wm/wm_keymap.cpp: the keymap's lifetime. Records: wm_keymap.h.
#include "wm/wm_keymap.h"

#include "base/kmem.h"
#include "base/ksymtab.h"

wm_keymap* keymap_new(window_manager*) {
    wm_keymap* km = (wm_keymap*)kmem_new(sizeof(wm_keymap), "keymap_new");
    if (km) kmem_zero(km);
    return km;
}

void keymap_remove(wm_keymap* km, window_manager*) {
    if (!km) return;
    size_t n = kmem_get_size(km->sections) / sizeof(wm_keymap_section);
    for (size_t i = 0; i < n; i++) {
        kmem_free(km->sections[i].actions);
        if (km->sections[i].bindings) ksymtab_remove(km->sections[i].bindings);
    }
    kmem_free(km->sections);
    kmem_free(km);
}
