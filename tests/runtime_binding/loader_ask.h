#pragma once

// The loader's ask of one import, as a load makes it: the name's key decoded
// as the loader decodes it while reading the names, then asked through a
// LoadResolver, which remembers nothing.

#include "runtime/binding/binding.h"
#include "runtime/binding/import_key.h"

namespace BindingTest {

inline void* LoaderAsk(const char* import_name, int is_data) {
    Runtime::Binding::ImportKey key;
    if (!Runtime::Binding::KeyOf(import_name, key) || !Runtime::Binding::HasCodes(key)) {
        key = {};
    }
    Runtime::Binding::LoadResolver load;
    return load.Resolve(key, import_name, is_data);
}

} // namespace BindingTest
