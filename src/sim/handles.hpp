#pragma once
// Our own handles into the rigid-body world: a slot and the generation of what the slot held
// when the handle was made. A handle whose slot is empty or holds a later generation is stale,
// and every operation treats it as absent.
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

// The 128-bit value that leads from a body back to the program's object; 0 belongs to none.
struct UserValue {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    friend bool operator==(const UserValue&, const UserValue&) = default;
};

struct BodyHandle {
    std::uint32_t slot = 0;
    std::uint32_t generation = 0;
    friend bool operator==(const BodyHandle&, const BodyHandle&) = default;
};

struct JointHandle {
    std::uint32_t slot = 0;
    std::uint32_t generation = 0;
    friend bool operator==(const JointHandle&, const JointHandle&) = default;
};

struct ColliderHandle {
    std::uint32_t slot = 0;
    std::uint32_t generation = 0;
    friend bool operator==(const ColliderHandle&, const ColliderHandle&) = default;
    friend auto operator<=>(const ColliderHandle&, const ColliderHandle&) = default;
};

// Slots reused last-freed first, so that a fixed order of adds and removes gives the same
// handles on every run.
template <typename T>
class SlotTable {
public:
    struct Slot {
        std::uint32_t generation = 0;
        std::optional<T> value;
    };

    template <typename Handle>
    Handle insert(T value) {
        std::uint32_t slot = 0;
        if (!free_.empty()) {
            slot = free_.back();
            free_.pop_back();
        } else {
            slot = static_cast<std::uint32_t>(slots_.size());
            slots_.emplace_back();
        }
        Slot& s = slots_[slot];
        ++s.generation;
        s.value.emplace(std::move(value));
        ++count_;
        return Handle{slot, s.generation};
    }

    template <typename Handle>
    T* get(Handle h) {
        if (h.slot >= slots_.size()) return nullptr;
        Slot& s = slots_[h.slot];
        return s.generation == h.generation && s.value ? &*s.value : nullptr;
    }
    template <typename Handle>
    const T* get(Handle h) const {
        return const_cast<SlotTable*>(this)->get(h);
    }

    template <typename Handle>
    std::optional<T> take(Handle h) {
        T* v = get(h);
        if (v == nullptr) return std::nullopt;
        std::optional<T> out(std::move(*v));
        slots_[h.slot].value.reset();
        free_.push_back(h.slot);
        --count_;
        return out;
    }

    std::size_t size() const { return count_; }
    std::size_t slot_count() const { return slots_.size(); }
    const std::vector<Slot>& slots() const { return slots_; }

private:
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_;
    std::size_t count_ = 0;
};

}  // namespace sim
