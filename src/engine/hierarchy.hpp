#pragma once
// Parent/child relations. The world keeps both sides in step: inserting
// ChildOf adds the child to the parent's Children; despawning a parent
// despawns its children first.
#include <vector>

#include "engine/entity.hpp"

namespace engine {

struct ChildOf {
    Entity parent;
};

struct Children {
    std::vector<Entity> entities;
};

}  // namespace engine
