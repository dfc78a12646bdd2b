#pragma once

// The one process-wide instance of a type, made on first use and destroyed at
// exit.

namespace Common {

template <typename T>
class Singleton {
public:
    static T* Instance() {
        static T instance;
        return &instance;
    }
};

} // namespace Common
