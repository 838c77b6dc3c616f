/*
 * Derives a seed's byte maps once, then turns them into the seven images in the fixed slot order
 * that the uploader relies on.
 */
#include "client/clouds/map_images.hpp"

#include <utility>

#include "client/clouds/maps.hpp"

namespace client::clouds {

MapImages build_map_images(std::uint32_t seed) {
    CloudMaps maps = build_cloud_maps(seed);
    MapImages out;
    out.seed = maps.seed;
    // Both occupancy images read large and medium, so they must be made before the moves below
    // give those vectors away.
    out.images[0] = occupancy_image(maps.large);
    out.images[1] = occupancy_image(maps.medium);
    out.images[2] = cloud_map_image(std::move(maps.large), LARGE_WIDTH, false, false);
    out.images[3] = cloud_map_image(std::move(maps.medium), MEDIUM_WIDTH, false, false);
    out.images[4] = kinds_image(maps.kinds);
    out.images[5] = cloud_map_image(std::move(maps.detail), DETAIL_WIDTH, true, true);
    out.images[6] = cloud_map_image(std::move(maps.fine), FINE_WIDTH, true, false);
    return out;
}

}  // namespace client::clouds
