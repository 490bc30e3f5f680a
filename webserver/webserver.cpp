// webserver/webserver.cpp: the HTTP file server; a stand-in that logs the request until the
// server window and its thread exist.
#include "webserver/webserver.h"

#include "base/klog.h"

void webserver_open(window_manager*) {
    klog_printf("webserver_open(): the HTTP file server is not built yet\n");
}
