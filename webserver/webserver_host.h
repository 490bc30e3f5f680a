// webserver/webserver_host.h: whether a request's Host header names this server, so a page
// of another site whose name was pointed at this machine (DNS rebinding) gets nothing.
// Requests: webserver_request.h.
#pragma once

// True when host ("name" or "name:port") names this machine by one of its own IPv4 addresses
// (any interface's, 127.0.0.1 included, or the one the connection sock arrived on) or as
// "localhost", with the port sock was accepted on; no port means 80, as browsers leave out
// the default. Bracketed IPv6 literals are refused: the server listens on IPv4 only.
bool webserver_host_ok(const char* host, int sock);
