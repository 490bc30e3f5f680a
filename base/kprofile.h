// base/kprofile.h: the configuration profile (text lines of a key and a value) and the
// user-interface language. A NULL profile argument always means the default profile.
#pragma once
#include <cstdint>

struct kprofile_key {
    char*   key;      // owned
    char*   value;    // owned; NULL once the key was removed
    int32_t line;     // line of the loaded file that produced it (from 0), -1 when added later
    uint8_t removed;  // 1 after kprofile_remove_key; the entry keeps its place
};

struct kprofile_data {
    int32_t       index;   // position of its file in the application's list, -1 for none
    char*         path;    // owned; the file it was loaded from or saves to
    char*         text;    // the file as loaded plus a terminator (length = block size - 1);
                           // NULL when nothing was loaded
    kprofile_key* keys;    // block; capacity = block size / entry size
    int32_t       count;   // entries used
    uint8_t       changed; // 1 when a save has something to write
    uint8_t       unread;  // 1 while its file may hold text the load did not read: a
                           // save then replaces that file only when it is missing or empty
};

// Default profile: made and loaded from the first existing file of the application's list,
// then the language is chosen. Deinit frees both without saving.
void kprofile_global_init();
void kprofile_global_deinit();
kprofile_data* kprofile_get_default();

// Empty profile (index -1, no path or text, room for 4 entries), counted as changed. p must
// hold nothing: zeroed or closed (empty the default with kprofile_close(NULL) first).
void kprofile_new(kprofile_data* p);
// Replaces p by the file at the virtual path; NULL takes the first file of the application's
// list that opens (none: index -1 and path ""). A missing file gives an empty profile.
void kprofile_load(const char* path, kprofile_data* p);
void kprofile_close(kprofile_data* p);  // frees everything; p may be zeroed

// Appends an entry (no search); returns its index, -1 for a NULL key, no table or no memory.
int         kprofile_add_key(const char* key, const char* value, int32_t line, kprofile_data* p);
// Marks the key removed (every entry of a key that the file holds twice), so a save drops it.
void        kprofile_remove_key(const char* key, kprofile_data* p);
// Sets a copy of value (not NULL); returns 0, the index of a new entry, or -1 on failure.
int         kprofile_set_str_value(const char* key, const char* value, kprofile_data* p);
int         kprofile_set_int_value(const char* key, int value, kprofile_data* p);
int         kprofile_get_int_value(const char* key, int default_value, kprofile_data* p);
// The value (owned by the profile, valid until it changes) or default_value.
const char* kprofile_get_str_value(const char* key, const char* default_value, kprofile_data* p);
// "-cfg" overrides: "KEY=VALUE|#REMOVED_KEY|..." split at separator.
void        kprofile_apply_config(const char* text, char separator, kprofile_data* p);
// Rewrites the file through a temporary file beside it (kfs_safe_open; a link there is
// replaced, its file never written), keeping every line no entry changed; 0 saved or
// unchanged, 1 nothing could be written (the profile stays changed).
int         kprofile_save(kprofile_data* p);
void        kprofile_remove_all_files();

// Language: the "locale_lang" key, else $LANG, else "en_US"; NULL before klocale_init.
void        klocale_init();
void        klocale_deinit();
const char* klocale_get_lang();
