#pragma once
// Debris without a server, for scenes and benchmarks: a fixed gallery of twelve block bodies,
// the placement that rests a body on the ground at a yaw and pitch, a direct spawn of a drawn
// body (drawn like a replicated one, but not entered among the bodies the debris drawing
// moves and retires), and a scripted spin and bob for the benchmarks.
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "client/debris/shapes.hpp"
#include "client/render/draw.hpp"
#include "engine/app.hpp"

namespace client::debris {

struct GalleryBody {
    DebrisShape shape;
    float x = 0.0f, z = 0.0f;
    float yaw_deg = 0.0f, pitch_deg = 0.0f;
};

inline constexpr std::uint64_t GALLERY_BODY_11_SEED = 0x278d37e5321548bfULL;

// The twelve bodies in id order.
std::vector<GalleryBody> debris_gallery();

// The transform that stands the body's grid centre above (x, z) with its lowest rotated corner on
// the ground: rotation yaw about +Y after pitch about +X (the body's own frame), scale 1.
render::Transform debris_transform(const DebrisShape& shape, float x, float z, float yaw_deg, float pitch_deg, float ground);

// Meshes the shape now and spawns its drawn entity; nothing for an invalid shape, a shape
// without a mesh, or before the renderer's store and the block material exist.
std::optional<engine::Entity> spawn_debris_visual(engine::World& w, const DebrisShape& shape, const render::Transform& at);

// Component: a body's scripted motion about its rest transform.
struct BenchMotion {
    render::Transform base;
    glm::vec3 axis{0.0f, 1.0f, 0.0f};  // unit length
    float spin = 0.0f;                  // rad/s
    float bob = 0.0f;                   // metres
    float freq = 0.0f;                  // cycles per second
    float phase = 0.0f;                 // radians
};

// The transform of a bench body at t seconds.
render::Transform bench_pose(const BenchMotion& m, double t);
// Writes every bench body's transform from the app clock, every frame.
void animate_bench_motion(engine::World& w);

}  // namespace client::debris
