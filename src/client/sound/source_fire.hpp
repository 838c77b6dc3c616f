#pragma once
// Burning blocks as a bed that grows from a lap into a roar, with crackle grains over the
// burning cells, for the 16 fire clusters nearest to the listener. The clusters are the fire
// renderer's, handed over by the sound feeds (FireClustersIn).
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "client/sound/bank.hpp"
#include "client/sound/voices.hpp"

namespace client::sound::sources {

inline constexpr std::size_t FIRE_TRACKS = 16;
inline constexpr std::size_t FIRE_BEDS_A_FRAME = 6;
inline constexpr double GRAINS_A_SECOND = 150.0;
inline constexpr std::uint64_t FIRE_KEY = 0xF12EULL << 48;

// One burning cluster as the fire renderer groups it.
struct FireClusterIn {
    std::uint64_t key = 0;
    std::uint32_t cells = 0;
    float intensity = 0.0F;
    float leafy = 0.0F;
    Vec3 lo{}, hi{};       // its box
    Vec3 centre{};
    Vec3 position{};       // where its one-shots sound
    float axis_x = 1.0F, axis_z = 0.0F;  // a horizontal unit vector
    float length = 0.0F;   // along the axis
    std::span<const std::array<std::int32_t, 3>> burning;  // its cells, when it lists them
};

struct FireTrack {
    bool active = false;
    std::uint32_t cluster = 0;
    std::uint64_t key = 0;
    std::uint8_t points = 1;
    struct Stream {
        std::uint64_t state = 0;
        float remaining = 0.0F;
    };
    std::array<Stream, 3> streams{};
    double seen = 0.0;
    std::uint32_t cells = 0;
    float intensity = 0.0F;
    float leafy = 0.0F;
    std::array<Vec3, 3> positions{};
    struct Segment {
        float axis_x = 1.0F, axis_z = 0.0F, lo = 0.0F, hi = 0.0F;
    };
    std::array<Segment, 3> segments{};
    float distance = 0.0F;
};

// Resource.
struct FireSound {
    std::vector<FireTrack> tracks;
    std::vector<std::pair<float, std::uint32_t>> candidates;
    std::uint64_t cluster_generation = 0;
    double next_scan = 0.0;
    std::uint64_t grains = 0;
};

std::uint64_t fire_lcg(std::uint64_t s);

// One frame; `clusters` none without the fire renderer.
void update_fire_sound(FireSound& f, double now, double step, const Vec3& listener, const std::vector<FireClusterIn>* clusters,
                       std::uint64_t generation, const SoundBank& bank, SoundRng& rng, SoundRequests& requests);

}  // namespace client::sound::sources
