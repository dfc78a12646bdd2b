/*
 * Looks up five entry points in the shared object named by QM_NEURALSR_PROVIDER and keeps them as
 * plain function pointers. Nothing here throws or asserts: an unset variable, a failed load or an
 * absent symbol just leaves pointers null, so a test has to ask Loaded() before it calls through
 * any of them.
 */
#pragma once

// The built provider as a host holds it: loaded with dlopen from its folder
// and reached only through the five exports. One load serves every test.

#include <cstdlib>
#include <string>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "ffx_exports.h"

namespace ProviderTest {

struct ProviderLibrary {
    void* handle = nullptr;
    PfnFfxCreateContext create = nullptr;
    PfnFfxDestroyContext destroy = nullptr;
    PfnFfxConfigure configure = nullptr;
    PfnFfxQuery query = nullptr;
    PfnFfxDispatch dispatch = nullptr;

    // The function-local static runs the lambda on the first call, even when threads race for it.
    // A failed load is kept too and not tried again.
    static const ProviderLibrary& Get() {
        static const ProviderLibrary library = [] {
            ProviderLibrary l;
            const char* path = std::getenv("QM_NEURALSR_PROVIDER");
            // RTLD_NOW makes an unresolved function symbol fail the load here instead of at the
            // first call into the provider.
            l.handle = path != nullptr ? ::dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
            if (l.handle != nullptr) {
                l.create = reinterpret_cast<PfnFfxCreateContext>(::dlsym(l.handle, "ffxCreateContext"));
                l.destroy = reinterpret_cast<PfnFfxDestroyContext>(::dlsym(l.handle, "ffxDestroyContext"));
                l.configure = reinterpret_cast<PfnFfxConfigure>(::dlsym(l.handle, "ffxConfigure"));
                l.query = reinterpret_cast<PfnFfxQuery>(::dlsym(l.handle, "ffxQuery"));
                l.dispatch = reinterpret_cast<PfnFfxDispatch>(::dlsym(l.handle, "ffxDispatch"));
            }
            return l;
        }();
        return library;
    }

    // Tests the pointers and not the handle, so a library that lacks one export counts as not
    // loaded.
    bool Loaded() const {
        return create != nullptr && destroy != nullptr && configure != nullptr &&
               query != nullptr && dispatch != nullptr;
    }
};

} // namespace ProviderTest
