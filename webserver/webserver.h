// webserver/webserver.h: the HTTP file server ("Wi-Fi Export/Import"): its window and the
// server thread that lists, sends, takes and removes files of the work folder.
#pragma once

struct window_manager;

// Opens the HTTP server window unless it is open. Until the server exists: a log line.
void webserver_open(window_manager* wm);
