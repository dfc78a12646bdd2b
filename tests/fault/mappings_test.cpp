/*
 * Checks the module list and the address lookup against two independent sources: the dynamic
 * loader's answer from dladdr, and memory that the test maps itself. The crc32 function of zlib
 * serves as an address known to lie in a shared library, so both tests expect a path containing
 * libz and the base that dladdr reports.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <zlib.h>

#include "platform/mappings.h"

namespace {

TEST(Mappings, LoadedModulesStartWithTheProgram) {
    const auto modules = Platform::LoadedModules();
    ASSERT_FALSE(modules.empty());
    const auto own = reinterpret_cast<std::uint64_t>(&Platform::LoadedModules);
    EXPECT_TRUE(modules[0].path.empty());
    EXPECT_LE(modules[0].begin, own);
    EXPECT_GT(modules[0].end, own);

    const auto crc = reinterpret_cast<std::uint64_t>(&::crc32);
    Dl_info info{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(crc), &info), 0);
    bool found = false;
    for (const auto& module : modules) {
        // The range is half-open: begin belongs to the module, end does not.
        if (crc >= module.begin && crc < module.end) {
            EXPECT_EQ(module.begin, reinterpret_cast<std::uint64_t>(info.dli_fbase));
            EXPECT_NE(module.path.find("libz"), std::string::npos) << module.path;
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

TEST(Mappings, FindMappingTellsFilesFromAnonymousMemory) {
    Platform::MappingInfo mapping;
    const auto crc = reinterpret_cast<std::uint64_t>(&::crc32);
    Dl_info info{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(crc), &info), 0);
    ASSERT_TRUE(Platform::FindMapping(crc, mapping));
    EXPECT_TRUE(mapping.file_backed);
    EXPECT_EQ(mapping.module_base, reinterpret_cast<std::uint64_t>(info.dli_fbase));
    EXPECT_NE(std::string(mapping.path).find("libz"), std::string::npos) << mapping.path;

    void* anonymous = ::mmap(nullptr, 8192, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(anonymous, MAP_FAILED);
    const auto begin = reinterpret_cast<std::uint64_t>(anonymous);
    // 4100 is 4 bytes into the second 4096-byte page, so the lookup has to accept an unaligned
    // address in the middle of a mapping.
    ASSERT_TRUE(Platform::FindMapping(begin + 4100, mapping));
    EXPECT_FALSE(mapping.file_backed);
    // The range found may be wider than the 8192 bytes asked for, because the kernel can merge
    // neighbouring anonymous mappings of equal protection.
    EXPECT_LE(mapping.begin, begin);
    EXPECT_GE(mapping.end, begin + 8192);
    ::munmap(anonymous, 8192);
    EXPECT_FALSE(Platform::FindMapping(begin + 4100, mapping) && mapping.begin <= begin &&
                 mapping.end >= begin + 8192 && !mapping.file_backed)
        << "unmapped memory is no longer found";
    EXPECT_FALSE(Platform::FindMapping(0, mapping));
}

} // namespace
