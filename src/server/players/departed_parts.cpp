/*
 * Frees the queue of departed session parts from the front, a budgeted share on each system run.
 */
#include "server/players/departed_parts.hpp"

namespace server::players {

std::size_t DepartedParts::release(std::size_t budget) {
    std::size_t freed = 0;
    while (freed < budget && !items_.empty()) {
        freed += items_.front().elements;
        // Subtracted before the pop, which destroys the item and its count.
        held_elements_ -= items_.front().elements;
        items_.pop_front();
    }
    return freed;
}

void free_departed_parts(engine::World& world) {
    if (auto* parts = world.get_resource_mut<DepartedParts>()) parts->release(DEPARTED_ELEMENTS_PER_TICK);
}

}  // namespace server::players
