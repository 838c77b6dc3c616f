#pragma once
// The sun and moon shadow set-up at start and the camera settings held to the
// record while the game runs: the moon's cascades, the sky environment map's
// size, the camera's occlusion quality, and no moon shadows when switched off.
#include <cstdint>
#include <string_view>

#include "client/visuals/profile.hpp"
#include "engine/app.hpp"

namespace client::visuals {

// Component of a game camera: the edge of its sky environment map in texels.
struct SkyEnvMap {
    std::uint32_t size = 128;
};

// The environment map's edge for a record: 512 with the envmap part.
std::uint32_t env_map_size_for(const GraphicsSettings& profile, bool envmap_part);

struct M4Parts;
// The environment map a camera carries under this record and --m4-config: the game camera's,
// and that of every harness camera, which takes it at its spawn.
SkyEnvMap sky_env_map_for(const GraphicsSettings& profile, const M4Parts& parts);

struct LightSetupPlugin {
    GraphicsSettings profile;
    std::string_view name() const { return "client::visuals::LightSetupPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::visuals
