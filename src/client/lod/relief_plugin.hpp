#pragma once
// The relief map's entry point: the side check and switch, the two images, the height upkeep,
// the chunk material's relief fields and, once a renderer exists, the compute pass.
#include <cstdint>
#include <optional>
#include <string_view>

#include "client/app/entry.hpp"
#include "engine/app.hpp"
#include "renderer/assets.hpp"

namespace client::lod {

inline constexpr std::string_view UPDATE_RELIEF = "client::lod::update_relief";
inline constexpr std::string_view SYNC_RELIEF_MATERIAL = "client::lod::sync_relief_material";
inline constexpr std::uint32_t GAME_RELIEF_SIDE = app::DEFAULT_RELIEF_SIDE;
inline constexpr const char* RELIEF_AO_PIPELINE = "relief_ao";
inline constexpr const char* RELIEF_SUN_PIPELINE = "relief_sun";

// Resource: the side now in effect (0: no relief map).
struct ReliefMapSide {
    std::uint32_t side = 0;
};

// Resource: the relief image the chunk material samples (the heights live on the GPU only).
struct ReliefImages {
    renderer::TextureId relief;
};

void apply_relief_switch(engine::World& world);
void create_relief_images(engine::World& world);
void sync_relief_material(engine::World& world);
bool relief_enabled(const engine::World& world);

struct ReliefPlugin {
    std::uint32_t side = 0;  // 0, or a power of two of at least 128
    std::string_view name() const { return "client::lod::ReliefPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::lod
