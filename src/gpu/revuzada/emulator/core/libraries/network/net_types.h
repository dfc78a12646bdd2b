#pragma once

// The Net library's address records that more than one unit shares.

#include "common/types.h"

namespace Libraries::Net {

/// One IPv4 address, network byte order.
struct OrbisNetInAddr {
    u32 inaddr_addr = 0;
};

} // namespace Libraries::Net
