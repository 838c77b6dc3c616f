#pragma once
// A feature's part of a connection for the dev methods, which only read: a world without that
// feature (a bare test world) reads the part's defaults.
#include "engine/entity.hpp"
#include "engine/world.hpp"

namespace server::dev {

template <typename Part>
const Part& part_of(const engine::World& world, engine::Entity connection) {
    static const Part none{};
    const Part* part = world.get<Part>(connection);
    return part ? *part : none;
}

}  // namespace server::dev
