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
    char*         text;    // the file as loaded, kept for saving; NULL when nothing was loaded
    kprofile_key* keys;    // block; capacity = block size / entry size
    int32_t       count;   // entries used
    uint8_t       changed; // 1 when a save has something to write
};

void kprofile_global_init();
void kprofile_global_deinit();
kprofile_data* kprofile_get_default();

void        kprofile_new(kprofile_data* p);  // empty profile, counted as changed
void        kprofile_load(const char* path, kprofile_data* p);
void        kprofile_close(kprofile_data* p);
int         kprofile_add_key(const char* key, const char* value, int32_t line, kprofile_data* p);
void        kprofile_remove_key(const char* key, kprofile_data* p);
int         kprofile_set_str_value(const char* key, const char* value, kprofile_data* p);
int         kprofile_set_int_value(const char* key, int value, kprofile_data* p);
int         kprofile_get_int_value(const char* key, int default_value, kprofile_data* p);
const char* kprofile_get_str_value(const char* key, const char* default_value, kprofile_data* p);
void        kprofile_apply_config(const char* text, char separator, kprofile_data* p);
int         kprofile_save(kprofile_data* p);  // 0 saved or unchanged, 1 nothing could be written
void        kprofile_remove_all_files();

void        klocale_init();
void        klocale_deinit();
const char* klocale_get_lang();
