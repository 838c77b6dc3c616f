#pragma once
// What departed clients leave behind: the large containers of their sessions, freed a few a
// tick instead of in the tick they leave. A crowd that leaves together would otherwise free every
// node of every session at once and stall that tick.
#include <cstddef>
#include <deque>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/world.hpp"

namespace server::players {

inline constexpr std::string_view FREE_DEPARTED_PARTS = "server::free_departed_parts";
// Elements freed a tick at most (a part is never split, so one larger part may go over).
inline constexpr std::size_t DEPARTED_ELEMENTS_PER_TICK = 4096;

// Resource.
class DepartedParts {
public:
    // Keeps `parts` until its turn; `elements` is what freeing it costs, in container elements.
    template <typename T>
    void hold(T&& parts, std::size_t elements) {
        if (elements == 0) return;  // nothing worth deferring
        items_.push_back({std::make_shared<std::remove_cvref_t<T>>(std::forward<T>(parts)), elements});
        held_elements_ += elements;
    }

    // Frees held parts, oldest first, while fewer than `budget` elements were freed; returns
    // the elements freed.
    std::size_t release(std::size_t budget);

    std::size_t parts() const { return items_.size(); }
    std::size_t elements() const { return held_elements_; }

private:
    struct Item {
        std::shared_ptr<void> parts;
        std::size_t elements = 0;
    };
    std::deque<Item> items_;
    std::size_t held_elements_ = 0;
};

// Every fixed tick: the tick's share of the held parts.
void free_departed_parts(engine::World& world);

}  // namespace server::players
