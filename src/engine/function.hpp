/*
 * Erases the type of one callable behind a small buffer and a pointer to a static table of
 * operations. The converting constructor picks the inline or the heap table for the callable's
 * type; calling, moving and destroying then go through that table. A null table pointer means
 * empty, and take and reset keep it in step with the buffer.
 */
#pragma once
// A move-only callable, like std::move_only_function (which libstdc++ 12
// cannot declare over a reference to a type still incomplete, as World is
// where systems are declared). Small callables live inline, larger ones on
// the heap.
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace engine {

template <typename Signature>
class Function;

template <typename R, typename... Args>
class Function<R(Args...)> {
public:
    Function() = default;
    Function(std::nullptr_t) {}

    template <typename F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, Function> && std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
    Function(F&& fn) {  // NOLINT: converting, like std::function
        using D = std::decay_t<F>;
        // Inline, the buffer holds the callable itself; otherwise it holds only a pointer to it.
        // ops_ must match that choice, as it alone says how to read the buffer.
        if constexpr (fits_inline<D>()) {
            ::new (static_cast<void*>(buffer_)) D(std::forward<F>(fn));
            ops_ = &inline_ops<D>;
        } else {
            *reinterpret_cast<D**>(buffer_) = new D(std::forward<F>(fn));
            ops_ = &heap_ops<D>;
        }
    }

    Function(Function&& other) noexcept { take(other); }
    Function& operator=(Function&& other) noexcept {
        // A self-move would otherwise destroy the callable before taking it.
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    Function(const Function&) = delete;
    Function& operator=(const Function&) = delete;
    ~Function() { reset(); }

    explicit operator bool() const { return ops_ != nullptr; }

    // Must not be called while empty: ops_ is used unchecked, so test operator bool first.
    R operator()(Args... args) { return ops_->invoke(buffer_, std::forward<Args>(args)...); }

private:
    static constexpr std::size_t INLINE_SIZE = 3 * sizeof(void*);

    struct Ops {
        R (*invoke)(void*, Args&&...);
        void (*move)(void* from, void* to);  // leaves `from` destroyed
        void (*destroy)(void*);
    };

    template <typename D>
    static constexpr bool fits_inline() {
        // A callable whose move may throw goes to the heap, because take is noexcept and moves
        // inline objects.
        return sizeof(D) <= INLINE_SIZE && alignof(D) <= alignof(std::max_align_t) &&
               std::is_nothrow_move_constructible_v<D>;
    }

    template <typename D>
    static constexpr Ops inline_ops{
        [](void* p, Args&&... args) -> R { return (*static_cast<D*>(p))(std::forward<Args>(args)...); },
        [](void* from, void* to) {
            ::new (to) D(std::move(*static_cast<D*>(from)));
            static_cast<D*>(from)->~D();
        },
        [](void* p) { static_cast<D*>(p)->~D(); },
    };

    // Moving hands over the pointer alone, so the callable keeps its address and take must leave
    // the source empty.
    template <typename D>
    static constexpr Ops heap_ops{
        [](void* p, Args&&... args) -> R { return (**static_cast<D**>(p))(std::forward<Args>(args)...); },
        [](void* from, void* to) { *static_cast<D**>(to) = *static_cast<D**>(from); },
        [](void* p) { delete *static_cast<D**>(p); },
    };

    // Expects this object to be empty, as the buffer is overwritten without destroying what it
    // held.
    void take(Function& other) noexcept {
        if (other.ops_) {
            other.ops_->move(other.buffer_, buffer_);
            ops_ = std::exchange(other.ops_, nullptr);
        }
    }

    void reset() {
        if (ops_) std::exchange(ops_, nullptr)->destroy(buffer_);
    }

    alignas(std::max_align_t) unsigned char buffer_[INLINE_SIZE];
    const Ops* ops_ = nullptr;
};

}  // namespace engine
