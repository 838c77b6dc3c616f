/*
 * Renders an entity id through its fmt formatter, giving for example "3v1".
 */
#include "engine/entity.hpp"

namespace engine {

std::string to_string(Entity e) { return fmt::format("{}", e); }

}  // namespace engine
