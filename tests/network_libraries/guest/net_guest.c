/* Sends one UDP datagram to itself on 127.0.0.1 and receives it, through the
 * game's own libSceNet imports, and reads the IPv6 loopback constant through
 * a data import, then opens and ends an HTTP library context through the
 * libSceHttp imports. Each check prints one line; a failed one prints "FAIL" and
 * ends with exit(1). */
#include "guest_io.h"

extern void exit(int status) __attribute__((noreturn));

/* The fields add up to 16 bytes with no padding (1 + 1 + 2 + 4 + 8), which is the 16 written into
   len and expected back from sceNetGetsockname. The port and address stay in network byte order. */
struct net_sockaddr {
    unsigned char len;
    unsigned char family;
    unsigned short port;
    unsigned int addr;
    unsigned char zero[8];
};

extern int sceNetSocket(const char* name, int family, int type, int protocol);
extern int sceNetBind(int s, const struct net_sockaddr* addr, unsigned len);
extern int sceNetGetsockname(int s, struct net_sockaddr* addr, unsigned* len);
extern int sceNetSendto(int s, const void* buf, unsigned long len, int flags,
                        const struct net_sockaddr* addr, unsigned addrlen);
extern int sceNetRecvfrom(int s, void* buf, unsigned long len, int flags, struct net_sockaddr* addr,
                          unsigned* addrlen);
extern int sceNetSocketClose(int s);
extern unsigned short sceNetHtons(unsigned short value);
extern int sceNetInetPton(int af, const char* src, void* dst);
extern int* sceNetErrnoLoc(void);
extern int sceNetCtlGetState(int* state);
extern const unsigned char in6addr_loopback[16];
extern int sceHttpInit(int libnetMemId, int libsslCtxId, unsigned long poolSize);
extern int sceHttpTerm(int libhttpCtxId);
extern int sceHttpCreateTemplate(int libhttpCtxId, const char* userAgent, int httpVer,
                                 int isAutoProxyConf);
extern int sceHttpDeleteTemplate(int tmplId);
extern int sceHttpDbgShowStat(void);

__attribute__((used, visibility("default"), aligned(16)))
const unsigned int qm_process_param[16] = {64, 0, 0, 0, 0x04508101u};

__attribute__((used, visibility("default"))) int qm_module_init(void) {
    return 0;
}

/* The first failure ends the program, so a later check may rely on the ones before it: the socket
   number is used only once it is known to be 1024 or more. */
static void check(int ok, const char* line) {
    guest_print(ok ? "ok: " : "FAIL: ");
    guest_print(line);
    guest_print("\n");
    if (!ok) {
        exit(1);
    }
}

__attribute__((used, visibility("default"))) int guest_main(void) {
    /* Starting at -1 makes a call that returns 0 without writing the state fail the check. */
    int state = -1;
    check(sceNetCtlGetState(&state) == 0 && state == 3, "online");
    int loopback_ok = in6addr_loopback[15] == 1;
    for (int i = 0; i < 15; ++i) {
        loopback_ok = loopback_ok && in6addr_loopback[i] == 0;
    }
    check(loopback_ok, "in6addr_loopback is ::1");

    const int s = sceNetSocket("guest-udp", 2, 2, 0);
    check(s >= 1024, "socket");
    /* Port 0 lets the system pick a free port, so the real one has to be read back below. The
       address is filled in place by the next call. */
    struct net_sockaddr local = {16, 2, 0, 0, {0}};
    check(sceNetInetPton(2, "127.0.0.1", &local.addr) == 1, "127.0.0.1 read");
    check(sceNetBind(s, &local, sizeof(local)) == 0, "bound to 127.0.0.1");
    struct net_sockaddr bound = {0};
    unsigned length = sizeof(bound);
    check(sceNetGetsockname(s, &bound, &length) == 0 && length == 16 && bound.port != 0 &&
              bound.addr == local.addr,
          "its port");
    char buffer[32];
    /* This has to come before the send, while the queue is still empty. Flag 0x80 makes the call
       return at once, and the low byte of the code is the error number: 0x23 is 35. */
    check(sceNetRecvfrom(s, buffer, sizeof(buffer), 0x80, 0, 0) == (int)0x80410123 &&
              *sceNetErrnoLoc() == 35,
          "nothing queued: would block");

    static const char message[] = "quillmoor";
    /* The destination is the address read back, since local still holds port 0. The 9 bytes leave
       out the closing zero. */
    check(sceNetSendto(s, message, 9, 0, &bound, sizeof(bound)) == 9, "sent");
    struct net_sockaddr from = {0};
    unsigned from_length = sizeof(from);
    const int got = sceNetRecvfrom(s, buffer, sizeof(buffer), 0, &from, &from_length);
    int same = got == 9;
    /* A wrong count skips the loop, so bytes that were never received are not compared. */
    for (int i = 0; same && i < 9; ++i) {
        same = buffer[i] == message[i];
    }
    check(same, "received the datagram");
    /* Swapping twice must give the port back, as 0x1234 becomes 0x3412 and then 0x1234 again. */
    check(from.port == bound.port && from.addr == local.addr && sceNetHtons(sceNetHtons(from.port)) == from.port,
          "from itself");
    check(sceNetSocketClose(s) == 0, "closed");

    const int ctx = sceHttpInit(0, 0, 65536);
    check(ctx > 0, "http context");
    const int tmpl = sceHttpCreateTemplate(ctx, "qm-guest", 2, 0);
    check(tmpl > 0 && sceHttpDeleteTemplate(tmpl) == 0, "http template");
    check(sceHttpDbgShowStat() == 0, "a logged http stub");
    /* The operands run left to right: the first call ends the context, and the second must fail
       because that id is gone. */
    check(sceHttpTerm(ctx) == 0 && sceHttpTerm(ctx) != 0, "http context ended");
    guest_print("net: all checks passed\n");
    exit(0);
}
