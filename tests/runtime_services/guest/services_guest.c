/* Reaches the services library through the game's own imports: the user
 * name, a system parameter, an offline socket and its errno, a trophy, and
 * last the "Quit to Desktop" command, which without a window must end the
 * run with exit code 0. Each check prints one line; a failed one prints
 * "FAIL" and ends with exit(1). */
#include "guest_io.h"

extern void exit(int status) __attribute__((noreturn));
extern int sceUserServiceGetUserName(int user, char* name, unsigned long size);
extern int sceSystemServiceParamGetInt(int id, int* value);
extern int sceSystemServiceLaunchWebBrowser(const char* text, unsigned long argument);
extern int sceNetSocket(const char* name, int family, int type, int protocol);
extern int* sceNetErrnoLoc(void);
extern int sceNpTrophyUnlockTrophy(int context, int handle, int id, int* platinum);
extern int sceKernelUsleep(unsigned microseconds);

__attribute__((used, visibility("default"), aligned(16)))
const unsigned int qm_process_param[16] = {64, 0, 0, 0, 0x04508101u};

__attribute__((used, visibility("default"))) int qm_module_init(void) {
    return 0;
}

static void check(int ok, const char* line) {
    guest_print(ok ? "ok: " : "FAIL: ");
    guest_print(line);
    guest_print("\n");
    if (!ok) {
        exit(1);
    }
}

__attribute__((visibility("default"))) void guest_main(void) {
    char name[8] = {0};
    check(sceUserServiceGetUserName(1, name, 7) == 0 && name[0] == 'H' && name[5] == 'r' && name[6] == 0,
          "user name in 7 bytes");
    check(sceUserServiceGetUserName(1, name, 6) == (int)0x8096000A, "not in 6");
    int value = 0;
    check(sceSystemServiceParamGetInt(1000, &value) == 0 && value == 1, "parameter 1000 is 1");
    check(sceNetSocket("s", 2, 1, 0) == (int)0x80410133 && *sceNetErrnoLoc() == 51, "socket unreachable, errno 51");
    int platinum = 5;
    check(sceNpTrophyUnlockTrophy(1, 2, 5, &platinum) == 0 && platinum == -1, "trophy 5");
    sceSystemServiceLaunchWebBrowser("qm:q", 0);
    check(0, "still running after the quit");
}

__attribute__((visibility("default"))) void param6_main(void) {
    int value = 0;
    sceSystemServiceParamGetInt(6, &value);
    check(0, "still running after parameter 6");
}

/* Stays long enough for start-up's Discord status thread to make its first
 * round (it sleeps two seconds first). */
__attribute__((visibility("default"))) void linger_main(void) {
    sceKernelUsleep(3500000);
    exit(0);
}
