#pragma once
// Burning blocks crackle with short pops. Each burning cell near the listener has a few pop
// sources whose pops fall at times set by its seed and the fire clock, as the fire's slot model
// places them, and a cell that has just caught gives a quick volley of up to eight. The pops
// are rate-limited to 12 a second before they become sound requests.
#include <array>
#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "client/fire/fire_state.hpp"
#include "client/fire/slots.hpp"
#include "engine/app.hpp"

namespace client::sound {
class SoundBank;
struct SoundRequests;
struct SoundRng;
}  // namespace client::sound

namespace client::sound_feeds {

inline constexpr std::size_t POP_CELLS = 64;
inline constexpr float POP_REACH = 24.0f;
inline constexpr std::size_t POP_RING = 12;
inline constexpr double POP_REFRESH_S = 0.25;

struct PopCandidate {
    float dist2 = 0.0f;        // from the listener to the cell's centre
    glm::ivec3 origin{0};      // the cell's chunk origin in blocks
    fire::FlameCubeCell cell;  // chunk-local, flags only steady and igniting
};

// Resource.
struct Pops {
    std::vector<PopCandidate> near;  // nearest first, at most 64
    std::vector<PopCandidate> scratch;
    bool started = false;
    float last_t = 0.0f;
    std::uint64_t clusters_seen = 0;
    double refresh_at = 0.0;
    std::array<float, POP_RING> recent{};  // fire-clock times of the last 12 pops
    std::uint64_t recent_at = 0;
    std::uint64_t played = 0;
    float tokens = 0.0f;  // 0 to 2
};

// Rebuilds `near`: the burning cells within 24 blocks of the listener, the 64 nearest.
void nearest_burning_cells(Pops& pops, const fire::BurningCells& cells, glm::vec3 listener, float t);

struct PopFrame {
    double now = 0.0;  // the engine's elapsed seconds
    float t = 0.0f;    // the fire clock
    const fire::BurningCells* cells = nullptr;
    std::uint64_t generation = 0;  // the clusters', 0 without them
    float scale = 1.0f;            // the fire quality's detail
    bool sync = false;             // the fire test switch: every cell on the one seed
    glm::vec3 listener{0.0f};
};

// One frame of pops.
void fire_pops(Pops& pops, const PopFrame& frame, const sound::SoundBank& bank, sound::SoundRng& rng,
               sound::SoundRequests& requests);

// System: the frame's inputs from the fire, the light clock and the listener.
void fire_pops_system(engine::World& world);

}  // namespace client::sound_feeds
