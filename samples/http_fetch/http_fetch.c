/* The HTTP sample: a guest program that reads a URL from /app0/url.txt,
 * fetches it through the console's Http library (library context, template,
 * connection, request, send), waits for the answer on an epoll object, reads
 * the status and the body, and prints
 *   http_fetch: status S, N bytes, crc32 C
 * before it ends through its exit import with 0. Lines after the URL may set
 * the template's receive time-out and response-header maximum, as
 * "recv_timeout_us=N" and "response_header_max=N". A request that fails in
 * transport prints
 *   http_fetch: request failed: 0xCODE
 * with the library's code (sceHttpGetLastErrno) and ends with 13. What the
 * sample needs is named when it is missing: a folder without url.txt (2), or
 * a run without QM_ONLINE=1, whose network libraries answer as a console
 * without a connection (14). Any other failure prints its step and the
 * library's code and ends with a code of its own. */
#include "guest_io.h"

extern void exit(int status) __attribute__((noreturn));

extern int sceKernelOpen(const char* path, int flags, int mode);
extern long sceKernelRead(int fd, void* buffer, unsigned long size);
extern int sceKernelClose(int fd);
extern int sceNetCtlGetState(int* state);

struct http_event {
    unsigned events;
    unsigned event_detail;
    int id;
    unsigned padding;
    void* user_arg;
};
extern int sceHttpInit(int libnet_mem_id, int libssl_ctx_id, unsigned long pool_size);
extern int sceHttpTerm(int ctx);
extern int sceHttpCreateTemplate(int ctx, const char* user_agent, int http_version, int auto_proxy);
extern int sceHttpCreateConnectionWithURL(int tmpl, const char* url, int keep_alive);
extern int sceHttpCreateRequestWithURL(int conn, int method, const char* url,
                                       unsigned long content_length);
extern int sceHttpSendRequest(int req, const void* post_data, unsigned long size);
extern int sceHttpCreateEpoll(int ctx, void** handle);
extern int sceHttpSetEpoll(int id, void* handle, void* user_arg);
extern int sceHttpWaitRequest(void* handle, struct http_event* events, int max_events, int timeout);
extern int sceHttpDestroyEpoll(int ctx, void* handle);
extern int sceHttpGetStatusCode(int req, int* status);
extern int sceHttpGetLastErrno(int req, int* code);
extern int sceHttpSetRecvTimeOut(int id, unsigned usec);
extern int sceHttpSetResponseHeaderMaxSize(int id, unsigned long size);
extern int sceHttpReadData(int req, void* data, unsigned long size);
extern int sceHttpDeleteRequest(int req);
extern int sceHttpDeleteConnection(int conn);
extern int sceHttpDeleteTemplate(int tmpl);

__attribute__((used, visibility("default"), aligned(16)))
const unsigned int qm_process_param[16] = {64, 0, 0, 0, 0x04508101u};

__attribute__((used, visibility("default"))) int qm_module_init(void) {
    return 0;
}

/* Stops with one line that names what the sample needs. */
static void need(const char* what, int exit_code) {
    struct guest_line line = guest_line_start();
    guest_line_text(&line, "http_fetch: ");
    guest_line_text(&line, what);
    guest_line_text(&line, "\n");
    guest_line_write(&line);
    exit(exit_code);
}

/* Stops with the step that failed and the code it gave. */
static void fail(const char* step, int code, int exit_code) {
    struct guest_line line = guest_line_start();
    guest_line_text(&line, "http_fetch: ");
    guest_line_text(&line, step);
    guest_line_text(&line, " failed: 0x");
    guest_line_hex(&line, (unsigned)code, 8);
    guest_line_text(&line, "\n");
    guest_line_write(&line);
    exit(exit_code);
}

/* CRC-32 of the IEEE polynomial (reflected 0xEDB88320), as zlib computes it. */
static unsigned crc32_update(unsigned crc, const unsigned char* data, long length) {
    crc = ~crc;
    for (long i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

static char url[1024];
static unsigned long recv_timeout_us;
static unsigned long response_header_max;

/* Whether line (of length n) is name=DIGITS; the number goes to value. */
static int setting(const char* line, long n, const char* name, unsigned long* value) {
    long i = 0;
    while (name[i] != 0) {
        if (i >= n || line[i] != name[i]) return 0;
        ++i;
    }
    if (i >= n || line[i] != '=') return 0;
    unsigned long number = 0;
    for (++i; i < n && line[i] >= '0' && line[i] <= '9'; ++i) {
        number = number * 10 + (unsigned long)(line[i] - '0');
    }
    *value = number;
    return 1;
}

static void read_url(void) {
    const int fd = sceKernelOpen("/app0/url.txt", 0, 0);
    if (fd < 0) {
        need("no /app0/url.txt: put the URL to fetch on the first line of url.txt in the folder "
             "--app0 names",
             2);
    }
    const long got = sceKernelRead(fd, url, sizeof(url) - 1);
    sceKernelClose(fd);
    if (got <= 0) {
        fail("reading /app0/url.txt", (int)got, 3);
    }
    url[got] = 0;
    /* The URL ends at the first line end; the settings follow it. */
    long n = 0;
    while (n < got && url[n] != '\n' && url[n] != '\r') {
        ++n;
    }
    for (long at = n; at < got;) {
        while (at < got && (url[at] == '\n' || url[at] == '\r')) ++at;
        long end = at;
        while (end < got && url[end] != '\n' && url[end] != '\r') ++end;
        if (!setting(url + at, end - at, "recv_timeout_us", &recv_timeout_us)) {
            setting(url + at, end - at, "response_header_max", &response_header_max);
        }
        at = end;
    }
    while (n > 0 && url[n - 1] == ' ') {
        --n;
    }
    url[n] = 0;
    if (n == 0) {
        fail("reading a URL from /app0/url.txt", 0, 3);
    }
}

static unsigned char piece[4096];

__attribute__((visibility("default"))) void guest_main(const guest_u64* arguments,
                                                       void (*finalizer)(void)) {
    (void)arguments;
    read_url();
    /* The connection state: 3, an address obtained, only with QM_ONLINE=1. */
    int state = 0;
    if (sceNetCtlGetState(&state) != 0 || state != 3) {
        need("the network is off: run qm-runner with QM_ONLINE=1 to let the game's requests out", 14);
    }
    const int ctx = sceHttpInit(0, 0, 256 * 1024);
    if (ctx < 0) fail("sceHttpInit", ctx, 4);
    const int tmpl = sceHttpCreateTemplate(ctx, "http_fetch/1.0", 2, 1);
    if (tmpl < 0) fail("sceHttpCreateTemplate", tmpl, 5);
    if (recv_timeout_us != 0) {
        const int set = sceHttpSetRecvTimeOut(tmpl, (unsigned)recv_timeout_us);
        if (set < 0) fail("sceHttpSetRecvTimeOut", set, 5);
    }
    if (response_header_max != 0) {
        const int set = sceHttpSetResponseHeaderMaxSize(tmpl, response_header_max);
        if (set < 0) fail("sceHttpSetResponseHeaderMaxSize", set, 5);
    }
    const int conn = sceHttpCreateConnectionWithURL(tmpl, url, 1);
    if (conn < 0) fail("sceHttpCreateConnectionWithURL", conn, 6);
    const int req = sceHttpCreateRequestWithURL(conn, 0, url, 0);
    if (req < 0) fail("sceHttpCreateRequestWithURL", req, 7);
    void* epoll = 0;
    int rc = sceHttpCreateEpoll(ctx, &epoll);
    if (rc < 0) fail("sceHttpCreateEpoll", rc, 8);
    rc = sceHttpSetEpoll(req, epoll, (void*)url);
    if (rc < 0) fail("sceHttpSetEpoll", rc, 8);
    rc = sceHttpSendRequest(req, 0, 0);
    if (rc < 0) fail("sceHttpSendRequest", rc, 9);
    struct http_event event = {0, 0, 0, 0, 0};
    rc = sceHttpWaitRequest(epoll, &event, 1, -1);
    if (rc != 1) fail("sceHttpWaitRequest", rc, 10);
    if (event.id != req || event.user_arg != (void*)url) fail("matching the epoll event", event.id, 10);
    if (event.events != 0x10003u) {
        int code = 0;
        rc = sceHttpGetLastErrno(req, &code);
        if (rc < 0) fail("sceHttpGetLastErrno", rc, 12);
        struct guest_line failed = guest_line_start();
        guest_line_text(&failed, "http_fetch: request failed: 0x");
        guest_line_hex(&failed, (unsigned)code, 8);
        guest_line_text(&failed, "\n");
        guest_line_write(&failed);
        exit(13);
    }
    int status = 0;
    rc = sceHttpGetStatusCode(req, &status);
    if (rc < 0) fail("sceHttpGetStatusCode", rc, 11);
    unsigned long total = 0;
    unsigned crc = 0;
    for (;;) {
        const int n = sceHttpReadData(req, piece, sizeof(piece));
        if (n < 0) fail("sceHttpReadData", n, 12);
        if (n == 0) break;
        crc = crc32_update(crc, piece, n);
        total += (unsigned long)n;
    }
    struct guest_line line = guest_line_start();
    guest_line_text(&line, "http_fetch: status ");
    guest_line_decimal(&line, (unsigned long)status);
    guest_line_text(&line, ", ");
    guest_line_decimal(&line, total);
    guest_line_text(&line, " bytes, crc32 ");
    guest_line_hex(&line, crc, 8);
    guest_line_text(&line, "\n");
    guest_line_write(&line);
    sceHttpDestroyEpoll(ctx, epoll);
    sceHttpDeleteRequest(req);
    sceHttpDeleteConnection(conn);
    sceHttpDeleteTemplate(tmpl);
    sceHttpTerm(ctx);
    finalizer();
    exit(0);
}
