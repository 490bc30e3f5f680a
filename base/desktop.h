// base/desktop.h: the desktop's text clipboard, opening a web address in the browser, and
// the host's network addresses.
#pragma once
#include <cstdint>

struct window_manager;
struct ifaddrs;

// Hands the text of a file to the clipboard; 0, or -1 when the file is empty or unreadable.
int kclipboard_copy(window_manager* wm, const char* virtual_path, uint32_t flags = 0);
// Writes the clipboard's text to "3:/kalmir_clipboard" (whole or not at all, through a
// temporary file; no link followed) and returns that path as a new block (the caller frees
// it), also when the file cannot be made; NULL when the clipboard holds no text or its
// write failed.
char* kclipboard_paste(window_manager* wm, int reserved1 = 0, int reserved2 = 0);

// Starts the desktop's URL opener with the url as its only argument; no shell.
void open_url(window_manager* wm, const char* url);

// LAN address and the list of addresses as new blocks; 0, or -2 when interfaces can't be listed.
int knet_get_host_info(char** lan_address, char** all_addresses);
// The same from a given interface list (getifaddrs' chain); -1 when a text can't be made.
int knet_host_info_from_list(const struct ifaddrs* list, char** lan_address, char** all_addresses);
