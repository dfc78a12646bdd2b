#pragma once

// A move-only owning callable: holds any callable (move-only ones included)
// and calls it with the given arguments. Empty when default-constructed;
// calling an empty one is a broken invariant.

#include <memory>
#include <type_traits>
#include <utility>

namespace Common {

template <typename R, typename... Args>
class UniqueFunction {
public:
    UniqueFunction() = default;
    UniqueFunction(std::nullptr_t) {}

    template <typename F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, UniqueFunction> &&
                 std::is_invocable_r_v<R, std::remove_cvref_t<F>&, Args...>)
    UniqueFunction(F&& callable)
        : holder(std::make_unique<Typed<std::remove_cvref_t<F>>>(std::forward<F>(callable))) {}

    UniqueFunction(UniqueFunction&&) noexcept = default;
    UniqueFunction& operator=(UniqueFunction&&) noexcept = default;
    UniqueFunction(const UniqueFunction&) = delete;
    UniqueFunction& operator=(const UniqueFunction&) = delete;

    R operator()(Args... args) const { return holder->Call(std::forward<Args>(args)...); }

    explicit operator bool() const { return holder != nullptr; }

private:
    struct Callable {
        virtual ~Callable() = default;
        virtual R Call(Args... args) = 0;
    };

    template <typename F>
    struct Typed final : Callable {
        template <typename G>
        explicit Typed(G&& callable) : fn(std::forward<G>(callable)) {}
        R Call(Args... args) override { return fn(std::forward<Args>(args)...); }
        F fn;
    };

    std::unique_ptr<Callable> holder;
};

} // namespace Common
