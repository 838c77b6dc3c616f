#pragma once
// The ghost of the held object where it would stand: the kind's closed model
// under the candidate's placement, every mesh part drawn with a translucent
// copy of its own material tinted blue while the spot is free and red while
// the tool says why not.
#include <cstdint>
#include <unordered_map>
#include <utility>

#include <glm/glm.hpp>

#include "engine/world.hpp"
#include "renderer/assets.hpp"
#include "renderer/lit/material.hpp"

namespace client::objects {

struct PlacementPreview {
    std::uint16_t kind = 0;
};

struct PreviewPart {
    renderer::MaterialId source;
};

// Resource: the tinted pair (valid, blocked) of each source material, made once.
struct PreviewMaterials {
    std::unordered_map<std::uint64_t, std::pair<renderer::MaterialId, renderer::MaterialId>> by_source;
};

// The valid or blocked tint of a source material.
renderer::lit::LitMaterial tinted(renderer::lit::LitMaterial source, bool blocked);

// Whether the tool's outlines and ghost may show: play, no UI holding the input, no menu key this frame.
bool object_input_allowed(const engine::World& w);

void sync_placement_preview(engine::World& w);
void mark_preview_parts(engine::World& w, engine::Entity root);
void update_placement_preview(engine::World& w);

}  // namespace client::objects
