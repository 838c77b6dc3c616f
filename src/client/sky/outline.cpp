/*
 * Copies the current outline out of the world at the end of each frame and blends its boxes over a
 * lit view's output picture. The world and the render node share one OutlineState: collect_outline
 * writes it in the Last stage, ordered before the present system when there is one, and
 * run_outline reads it when the graph runs. The record is laid out byte by byte, so its offsets
 * have to agree with what the shader reads. Drawing is skipped, not reported, when there is no
 * box, pipeline, prepass or output.
 */
#include "client/sky/outline.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "client/app/render_hooks.hpp"
#include "client/order/frame_order.hpp"
#include "client/visuals/profile.hpp"
#include "engine/stages.hpp"
#include "renderer/camera.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "renderer/pipeline_cache.hpp"
#include "renderer/renderer.hpp"

namespace client::sky {
namespace {

constexpr std::uint32_t DEPTH_UNIT = 0;
constexpr glm::vec4 LINE_COLOUR{0.0f, 0.0f, 0.0f, 0.55f};
constexpr glm::vec4 HALO_COLOUR{1.0f, 1.0f, 1.0f, 0.3f};
// Handed to the shader in the record at byte 76, the float left over after the camera's three.
constexpr float DEPTH_SLACK = 0.02f;

renderer::PipelineDesc outline_pipeline() {
    return renderer::blended_pass("sky/outline.vert", "sky/outline.frag", renderer::BlendMode::Alpha);
}

// The render side's copy of this frame's outline and the GPU objects of the pass.
struct OutlineState {
    play::TargetOutline outline;
    renderer::BufferHandle uniforms;
    // Zero until the first draw, so that the size test in run_outline also makes the buffer the
    // first time.
    std::size_t capacity = 0;  // bytes
    renderer::SamplerHandle depth_sampler;
};

// Resource: shared with the render hooks, which outlive no system.
struct OutlineShared {
    std::shared_ptr<OutlineState> state = std::make_shared<OutlineState>();
};

void collect_outline(engine::World& w) {
    auto& shared = *w.resource<OutlineShared>().state;
    // Without the resource the copy is reset, so that an older frame's boxes are not drawn again.
    if (const auto* target = w.get_resource<play::TargetOutline>()) shared.outline = *target;
    else shared.outline = play::TargetOutline{};
}

void run_outline(renderer::FrameContext& ctx, renderer::lit::LitRenderer& lit, OutlineState& s) {
    const std::size_t boxes = outline_boxes(s.outline);
    // Leaves before any GPU object is made, so a game that never shows an outline creates neither
    // buffer nor sampler.
    if (boxes == 0) return;
    const renderer::PipelineState* state = ctx.renderer.pipelines().state(OUTLINE_PIPELINE);
    const auto prepass = lit.prepass(ctx.camera_index);
    const auto out = lit.output(ctx.camera_index);
    // The renderer draws no multisampled views, so every lit view with a picture qualifies.
    if (state == nullptr || !prepass || !out) return;
    renderer::Device& dev = ctx.device;
    const std::uint32_t align = std::max<std::uint32_t>(dev.limits().uniform_offset_alignment, 32);
    // Rounds the record up to the alignment: 176 bytes become 192 at 32 and 256 at 256.
    const std::size_t stride = (OUTLINE_RECORD_BYTES + align - 1) / align * align;
    if (s.capacity < stride) {
        if (s.uniforms.valid()) dev.destroy_buffer(s.uniforms);
        s.capacity = stride;
        s.uniforms = dev.create_buffer({renderer::BufferKind::Uniform, stride, true}, {});
    }
    if (!s.depth_sampler.valid()) {
        renderer::SamplerDesc nearest;
        // Depth is read unfiltered, because a blend across a silhouette would give a depth that
        // belongs to neither surface.
        nearest.min = nearest.mag = nearest.mip = renderer::Filter::Nearest;
        nearest.mipmapped = false;
        nearest.wrap = renderer::Wrap::ClampToEdge;
        s.depth_sampler = dev.create_sampler(nearest);
    }
    const renderer::ExtractedCamera& cam = ctx.camera;
    // The aspect comes from the output picture, and a height of 0 counts as 1 to avoid dividing by
    // zero.
    const float aspect = static_cast<float>(out->width) / static_cast<float>(std::max(out->height, 1u));
    const glm::mat4 vp = renderer::projection_matrix(renderer::with_aspect(cam.projection, aspect)) * renderer::view_matrix(cam.pose);
    // Drawn over the resolved picture, which carries no jitter.
    const OutlineRecord record = outline_record(vp, cam.pose.position, out->width, out->height, s.outline);
    dev.update_buffer(s.uniforms, 0, record);
    dev.begin_pass({out->target, out->width, out->height, std::nullopt, std::nullopt});
    dev.set_pipeline(*state);
    dev.bind_texture(DEPTH_UNIT, prepass->depth, s.depth_sampler);
    // Binds the 176 bytes of the record, not the padded stride.
    dev.bind_uniform_buffer(renderer::MATERIAL_BINDING, s.uniforms, 0, OUTLINE_RECORD_BYTES);
    // Box i is vertices 216 i .. 216 i + 215.
    dev.draw_procedural(OUTLINE_VERTICES * static_cast<std::uint32_t>(boxes));
    dev.end_pass();
}

// Does no bounds check: at + n must stay within the 176 bytes. The furthest write is the second
// box, bytes 160 to 175.
void put(OutlineRecord& out, std::size_t at, const void* p, std::size_t n) { std::memcpy(out.data() + at, p, n); }
void put_f(OutlineRecord& out, std::size_t at, float v) { put(out, at, &v, 4); }

}  // namespace

// A height of 2160 gives 3.75 and 1440 gives 2.5, while 1080 would give 1.875 and is held at 1.9.
float outline_thickness(std::uint32_t viewport_height) {
    return std::max(1.9f, static_cast<float>(viewport_height) * 2.5f / 1440.0f);
}

// The limit of two matches the room in the record, which ends after two boxes, so a count of 5
// draws 2.
std::size_t outline_boxes(const play::TargetOutline& outline) {
    return outline.disabled ? 0 : std::min<std::size_t>(outline.count, 2);
}

OutlineRecord outline_record(const glm::mat4& clip_from_world, const glm::vec3& camera, std::uint32_t width, std::uint32_t height,
                             const play::TargetOutline& outline, glm::vec2 jitter) {
    // Starts as zeros, which is what the gap at bytes 136 to 143 and an unused box slot keep.
    OutlineRecord out{};
    put(out, 0, &clip_from_world[0][0], 64);
    put(out, 64, &camera[0], 12);
    put_f(out, 76, DEPTH_SLACK);
    put_f(out, 80, static_cast<float>(width));
    put_f(out, 84, static_cast<float>(height));
    const float thickness = outline_thickness(height);
    put_f(out, 88, thickness);
    put_f(out, 92, thickness * 0.5f);
    put(out, 96, &LINE_COLOUR[0], 16);
    put(out, 112, &HALO_COLOUR[0], 16);
    put(out, 128, &jitter[0], 8);
    // Looks at the count alone and not at `disabled`; run_outline has already left through
    // outline_boxes when the outline is off.
    const std::size_t boxes = std::min<std::size_t>(outline.count, 2);
    for (std::size_t i = 0; i < boxes; ++i) {
        const auto& b = outline.blocks[i];
        // Centre and half extent of the cell: block (10, 64, -3) becomes (10.5, 64.5, -2.5,
        // 0.502), which spans 9.998 to 11.002 in x.
        const glm::vec4 box(static_cast<float>(b[0]) + 0.5f, static_cast<float>(b[1]) + 0.5f, static_cast<float>(b[2]) + 0.5f,
                            OUTLINE_HALF_EXTENT);
        put(out, 144 + 16 * i, &box[0], 16);
    }
    return out;
}

void apply_outline_switch(engine::World& world) {
    const auto* switches = world.get_resource<visuals::FeatureSwitches>();
    world.resource_mut<play::TargetOutline>().disabled = switches && !switches->is_on(visuals::Feature::Outline);
}

void OutlinePlugin::build(engine::App& app) const {
    // An outline inserted before this plugin is kept. One has to exist by Startup, since
    // apply_outline_switch writes to it.
    if (!app.world().has_resource<play::TargetOutline>()) app.insert_resource(play::TargetOutline{});
    app.add_systems(engine::Startup, engine::system("client::play::outline::apply_outline_switch", apply_outline_switch));
    app.insert_resource(OutlineShared{});
    // The render node captures this same pointer, so putting a new OutlineShared in the world
    // later would leave the node drawing from the old state.
    const std::shared_ptr<OutlineState> state = app.world().resource<OutlineShared>().state;
    app::add_render_setup(app, [](renderer::Renderer& r) { r.pipelines().add(OUTLINE_PIPELINE, outline_pipeline()); });
    // Over the finished picture: after the tone mapping and SMAA, before the interface.
    app::add_lit_setup(app, [state](renderer::Renderer& r, renderer::lit::LitRenderer& lit) {
        // The node holds `lit` by reference, so the renderer must live as long as the graph can
        // run it.
        const auto added = r.graph().add(
            "outline", [state, &lit](renderer::FrameContext& ctx) { run_outline(ctx, lit, *state); },
            renderer::NodeOrder{renderer::Stage::Post, {"tonemap", "smaa"}, {}});
        if (!added) r.report_error(renderer::RenderError{renderer::RenderErrorKind::Internal, "outline: " + added.error().message});
    });
    app.add_systems(engine::Last, engine::system("client::sky::collect_outline", collect_outline)
                                      .before_if_present(frame_order::PRESENT_FRAME));
}

}  // namespace client::sky
