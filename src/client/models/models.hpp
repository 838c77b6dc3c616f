#pragma once
// The model files of the game: the asset loader rooted at the asset folder,
// and, once the lit renderer is up, what it needs to give their instances
// meshes and lit materials.
#include <string_view>

#include "engine/app.hpp"

namespace client::models {

// Adds the loader (with the node tree, clips and skinning) when missing; safe to add from
// every feature that draws models.
struct ModelsPlugin {
    std::string_view name() const { return "client::models::ModelsPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::models
