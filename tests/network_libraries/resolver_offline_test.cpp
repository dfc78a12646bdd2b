// The resolver with QM_ONLINE off: every start is refused with the offline
// code, which the resolver keeps; creation, errors and destroy.

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/handle_table.h"
#include "emulator/core/libraries/network/net.h"
#include "emulator/core/libraries/network/net_resolver.h"

namespace {

namespace Net = Libraries::Net;

// The stored error is read before and after the refused starts, so a change from 0 to the offline
// code can only come from them.
TEST(ResolverOffline, StartsAreRefusedAndTheErrorKept) {
    const int rid = Net::sceNetResolverCreate(nullptr, 5, 0);
    // The null name is accepted and is kept as an empty guest name. This is an ASSERT because the
    // next line dereferences the table entry for rid.
    ASSERT_GE(rid, 1024);
    EXPECT_EQ(Core::FileSys::HandleTable::Instance().GetFile(rid)->m_guest_name, "");
    // Starting at -1 shows that the getter really wrote the 0.
    s32 status = -1;
    ASSERT_EQ(Net::sceNetResolverGetError(rid, &status), 0);
    EXPECT_EQ(status, 0);
    Net::OrbisNetInAddr addr{0x1234};
    // Cleared first, so the 225 below must have been set by this start and not by an earlier call.
    Net::net_errno = 0;
    EXPECT_EQ(Net::sceNetResolverStartNtoa(rid, "localhost", &addr, 0, 0, 0),
              Net::ORBIS_NET_ERROR_RESOLVER_OFFLINE);
    EXPECT_EQ(Net::net_errno, 225);
    EXPECT_EQ(addr.inaddr_addr, 0x1234u);
    ASSERT_EQ(Net::sceNetResolverGetError(rid, &status), 0);
    EXPECT_EQ(status, Net::ORBIS_NET_ERROR_RESOLVER_OFFLINE);
    Net::OrbisNetResolverInfo info{};
    // A marker value: a refused start must not even reset the count to 0.
    info.records = 9;
    EXPECT_EQ(Net::sceNetResolverStartNtoaMultipleRecords(rid, "localhost", &info, 0, 0, 0),
              Net::ORBIS_NET_ERROR_RESOLVER_OFFLINE);
    EXPECT_EQ(info.records, 9u) << "left as it was on failure";
    EXPECT_EQ(Net::sceNetResolverDestroy(rid), 0);
}

TEST(ResolverOffline, CreationErrorsAndDestroyFreesTheHandle) {
    // Creating and deleting a handle reveals the number the next creation will get, provided
    // nothing else takes one in between.
    const int before = Core::FileSys::HandleTable::Instance().CreateHandle();
    Core::FileSys::HandleTable::Instance().DeleteHandle(before);
    // The third argument is 1 here and 0 in the create that succeeds below.
    EXPECT_EQ(Net::sceNetResolverCreate("x", 0, 1), static_cast<int>(0x80410116));
    const int rid = Net::sceNetResolverCreate("named", 0, 0);
    EXPECT_EQ(rid, before) << "the failed create took no handle";
    s32 status = 0;
    EXPECT_EQ(Net::sceNetResolverGetError(rid, nullptr), static_cast<int>(0x80410116));
    EXPECT_EQ(Net::sceNetResolverGetError(4000, &status), static_cast<int>(0x80410109));
    Net::OrbisNetInAddr addr{};
    EXPECT_EQ(Net::sceNetResolverStartNtoa(4000, "localhost", &addr, 0, 0, 0),
              static_cast<int>(0x80410109));
    EXPECT_EQ(Net::sceNetResolverDestroy(rid), 0);
    EXPECT_EQ(Net::sceNetResolverGetError(rid, &status), static_cast<int>(0x80410109));
    EXPECT_EQ(Net::sceNetResolverDestroy(rid), static_cast<int>(0x80410109));
    // Getting rid back shows that destroy released the slot; the delete then leaves the table as
    // it was found.
    EXPECT_EQ(Core::FileSys::HandleTable::Instance().CreateHandle(), rid) << "the handle is free";
    Core::FileSys::HandleTable::Instance().DeleteHandle(rid);
}

} // namespace
