#include "client/render/draw.hpp"

#include <cstring>

#include <glm/gtc/matrix_transform.hpp>

#include "client/capture/render_plugin.hpp"
#include "client/render/chunk_meshing.hpp"
#include "engine/stages.hpp"
#include "renderer/renderer.hpp"

namespace client::render {
namespace {

// Resource: this frame's draws, gathered on the main schedule for the extract step.
struct DrawList {
    std::vector<renderer::ExtractedMesh> meshes;
    std::vector<std::pair<renderer::ExtractedCamera, client::app::ImageHandle>> cameras;
    std::vector<std::uint8_t> frame;
};

void put_vec4(std::vector<std::uint8_t>& out, std::size_t offset, glm::vec4 v) {
    std::memcpy(out.data() + offset, &v[0], 16);
}

void collect_draws(engine::World& world) {
    DrawList& list = world.resource_mut<DrawList>();
    list.meshes.clear();
    list.cameras.clear();
    world.each<const MeshDraw, const Transform>([&](engine::Entity e, const MeshDraw& d, const Transform& t) {
        if (const auto* v = world.get<visuals::Visibility>(e); v != nullptr && !v->visible) return;
        const bool casts = world.get<NoShadow>(e) == nullptr && world.get<SunDark>(e) == nullptr;
        const auto* order = world.get<DrawOrder>(e);
        list.meshes.push_back({d.mesh, d.material, transform_matrix(t), order ? std::optional(order->value) : std::nullopt, casts});
    });
    world.each<const SceneCamera, const Transform>([&](engine::Entity, const SceneCamera& c, const Transform& t) {
        renderer::ExtractedCamera cam;
        cam.pose = {t.translation, t.rotation};
        cam.projection = c.projection;
        cam.clear_color = c.clear_color;
        list.cameras.emplace_back(cam, c.image);
    });
    const Sun* sun = world.get_resource<Sun>();
    list.frame = sun ? sun_frame_block(*sun) : std::vector<std::uint8_t>{};
}

}  // namespace

glm::mat4 transform_matrix(const Transform& t) {
    return glm::translate(glm::mat4(1.0f), t.translation) * glm::mat4_cast(t.rotation) * glm::scale(glm::mat4(1.0f), t.scale);
}

std::vector<std::uint8_t> sun_frame_block(const Sun& sun) {
    std::vector<std::uint8_t> out(48, 0);
    put_vec4(out, 0, glm::vec4(glm::normalize(sun.towards), 0.0f));
    put_vec4(out, 16, glm::vec4(sun.color, 1.0f));
    put_vec4(out, 32, glm::vec4(sun.ambient, 1.0f));
    return out;
}

void SceneDrawPlugin::build(engine::App& app) const {
    app.init_resource<DrawList>();
    engine::World* world = &app.world();
    // The renderer is made in pre-start-up; its stores outlive every system.
    capture::add_render_setup(app, [world](renderer::Renderer& r) {
        world->insert_resource(MeshAssets{&r.assets()});
        world->insert_resource(CompressedTextureCaps{r.device().limits().bc_compression});
        world->insert_resource(DeviceLimitsSeen{r.device().limits()});
    });
    capture::add_extract(app, [](capture::ExtractContext& c) {
        const DrawList& list = c.world.resource<DrawList>();
        for (const auto& [cam, image] : list.cameras) {
            renderer::ExtractedCamera out = cam;
            out.target = c.target_of(image);
            if (const auto* images = c.world.get_resource<client::app::RenderImages>()) {
                if (const client::app::RenderImage* img = images->get(image)) {
                    out.width = img->width;
                    out.height = img->height;
                }
            }
            c.render.cameras.push_back(out);
        }
        c.render.meshes.insert(c.render.meshes.end(), list.meshes.begin(), list.meshes.end());
        // Without a Sun another feature may own the frame block.
        if (!list.frame.empty()) c.render.frame_uniforms = list.frame;
    });
    app.add_systems(engine::Last, engine::system("render::collect_draws", collect_draws));
}

}  // namespace client::render
