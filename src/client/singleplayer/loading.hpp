#pragma once
// The loading wait in seven stages: what each stage measures, when it is done, which one is
// current, the overall fraction (which never goes down), and the request for Playing once
// the nearby chunks are in and meshed. The view is in loading_view.hpp.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/app.hpp"
#include "engine/world.hpp"
#include "game/mirror/lod_store.hpp"
#include "voxel_core/lod/keys.hpp"

namespace client::singleplayer {

enum class LoadStage : std::uint8_t {
    Starting = 0,
    Connecting = 1,
    Materials = 2,
    Chunks = 3,
    Meshes = 4,
    Far = 5,
    Water = 6,
};
inline constexpr std::size_t STAGE_COUNT = 7;
inline constexpr std::array<std::string_view, STAGE_COUNT> STAGE_TEXTS = {
    "Starting world",         "Connecting to server",       "Loading block materials", "Receiving nearby chunks",
    "Building meshes",        "Far terrain to the horizon", "Settling water"};
inline constexpr std::string_view ENTERING = "Entering the world";
inline constexpr std::uint8_t ENTERING_INDEX = 255;

enum class StageState : std::uint8_t { Pending = 0, Active = 1, Done = 2 };

struct ChunkCounts {
    std::uint64_t received = 0;
    std::uint64_t needed = 0;
    friend bool operator==(const ChunkCounts&, const ChunkCounts&) = default;
};
struct FarPart {
    std::uint32_t covered_m = 0;
    std::uint32_t radius_m = 0;
    friend bool operator==(const FarPart&, const FarPart&) = default;
};
struct ServerStarting {
    std::uint64_t server_ms = 0;
    friend bool operator==(const ServerStarting&, const ServerStarting&) = default;
};
struct ServerReady {
    std::uint64_t server_ms = 0;
    friend bool operator==(const ServerReady&, const ServerReady&) = default;
};
struct ServerNone {
    friend bool operator==(const ServerNone&, const ServerNone&) = default;
};
using ServerProgress = std::variant<ServerStarting, ServerReady, ServerNone>;

// Resource, lives as long as the app.
struct LoadProgress {
    std::optional<ChunkCounts> chunks;
    std::uint64_t connect_ms = 0;
    bool connected = false;
    ServerProgress server = ServerNone{};
    std::uint64_t material_sets = 0;
    std::uint64_t meshes_pending = 0;
    std::uint64_t water_pending = 0;
    std::optional<FarPart> far;
    float fraction = 0.0f;
};

// Resource, lives as long as the app: how far from the player the far terrain already reaches.
// The expected tiles are the server's plan for this centre and view (nearest first); the
// covered distance is that of the nearest one not yet shown.
struct FarCoverage {
    std::vector<voxel_core::lod::LodTileKey> expected;
    std::int32_t cx = 0, cz = 0;
    std::uint32_t radius_m = 0;
    std::uint32_t covered_m = 0;
    std::uint8_t view_radius = 0;  // the one the plan was made for
    bool planned = false;          // nothing is covered before the welcome gives a centre
};
inline constexpr std::uint32_t MAX_FAR_RADIUS_M = 4096;

// The distance from the centre to the nearest expected tile the store lacks, at most the radius;
// the radius when every expected tile is there (or none is expected).
std::uint32_t far_coverage_distance(const std::vector<voxel_core::lod::LodTileKey>& expected, std::int32_t cx,
                                    std::int32_t cz, const game::mirror::LodStore* shown, std::uint32_t radius);
// Every frame while Loading.
void update_far_coverage(engine::World& world);

float loading_fraction(const LoadProgress& p);
StageState stage_state(const LoadProgress& p, LoadStage stage);
std::uint8_t current_stage_index(const LoadProgress& p);
std::string_view stage_label(const LoadProgress& p);
// All nearby chunks in, meshed and their water settled.
bool loading_complete(const LoadProgress& p);
// The received chunks, at most needed, less those still waiting for a mesh; never below 0.
std::uint64_t meshed_count(const ChunkCounts& c, std::uint64_t meshes_pending);
// The meshed count over needed, at most 1.
double meshed_share(const ChunkCounts& c, std::uint64_t meshes_pending);

// Every frame while Loading: measures, then requests Playing once complete.
class UpdateLoadProgress {
public:
    void operator()(engine::World& world);

private:
    std::optional<std::chrono::steady_clock::time_point> welcome_;
    bool logged_ = false;  // the request repeats each frame until the screen changes; the line does not
};

struct LoadingPlugin {
    std::string_view name() const { return "client::singleplayer::LoadingPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::singleplayer
