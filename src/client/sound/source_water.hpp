#pragma once
// The water the listen grid finds around the listener as up to six looping beds (rivers,
// falls, shores, pouring water) at the loudness-weighted centre of the water that feeds them,
// and the splash of a debris piece falling into water.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "client/sound/bank.hpp"
#include "client/sound/listen_grid.hpp"
#include "client/sound/voices.hpp"
#include "engine/app.hpp"
#include "engine/entity.hpp"
#include "game/mirror/client_world.hpp"

namespace client::sound::sources {

inline constexpr std::size_t WATER_BEDS = 32;
inline constexpr std::size_t WATER_KINDS = 8;
inline constexpr std::uint64_t WATER_KEY = 0x3A7EULL << 48;
inline constexpr std::uint64_t DOUBLED_BIT = 0x100;
inline constexpr float WATER_HOLD_S = 0.25F;
inline constexpr float DOUBLED_DB = -3.0103F;
inline constexpr std::int32_t SEA_LEVEL = 62;

enum WaterKind : std::uint8_t { RIVER_CALM, RIVER_FAST, RIVER_RAPIDS, FALL_SMALL, FALL_LARGE, SHORE_SURF, SHORE_LAP, POUR };

// Resource.
struct WaterBeds {
    struct Bed {
        std::uint32_t active = 0;
        Vec3 centre{};
        float gain_db = 0.0F;
    };
    struct Candidate {
        std::uint64_t key = 0;
        Vec3 centre{};
        float gain_db = 0.0F;
        float ranking_db = 0.0F;
        float distance = 0.0F;
        SoundId sound = 0;
        bool doubled = false;
    };
    std::array<Bed, WATER_BEDS> beds{};
    std::array<double, 4> last_pour{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    std::uint64_t grid_generation = 0;
    std::vector<Candidate> candidates = [] {
        std::vector<Candidate> c;
        c.reserve(WATER_BEDS);
        return c;
    }();
};

// Folds a new grid build into the beds (`now` the elapsed seconds).
void fold_water_grid(WaterBeds& w, const ListenGrid& grid, double now);
// The frame's choice of beds and their requests.
void request_water_beds(WaterBeds& w, const Vec3& listener, const SoundBank& bank, SoundRng& rng, SoundRequests& requests);

// Resource: the debris pieces' positions of the frame before.
struct Splashes {
    std::unordered_map<engine::Entity, Vec3> last;
    Splashes() { last.reserve(448); }
};

// One debris piece this frame; a splash request when it fell into water.
void splash_step(Splashes& s, engine::Entity e, const Vec3& position, bool small, double dt, const game::mirror::ClientWorld* world,
                 const Vec3& listener, const SoundBank& bank, SoundRng& rng, SoundRequests& requests);

void water_block(engine::App& app);

}  // namespace client::sound::sources
