/*
 * Builds a fixed scene offscreen and has it captured: a chunk of sample blocks, a grey plane, a
 * sun and a camera. The app registers the render and capture plugins, a lit-renderer setup
 * callback that makes the ground material, and a startup system that meshes the chunk and spawns
 * the draws. The callback hands its material over as a resource, so the plane is drawn only if
 * that resource exists when the startup system runs.
 */
#include "client/scenes/material_test.hpp"

#include <cmath>

#include "base/numeric.hpp"
#include "client/app/exit.hpp"
#include "client/capture/capture_plugin.hpp"
#include "client/capture/offscreen_app.hpp"
#include "client/capture/render_plugin.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/render/triangle_mesh.hpp"
#include "engine/commands.hpp"
#include "engine/stages.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "renderer/renderer.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/mesh/face_mesher.hpp"

namespace client::scenes {
namespace {

using render::MeshDraw;
using render::Transform;

// Half the side of the ground square, which spans 40 units centred on the origin.
constexpr float GROUND_HALF = 20.0f;

// Resource: the ground's lit material, made with the lit renderer.
struct GroundMaterial {
    renderer::MaterialId id;
};

// The standard sRGB decoding curve; the ground's 0.5 becomes about 0.214 linear.
float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

voxel_core::mesh::MeshBuffers ground_plane() {
    voxel_core::mesh::MeshBuffers b;
    const float h = GROUND_HALF;
    b.positions = {{-h, 0.0f, -h}, {-h, 0.0f, h}, {h, 0.0f, h}, {h, 0.0f, -h}};
    b.normals.assign(4, {0.0f, 1.0f, 0.0f});
    b.uvs = {{0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}};
    b.uv1.assign(4, {0.0f, 0.0f});
    // Both triangles wind counter-clockwise seen from above, in agreement with the upward normals.
    b.indices = {0, 1, 2, 0, 2, 3};
    return b;
}

}  // namespace

glm::vec3 material_test_sun() {
    // From the front left, so the lit faces and the shadows beside the blocks both face the camera.
    const float elevation = glm::radians(MATERIAL_TEST_SUN_ELEVATION_DEG);
    // The pair holds x and z. Scaling it by the elevation's cosine keeps the whole vector at unit
    // length: 40 degrees gives about (-0.61, 0.64, 0.46).
    const glm::vec2 across = glm::normalize(glm::vec2(-0.8f, 0.6f)) * std::cos(elevation);
    return {across.x, std::sin(elevation), across.y};
}

voxel_core::LocalPos material_grid_cell(std::uint16_t id) {
    // Ten kinds to a row, starting with the row nearest the camera, and odd rows shift one cell
    // sideways to stand in the gaps. Id 1 lands at x 0, z 12; id 12 has q = 1 and r = 1, so x 3, z
    // 9. Ids must lie in 1..50, because id - 1 and 4 - q are unsigned and would wrap.
    const unsigned n = id - 1u, q = n / 10, r = n % 10;
    return {static_cast<std::uint8_t>(2 * r + (q % 2)), 0, static_cast<std::uint8_t>(3 * (4 - q))};
}

voxel_core::Chunk material_grid_chunk() {
    voxel_core::Chunk chunk = voxel_core::chunk_from_parts({voxel_core::blocks::AIR}, 0, {});
    for (std::uint16_t id = 1; id < voxel_core::BLOCK_KIND_COUNT; ++id)
        voxel_core::chunk_set_block(chunk, material_grid_cell(id), id);
    return chunk;
}

void spawn_material_test_scene(engine::World& world) {
    renderer::RenderAssets* assets = world.resource<render::MeshAssets>().assets;
    const render::ChunkMaterial& chunk_material = world.resource<render::ChunkMaterial>();
    const client::app::CaptureTarget& target = world.resource<client::app::CaptureTarget>();
    // Without render assets nothing is spawned, not even the camera.
    if (assets == nullptr) return;

    const voxel_core::Chunk chunk = material_grid_chunk();
    voxel_core::mesh::MeshBuffers buffers;
    std::array<std::uint32_t, 1024> mask{};
    voxel_core::mesh::mesh_chunk_section(chunk, {0, 0, 0}, {}, mask, buffers);
    for (auto& pair : buffers.uv1) {
        // The second uv1 component carries flag bits stored as a float. The value 2 is OR-ed in
        // and the other bits are kept, so 1 becomes 3 and 2 stays 2.
        const std::uint32_t flags = base::saturating_cast<std::uint32_t>(pair[1]) | 2u;
        pair[1] = static_cast<float>(flags);
    }
    const renderer::MeshId grid = assets->add_mesh(render::build_triangle_mesh(buffers));
    engine::Commands commands = world.commands();
    commands.spawn(MeshDraw{grid, chunk_material.handle}, Transform{GRID_ORIGIN});

    if (const auto* ground = world.get_resource<GroundMaterial>()) {
        const renderer::MeshId plane = assets->add_mesh(render::build_triangle_mesh(ground_plane()));
        commands.spawn(MeshDraw{plane, ground->id}, Transform{});
    }

    world.insert_resource(render::Sun{material_test_sun(), glm::vec3(1.0f), glm::vec3(0.3f)});

    const renderer::CameraPose pose = renderer::look_at(MATERIAL_TEST_EYE, MATERIAL_TEST_LOOK_AT, {0.0f, 1.0f, 0.0f});
    render::SceneCamera camera;
    camera.image = target.image;
    commands.spawn(camera, render::LitView{}, Transform{pose.position, pose.rotation});
}

std::unique_ptr<engine::App> material_test_app(const std::filesystem::path& path, std::uint32_t width,
                                               std::uint32_t height) {
    auto app = capture::offscreen_app_base(capture::UPDATE_INTERVAL_NS);
    app->add_plugin(render::SceneDrawPlugin{});
    app->add_plugin(render::LitScenePlugin{});
    app->add_plugin(render::ChunkMaterialPlugin{render::ChunkShading::Lit});
    app->add_plugin(capture::CapturePlugin{path, width, height, MATERIAL_TEST_CAPTURE_UPDATE});
    engine::World* world = &app->world();
    // The app lives on the heap, so the captured world pointer stays valid after the unique_ptr is
    // returned to the caller.
    client::app::add_lit_setup(*app, [world](renderer::Renderer&, renderer::lit::LitRenderer& lit) {
        renderer::lit::LitMaterial ground;
        const float grey = srgb_to_linear(0.5f);
        ground.base_color = glm::vec4(grey, grey, grey, 1.0f);
        // Full roughness and zero reflectance keep highlights off the plane, leaving the diffuse
        // light and the shadows.
        ground.perceptual_roughness = 1.0f;
        ground.reflectance = 0.0f;
        ground.cull = renderer::CullMode::None;
        world->insert_resource(GroundMaterial{lit.add_material(ground)});
    });
    app->add_systems(engine::Startup, engine::system("material_test::spawn_material_test_scene", spawn_material_test_scene));
    // A render error ends the run at once, as in every other capture mode, rather than the
    // capture's whole grace later.
    app->add_plugin(client::app::ExitNowPlugin{true});
    return app;
}

int run_material_test(const client::app::RunPlan& plan, const game::cli::ParsedArgs&) {
    auto app = material_test_app(plan.out, plan.size.width, plan.size.height);
    return app->run().code;
}

}  // namespace client::scenes
