#pragma once
// The mirror the client's light-edit tests start from.
#include <cstdint>
#include <memory>
#include <utility>

#include "game/mirror/client_world.hpp"
#include "voxel_core/tests/light_world.hpp"

namespace client_light_test {

// Two by two columns of the mirror's eight layers: rock below, the test terrain (caves,
// emitters, floating blocks) in layers 0 and 1, open air above.
inline game::mirror::ClientWorld terrain_mirror(std::uint64_t seed) {
    voxel_core::testing::LightWorld w(2, 2);
    voxel_core::testing::fill_terrain(w, seed);
    game::mirror::ClientWorld mirror;
    for (int cx = 0; cx < 2; ++cx)
        for (int cz = 0; cz < 2; ++cz)
            for (int cy = -2; cy <= 5; ++cy) {
                voxel_core::Chunk c;
                if (cy < 0) {
                    for (std::uint32_t n = 0; n < voxel_core::CHUNK_CELLS; ++n) voxel_core::chunk_set_block(c, n, 1);
                } else if (cy < 2) {
                    c = *w.find({cx, cy, cz})->chunk;
                }
                mirror.insert_chunk({cx, cy, cz}, std::make_shared<const voxel_core::Chunk>(std::move(c)));
            }
    return mirror;
}

}  // namespace client_light_test
