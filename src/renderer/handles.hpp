/*
 * Keeps values in a growing array of slots and names each by an index and a generation. Inserting
 * reuses the slot freed last, or adds one, and raises its generation; lookup and removal accept a
 * handle only while its generation matches. The empty tag types make handles to different
 * resources distinct types, so one cannot be passed for another.
 */
#pragma once
// Generational handles: a stale handle to a freed and reused slot is told
// apart from the slot's new owner.
#include <cstdint>
#include <optional>
#include <vector>

namespace renderer {

template <typename Tag>
struct Handle {
    std::uint32_t index = 0;
    std::uint32_t generation = 0;  // 0 never names a live slot

    bool valid() const { return generation != 0; }
    friend bool operator==(const Handle&, const Handle&) = default;
};

struct BufferTag {};
struct TextureTag {};
struct SamplerTag {};
struct MeshTag {};
struct ProgramTag {};
struct TargetTag {};
struct ReadbackTag {};

using BufferHandle = Handle<BufferTag>;
using TextureHandle = Handle<TextureTag>;
using SamplerHandle = Handle<SamplerTag>;
using MeshHandle = Handle<MeshTag>;
using ProgramHandle = Handle<ProgramTag>;
using TargetHandle = Handle<TargetTag>;
using ReadbackHandle = Handle<ReadbackTag>;

template <typename Tag, typename T>
class SlotMap {
public:
    Handle<Tag> insert(T value) {
        std::uint32_t index;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else {
            index = static_cast<std::uint32_t>(slots_.size());
            slots_.push_back({});
        }
        Slot& s = slots_[index];
        // The generation rises on insertion, not removal: a slot first used at 1 is reused at 2.
        // After 4294967295 it skips 0 and restarts at 1.
        s.generation = s.generation + 1 == 0 ? 1 : s.generation + 1;
        s.value = std::move(value);
        ++live_;
        return {index, s.generation};
    }

    // The pointer holds only until its value is removed or an insert grows the slots.
    T* get(Handle<Tag> h) {
        if (h.index >= slots_.size()) return nullptr;
        Slot& s = slots_[h.index];
        return s.value && s.generation == h.generation ? &*s.value : nullptr;
    }
    const T* get(Handle<Tag> h) const { return const_cast<SlotMap*>(this)->get(h); }

    std::optional<T> remove(Handle<Tag> h) {
        T* v = get(h);
        if (v == nullptr) return std::nullopt;
        std::optional<T> out = std::move(*v);
        slots_[h.index].value.reset();
        free_.push_back(h.index);
        --live_;
        return out;
    }

    std::size_t size() const { return live_; }

    // Goes in slot order; fn must not insert, since growth would invalidate the loop.
    template <typename F>
    void for_each(F&& fn) {
        for (Slot& s : slots_)
            if (s.value) fn(*s.value);
    }

private:
    struct Slot {
        std::uint32_t generation = 0;
        std::optional<T> value;
    };
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_;
    std::size_t live_ = 0;
};

}  // namespace renderer
