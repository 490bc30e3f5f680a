// base/klist.h: a compact list of text items with a 7-bit attribute each, kept in one
// text block plus a table of offsets, and its "KLMRLIST" file.
#pragma once
#include <cstdint>

struct klist_data {
    char*     text;        // items: attribute|0x80, text, 0 byte; one after the other
    uint32_t  used;        // bytes of text filled
    uint32_t* offsets;     // attribute byte of each item, in list order
    uint32_t  count;       // items
    int32_t   selected;    // selected item, -1 for none
    int32_t   scroll;      // list widget's scroll offset in pixels
};

void        klist_init(klist_data* list);
void        klist_deinit(klist_data* list);
void        klist_clear(klist_data* list);
void        klist_reset_selection(klist_data* list);
uint32_t    klist_get_items_num(klist_data* list);
int         klist_add_item(const char* text, int attr, klist_data* list);
void        klist_delete_item(uint32_t index, klist_data* list);
void        klist_move_item(uint32_t from, uint32_t to, klist_data* list);
char*       klist_get_item(uint32_t index, klist_data* list);
int         klist_get_attr(uint32_t index, klist_data* list);
void        klist_sort(klist_data* list);
// Writes the items in list order through a temporary file beside the file (kfs_safe_open; a
// link there is replaced), so a failed save keeps the old file; -1 for an empty list or a
// file that cannot be written (a FIFO or device at the name: left alone, never waited on).
int         klist_save(const char* virtual_path, klist_data* list);
int         klist_load(const char* virtual_path, klist_data* list);
