#pragma once

// A library's entry points as the game binds them: its NIDs as published,
// each with the function it must reach, and the check that the library's
// registration gives exactly these, in this order.

#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/binding/hle_symbols.h"

namespace NpTest {

struct PublishedNid {
    const char* nid;
    const void* function;
};

/// Registers the library once per process (`Register(&resolver)`).
template <void (*Register)(Core::Loader::SymbolsResolver*)>
void RegisterOnce() {
    static const bool registered = [] {
        Core::Loader::SymbolsResolver resolver;
        Register(&resolver);
        return true;
    }();
    (void)registered;
}

/// Every record of `library` is a function of its own module, the NIDs come
/// in the published order, and each finds its function.
inline void ExpectPublishedInOrder(const std::string& library, std::span<const PublishedNid> published) {
    std::vector<std::string> registered;
    for (u32 i = 0; i < Core::Loader::SymbolCount(); ++i) {
        const auto record = Core::Loader::SymbolAt(i);
        if (record.library == library) {
            EXPECT_EQ(record.module, library);
            EXPECT_EQ(record.type, Core::Loader::SymbolType::Function);
            registered.push_back(record.nid);
        }
    }
    ASSERT_EQ(registered.size(), published.size());
    for (std::size_t i = 0; i < registered.size(); ++i) {
        EXPECT_EQ(registered[i], published[i].nid);
        EXPECT_EQ(Core::Loader::FindSymbol(published[i].nid), reinterpret_cast<u64>(published[i].function))
            << published[i].nid;
    }
}

} // namespace NpTest
