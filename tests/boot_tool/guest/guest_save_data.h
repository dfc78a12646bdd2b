/* The console's save-data mount request, as guest programs hand it to
 * sceSaveDataMount. */
#pragma once

#include "guest_io.h"

/* The save-data mount request: user, title, folder, ..., mount mode. */
struct save_mount_request {
    int user_id;
    int reserved0;
    const char* title;
    const char* folder;
    guest_u64 reserved1[2];
    unsigned mount_mode;
    unsigned reserved2;
    guest_u64 reserved3[4];
};
