#pragma once
// The blast scene's debris: once the world round the crater is in, the crater's cells are broken
// as one blast and their fragments flown for 0.4 s, so the capture shows them in mid-flight.
#include <cstdint>
#include <vector>

#include "engine/world.hpp"
#include "voxel_core/chunk.hpp"

namespace client::fx {
struct Fragments;
}

namespace client::scene_harness {

// The ground cells a blast at (2.5, 65, -7.5) of radius 3.6 m takes away: centres strictly inside
// the sphere, layers 60 to 64, z outer and x inner, ascending.
std::vector<voxel_core::BlockPos> blast_cells();

// Fragments still alive; none without the store.
std::uint64_t live_fragments(const fx::Fragments* fragments);

// Update system; does its work once, in the first frame the local world is idle.
class BlastFragmentsPrerun {
public:
    explicit BlastFragmentsPrerun(std::uint64_t seed) : seed_(seed) {}
    void operator()(engine::World& w);

private:
    std::uint64_t seed_;
    bool done_ = false;
};

}  // namespace client::scene_harness
