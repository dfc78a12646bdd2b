#pragma once

// The Net library's records that more than one unit shares.

#include "common/types.h"

namespace Libraries::Net {

/// One IPv4 address, network byte order.
struct OrbisNetInAddr {
    u32 inaddr_addr = 0;
};

/// The multiple-record answer of the resolver: 16 records, then the counts.
struct OrbisNetResolverAddr {
    u8 addr[16];
    s32 af;
};
struct OrbisNetResolverInfo {
    OrbisNetResolverAddr addrs[16];
    u32 records;
    u32 recordsv4;
};
static_assert(sizeof(OrbisNetResolverAddr) == 20);
static_assert(sizeof(OrbisNetResolverInfo) == 328);

} // namespace Libraries::Net

namespace Libraries::NetCtl {

/// An adapter's hardware address.
struct OrbisNetEtherAddr {
    u8 data[6];
};

} // namespace Libraries::NetCtl

namespace Libraries::Kernel {

/// The console's stat record (FreeBSD layout); the socket kinds fill the mode.
struct OrbisKernelStat {
    u32 st_dev;
    u32 st_ino;
    u16 st_mode;
    u16 st_nlink;
    u8 rest[108];
};
static_assert(sizeof(OrbisKernelStat) == 120);

} // namespace Libraries::Kernel
