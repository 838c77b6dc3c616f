// A skinned rig drawn through the lit renderer: its tip block follows the joint a clip turns.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/tests/scratch.hpp"
#include "base/tests/waits.hpp"
#include "engine/app.hpp"
#include "engine/query.hpp"
#include "engine/tasks.hpp"
#include "gpu.hpp"
#include "renderer/animation/player.hpp"
#include "renderer/capture.hpp"
#include "renderer/frame_pacer.hpp"
#include "renderer/hierarchy/hierarchy.hpp"
#include "renderer/image/png.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "renderer/loader/asset_loader.hpp"
#include "renderer/skinning/skinning.hpp"
#include "renderer/tests/tiny_glb.hpp"
#include "scene.hpp"
#include "test_paths.hpp"

namespace renderer {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t WIDTH = 320, HEIGHT = 240;
constexpr glm::vec3 EYE{0.0f, 0.5f, 5.0f};
constexpr glm::vec3 LOOK_AT{0.0f, 0.5f, 0.0f};
// The aspect of 1 is a starting value that pixel_of replaces with 320 / 240 in its own copy.
const Perspective LENS{1.0471976f, 1.0f, 0.1f, 100.0f};

// Tells whether the pixel under a world point is clearly red. The floor of 60 rejects near-black
// pixels such as (10, 2, 2), which would pass the ratio tests alone; (100, 49, 49) passes and
// (100, 50, 50) does not. The point must project inside the image.
bool red_at(const image::Rgba8Image& img, glm::vec3 p) {
    const glm::ivec2 at = testing::pixel_of(EYE, LOOK_AT, LENS, p, WIDTH, HEIGHT);
    const std::uint8_t* px = img.pixels.data() + (std::size_t(at.y) * img.width + std::size_t(at.x)) * 4;
    return px[0] > 60 && px[0] > 2 * px[1] && px[0] > 2 * px[2];
}

// Writes a small model file, loads it through the engine's asset loader, poses it at two clip
// times and checks where red appears. This takes in the whole path from file to joint transforms
// to drawn pixels.
TEST(SkinnedRig, TheTipBlockFollowsItsJointAtAKnownTime) {
    testing::Gpu gpu = testing::Gpu::open();
    if (!gpu.device) return;
    const fs::path dir = test_scratch::fresh_folder(TZN_TEST_SCRATCH, "rig");
    const auto bytes = test_glb::make();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the loader opens it.
    std::ofstream(dir / "rig.glb", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::vector<RenderError> errors;
    {
        Renderer r(*gpu.device, ShaderLoader(fs::path(TZN_SHADER_DIR)));
        r.set_pipeline_budget(64);
        r.set_error_handler([&](const RenderError& e) {
            errors.push_back(e);
            return ErrorPolicy::Continue;
        });
        lit::LitRenderer lit(r, {1024});
        auto target = gpu.device->create_render_target({WIDTH, HEIGHT, PixelFormat::Srgba8, false});
        ASSERT_TRUE(target.has_value());

        // Declared after the renderers because its world stores a pointer to the assets and a
        // function that refers to lit. Destruction runs in reverse order, so those users go first.
        engine::App app;
        app.insert_resource(engine::TaskPools::create({1, 1, 1}));
        app.add_plugin(loader::AssetLoaderPlugin{dir});
        engine::World& w = app.world();
        w.insert_resource(loader::SceneRenderer{&r.assets(), [&](const lit::LitMaterial& m) { return lit.add_material(m); }});
        w.insert_resource(skinning::SkinningAssets{&r.assets()});
        const loader::SceneHandle scene = w.resource_mut<loader::AssetLoader>().load_scene("rig.glb", 0);
        const engine::Entity root = w.spawn(loader::SceneRoot{scene}, hierarchy::Transform{}, hierarchy::Visibility{true});
        const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
        // Loading advances through repeated updates. The short sleep leaves processor time for
        // worker threads, and the deadline turns a load that never finishes into a failure instead
        // of a hang.
        while (!w.has<loader::SceneInstance>(root)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "waited for the rig's instance";
            app.update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // An instance component alone does not prove success, so its spawned flag is checked
        // before nodes is indexed.
        ASSERT_TRUE(w.get<loader::SceneInstance>(root)->spawned);
        const engine::Entity rig = w.get<loader::SceneInstance>(root)->nodes[0];
        auto graph = std::make_shared<animation::AnimationGraph>();
        // The clip is looked up in the loaded document, so this has to follow the wait above.
        const animation::NodeIndex bend = graph->add_clip(w.resource<loader::AssetLoader>().document(scene.document)->animation("bend"));
        w.insert(rig, animation::AnimationGraphRef{graph});

        GpuFramePacer pacer;
        // Poses the rig at one clip time, draws it and returns the pixels. Both calls draw into
        // the same target, which is why each image is read back before the next pose.
        const auto draw = [&](float at) -> image::Rgba8Image {
            // Seeking and then pausing makes the pose depend on the requested time alone, not on
            // how long the update takes.
            w.get_mut<animation::AnimationPlayer>(rig)->play(bend).seek_to(at).pause();
            // One update carries the new pose from the player into the entities before anything is
            // extracted. The three frames below then all draw that same pose.
            app.update();
            for (int frame = 0; frame < 3; ++frame) {
                EXPECT_TRUE(lit.frame([&](RenderWorld& rw, lit::LitWorld& l) {
                    ExtractedCamera cam;
                    cam.pose = look_at(EYE, LOOK_AT, {0, 1, 0});
                    cam.projection = LENS;
                    cam.target = *target;
                    cam.width = WIDTH;
                    cam.height = HEIGHT;
                    rw.cameras.push_back(cam);
                    // Every entity with both a mesh and a global transform is drawn, so this loop
                    // needs no knowledge of the rig's structure.
                    w.query<const hierarchy::MeshDraw, const hierarchy::GlobalTransform>().each(
                        [&](const hierarchy::MeshDraw& d, const hierarchy::GlobalTransform& g) {
                            rw.meshes.push_back({d.mesh, d.material, g.matrix});
                        });
                    lit::LitCamera lc;
                    // An index into the render world's cameras, referring to the camera pushed
                    // just above.
                    lc.camera = 0;
                    lc.ev100 = 10.0f;
                    lc.atmosphere = lit::Atmosphere::earth();
                    lc.tonemap = lit::Tonemap{};
                    l.cameras.push_back(lc);
                    lit::DirectionalLight sun;
                    // The vector points down and toward -z, away from the camera at z = 5.
                    // TestScene stores its sun the other way round, pointing toward the light.
                    sun.direction = glm::normalize(glm::vec3(-0.3f, -0.8f, -0.5f));
                    sun.illuminance = 3000.0f;
                    l.directional.push_back(sun);
                    l.ambient = glm::vec3(200.0f);
                }));
                EXPECT_TRUE(pacer.end_frame(*gpu.device));
            }
            auto img = read_target(*gpu.device, *target);
            EXPECT_TRUE(img.has_value());
            // A failed readback yields an empty image, so its size must be checked before any
            // pixel is read.
            return img ? std::move(*img) : image::Rgba8Image{};
        };
        const image::Rgba8Image bind = draw(0.0f);
        const image::Rgba8Image bent = draw(1.0f);
        // The images are kept only when this variable names a folder. Save results are ignored, so
        // a failed write does not affect the test.
        if (const char* keep = std::getenv("TZN_RENDER_OUT")) {
            (void)image::save_png(fs::path(keep) / "rig-bind.png", bind);
            (void)image::save_png(fs::path(keep) / "rig-bent.png", bent);
        }
        ASSERT_EQ(bind.width, WIDTH);
        // In the bind pose the tip block stands 1.5 m up; a quarter turn of the lower joint about
        // z lays it 1.5 m out along −x, the lower block with it at −0.5 m.
        EXPECT_TRUE(red_at(bind, {0, 1.5f, 0.1f}));
        // A quarter turn about z maps (x, y) to (-y, x), so (0, 1.5) goes to (-1.5, 0). Both
        // places are tested in both poses: a rig that never moved, or one drawn in both places,
        // fails.
        EXPECT_FALSE(red_at(bind, {-1.5f, 0, 0.1f}));
        EXPECT_TRUE(red_at(bent, {-1.5f, 0, 0.1f}));
        EXPECT_TRUE(red_at(bent, {-0.5f, 0, 0.1f}));
        EXPECT_FALSE(red_at(bent, {0, 1.5f, 0.1f}));
        // Reflects the last frame drawn, by which time nothing may still be waiting for its
        // resources.
        EXPECT_EQ(r.stats().not_ready, 0u);
        gpu.device->destroy_render_target(*target);
        // The target goes first, while the device is alive; finishing then lets late errors
        // surface before the drain.
        gpu.device->finish();
        while (auto e = gpu.device->take_error()) errors.push_back(*e);
    }
    for (const RenderError& e : errors) ADD_FAILURE() << render_error_kind_name(e.kind) << ": " << e.message;
}

}  // namespace
}  // namespace renderer
