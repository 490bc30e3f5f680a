// webserver/webserver_request.h: one HTTP/1.0 request of the file server: reading it, the
// body reader of uploads, and the answers (folder pages, files, error pages). The server
// thread and window: webserver.h.
#pragma once
#include <cstdint>

enum : int32_t {
    HTTP_METHOD_GET  = 0,
    HTTP_METHOD_HEAD = 1,
    HTTP_METHOD_POST = 2,
    HTTP_METHOD_NONE = 3,  // no request line parsed
};

constexpr int WEBSERVER_LINE_SIZE = 2048;   // a request, header or part-header line: 2046 bytes
constexpr int BS_BUFFER_SIZE      = 65536;  // body reader
constexpr int WEBSERVER_HEAD_MS   = 5000;   // the whole request head, from the connection's start

// The state of one request (one connection).
struct webserver_request {
    int32_t method;          // HTTP_METHOD_
    int64_t content_length;  // -1 none given, -2 negative or unparsable
    char*   boundary;        // owned, or null
    char*   path;            // owned: the decoded path without the query
    char*   query;           // owned, or null when empty
    char*   full_path;       // owned: webserver_root followed by the path
    int32_t at_root;         // the path is exactly "/"
    int32_t line_count;      // lines read so far
    char*   origin;          // owned "Origin" header, or null
    char*   host;            // owned "Host" header, or null
};

// The buffered reader of a request body; never reads past the content length.
struct bs_stream {
    int32_t sock;
    char    buffer[BS_BUFFER_SIZE];
    int64_t bytes;           // bytes in the buffer
    int32_t pos;             // read position in the buffer
    int64_t consumed;        // body bytes taken so far
    int64_t content_length;
    int32_t end;             // the whole body has been consumed
    int32_t error;           // the browser closed early, a read failed, or it timed out
};

// Answers one accepted connection; the caller closes it. 0 when answered (an error page
// included), -1 when no request came in time, a wait failed, or sending a file failed.
int32_t webserver_serve_connection(int32_t sock);

// One line of the request, a byte per read, into buffer (WEBSERVER_LINE_SIZE bytes): up to a
// line feed (kept), the end of the stream or 2046 bytes. 1 read, 0 the line was not complete
// by deadline (ktime_get_ms time) or the server is stopping, -1 the wait failed.
int read_line(int32_t sock, char* buffer, uint32_t deadline);

// Body reader for content_length bytes of the socket (kmem block; bs_close frees it).
bs_stream* bs_open(int32_t sock, int64_t content_length);
void       bs_close(bs_stream* s);
// The next body byte, or -1 at the end (end flag) or on an error (error flag).
int        bs_getc(bs_stream* s);
// Makes sure at least one byte is buffered; false at the end or on an error.
bool       bs_fill(bs_stream* s);
// One part-header line into buffer (WEBSERVER_LINE_SIZE bytes), up to a line feed or 2046
// bytes, trailing bytes up to 32 removed; its length, or -1 when the body ended first.
int        bs_read_line(bs_stream* s, char* buffer);

// What an upload asked for, filled by webserver_upload.
struct webserver_post {
    int32_t code;           // 0 done, else the HTTP status of the refusal or failure
    int32_t files;          // files stored
    char    mkdir_name[WEBSERVER_LINE_SIZE];   // "d" field, or empty
    char    remove_name[WEBSERVER_LINE_SIZE];  // "R" field, or empty
};

// Reads a multipart body into folder (a descriptor of the folder the form was posted to):
// the "t" token field must come first; files are written under a temporary name and renamed
// once their part ended complete; "d" and "R" fields are handed back. Reads no byte beyond
// the content length.
void webserver_upload(int32_t sock, const webserver_request* req, int folder, webserver_post* out);

// True for a name a command or upload may act on: not empty, ".", "..", nor holding "/".
bool webserver_name_ok(const char* name);
