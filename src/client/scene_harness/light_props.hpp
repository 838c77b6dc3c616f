#pragma once
// The night field's torch prop checks (label E96): a ray per captured pixel against the props of
// its torches (a flame box over a thin post) finds the pixels that show each torch's flame and
// post unhidden by the blocks before them; every torch in view must show a bright flame and a
// post that is not black.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "client/scene_harness/light_checks.hpp"

namespace client::scene_harness {

enum class PropPart : std::uint8_t { Flame, Post };

struct PropHit {
    std::size_t torch = 0;
    PropPart part = PropPart::Flame;
    float distance = 0.0f;  // where the ray enters the part, 0 from inside it
};

// The part of the torch prop standing in `cell` that the ray meets first; the post on a tie.
std::optional<PropHit> torch_prop_hit(glm::vec3 origin, glm::vec3 direction, std::size_t torch, glm::ivec3 cell);

// "light-night" only; none for any other scene, or when nothing failed.
std::optional<std::string> torch_prop_checks(const LightCheckContext& ctx, std::vector<std::string>& info);

}  // namespace client::scene_harness
