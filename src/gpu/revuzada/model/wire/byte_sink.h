#pragma once

// A borrowed callable taking a run of bytes: what the allocation-free forms of
// the stream hand each message or datagram to. It holds no copy of the
// callable, so it lives only as long as the call it is passed to.

#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>

namespace QuillmoorCoop {

class ByteSink {
public:
    template <typename F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, ByteSink> &&
                 std::is_invocable_v<F&, std::span<const uint8_t>>)
    ByteSink(F&& callable) // NOLINT(google-explicit-constructor): passed as a lambda
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
          call_([](void* object, std::span<const uint8_t> bytes) {
              (*static_cast<std::remove_reference_t<F>*>(object))(bytes);
          }) {}

    void operator()(std::span<const uint8_t> bytes) const { call_(object_, bytes); }

private:
    void* object_;
    void (*call_)(void*, std::span<const uint8_t>);
};

} // namespace QuillmoorCoop
