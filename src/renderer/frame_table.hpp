#pragma once
// Values by handle for one frame. Thousands of draws share a few meshes and
// materials: what a frame works out about an id is looked up here by the
// handle's index instead of hashing the id again for every draw. A new frame
// forgets every value without touching them.
#include <cstdint>
#include <vector>

#include "renderer/handles.hpp"

namespace renderer {

template <typename Tag, typename V>
class FrameTable {
public:
    void next_frame() { ++frame_; }

    // The value stored for the handle this frame, or null.
    V* find(Handle<Tag> h) {
        if (h.index >= slots_.size()) return nullptr;
        Slot& s = slots_[h.index];
        return s.frame == frame_ && s.generation == h.generation ? &s.value : nullptr;
    }

    V& put(Handle<Tag> h, V value) {
        if (h.index >= slots_.size()) slots_.resize(std::size_t{h.index} + 1);
        Slot& s = slots_[h.index];
        s = {frame_, h.generation, std::move(value)};
        return s.value;
    }

private:
    struct Slot {
        std::uint64_t frame = 0;
        std::uint32_t generation = 0;
        V value{};
    };
    std::vector<Slot> slots_;
    std::uint64_t frame_ = 1;
};

}  // namespace renderer
