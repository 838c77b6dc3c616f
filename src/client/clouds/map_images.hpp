#pragma once
// The seven GPU images of a seed's cloud maps, built off the main thread so that
// taking them up only swaps images.
#include <array>
#include <cstddef>
#include <cstdint>

#include "client/clouds/filter.hpp"

namespace client::clouds {

// In the order they are added: large_occupancy, medium_occupancy, large, medium, kinds,
// detail, fine.
struct MapImages {
    std::uint32_t seed = 0;
    std::array<CloudImage, 7> images;
};
inline constexpr std::size_t MAP_IMAGE_BYTES = 1'002'543;

// The maps, their filtered pyramids and the occupancy pyramids.
MapImages build_map_images(std::uint32_t seed);

}  // namespace client::clouds
