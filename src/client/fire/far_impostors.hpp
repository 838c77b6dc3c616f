#pragma once
// Far fire impostors: the fire clusters of the loaded world that lie beyond the
// fire cubes' reach. Each cluster is sorted into a near, middle or far band
// (the cubes' tier limits, with their 4-block band) and every cluster of the
// far band keeps an impostor.
#include <cstdint>
#include <optional>
#include <unordered_map>

#include <glm/glm.hpp>

#include "client/fire/clusters.hpp"
#include "client/fire/impostor_set.hpp"
#include "engine/app.hpp"

namespace client::fire {

inline constexpr std::uint8_t FAR_BAND = 2;
// Frame-clock seconds between two classifications while the clusters stay as they are.
inline constexpr double FAR_CLASSIFY_S = 0.5;

// Resource.
struct FarImpostors {
    ImpostorSet set;  // keyed by cluster id
    std::unordered_map<std::uint64_t, std::uint8_t> previous_bands, next_bands;
    std::uint64_t last_generation = 0;
    double last_classification = 0.0;  // frame clock
};

// The distance from a point to a cluster's box (0 inside it).
float cluster_distance(glm::vec3 at, const FireCluster& c);
// What a cluster of the far band asks its impostor to be.
ImpostorDesc far_impostor_desc(const FireCluster& c);

// The first chunk viewer: where it stands and how many pixels high it draws.
struct FireViewer {
    glm::vec3 at{0.0f};
    std::optional<std::uint32_t> height;
};
std::optional<FireViewer> fire_viewer(engine::World& world);

void update_far_fires(engine::World& world);

struct FarPlugin {
    std::string_view name() const { return "client::fire::FarPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::fire
