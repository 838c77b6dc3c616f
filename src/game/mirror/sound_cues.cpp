/*
 * Turns one set of movement cues into the sounds to play. Steps and landings look up the block
 * under a position in the mirrored world and map its material to a sound name; the swim, splash,
 * paddle and hull cues need no world. The cues are tested independently, so one call can return
 * several picks, in the order of the tests.
 */
#include "game/mirror/sound_cues.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/numeric.hpp"
#include "voxel_core/blocks.hpp"

namespace game::mirror {
namespace {

namespace blocks = voxel_core::blocks;
using voxel_core::Material;

constexpr std::array<std::string_view, 8> STEP_BY_MATERIAL{"step.rock", "step.masonry", "step.concrete", "step.wood",
                                                          "step.soil", "step.granular", "step.ice",     "step.foliage"};

voxel_core::BlockPos cell_of(float x, float y, float z) {
    return {base::saturating_cast<std::int32_t>(std::floor(x)), base::saturating_cast<std::int32_t>(std::floor(y)),
            base::saturating_cast<std::int32_t>(std::floor(z))};
}

// The id indexes the table directly, so callers compare it with BLOCK_KIND_COUNT first.
Material material_of(std::uint16_t id) { return voxel_core::block_table()[id].material; }

// 0 dB at 4 m/s.
float impact_gain(float speed) { return 20.0f * std::log10(speed * 0.25f); }

}  // namespace

std::optional<std::uint16_t> ground_block_under(const ClientWorld& world, protocol::Vec3 p) {
    // Lowering the probe by 5 cm puts a foot resting on a block's top face inside that block: at y
    // = 64 the cell probed is 63. The corner probes find the block when the centre hangs over its
    // edge.
    const float y = p.y - 0.05f;
    const std::array<std::array<float, 2>, 5> probes{{{0.0f, 0.0f}, {-0.3f, -0.3f}, {0.3f, -0.3f}, {-0.3f, 0.3f}, {0.3f, 0.3f}}};
    for (const auto& [dx, dz] : probes) {
        const auto block = world.block_at(cell_of(p.x + dx, y, p.z + dz));
        if (block && voxel_core::block_is_solid(*block)) return block;
    }
    return std::nullopt;
}

std::vector<SoundPick> movement_sound_picks(const ClientWorld* world, const MovementCues& cues, protocol::Vec3 player) {
    std::vector<SoundPick> out;
    if (world != nullptr && cues.step) {
        std::optional<std::string_view> sound;
        // Water at the foot wins over whatever ground lies below it.
        if (world->fluid_level(cell_of(cues.foot.x, cues.foot.y + 0.05f, cues.foot.z)) > 0) {
            sound = "step.shallow";
        } else if (const auto g = ground_block_under(*world, cues.foot)) {
            const std::uint16_t id = *g;
            if (id == blocks::GRASS || id == blocks::MOSS || id == blocks::GRASS_LUSH || id == blocks::GRASS_DRY) {
                sound = "step.grass";
            } else if (id >= 1 && id < voxel_core::BLOCK_KIND_COUNT && id != blocks::FIRE &&
                       material_of(id) != Material::None) {
                // The Material value is the index, so STEP_BY_MATERIAL must keep the enum's order;
                // None is kept out by the test above.
                sound = STEP_BY_MATERIAL[static_cast<std::size_t>(material_of(id))];
            }
        }
        if (sound) out.push_back(SoundPick{*sound, cues.foot, 0.0f, false});
    }
    if (world != nullptr && cues.landing) {
        const auto g = ground_block_under(*world, player);
        if (g && *g < voxel_core::BLOCK_KIND_COUNT && material_of(*g) != Material::None) {
            const Material m = material_of(*g);
            const bool soft = m == Material::Soil || m == Material::Granular || m == Material::Foliage;
            out.push_back(SoundPick{soft ? "land.soft" : "land.hard", player, impact_gain(*cues.landing), false});
        }
    }
    if (cues.swim) out.push_back(SoundPick{"swim", *cues.swim, 0.0f, false});
    if (cues.splash) out.push_back(SoundPick{*cues.splash > 8.0f ? "splash.large" : "splash.small", player, 0.0f, false});
    if (cues.paddle) out.push_back(SoundPick{"boat.paddle", *cues.paddle, 0.0f, false});
    // 4 m/s and faster give 0 dB and 1 m/s about -12; speed 0, whose logarithm is minus infinity,
    // is held at -30.
    if (cues.hull) out.push_back(SoundPick{"boat.hull", player, std::clamp(impact_gain(*cues.hull), -30.0f, 0.0f), true});
    return out;
}

}  // namespace game::mirror
