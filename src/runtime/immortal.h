#pragma once

// Process-wide tables that are never destroyed: when the guest calls exit,
// the host's exit runs static destructors while other guest threads, hooks
// and the GPU side may still be inside the runtime's libraries.

namespace Runtime {

/// The one object of type T, made on first use and never destroyed.
template <typename T>
T& Immortal() {
    static T* const object = new T;
    return *object;
}

} // namespace Runtime
