#include "client/sky/outline.hpp"

#include <cstring>
#include <memory>

#include "client/app/render_hooks.hpp"
#include "client/order/frame_order.hpp"
#include "client/play/aim.hpp"
#include "client/visuals/profile.hpp"
#include "engine/stages.hpp"
#include "renderer/camera.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "renderer/renderer.hpp"

namespace client::sky {
namespace {

constexpr float CELL_GROW = 0.002f;
constexpr std::uint32_t DEPTH_UNIT = 0;

renderer::PipelineDesc outline_pipeline() {
    renderer::PipelineDesc d;
    d.vertex = "sky/outline.vert";
    d.fragment = "sky/outline.frag";
    d.state.blend = renderer::BlendMode::Alpha;
    d.state.cull = renderer::CullMode::None;
    d.state.depth_test = false;
    d.state.depth_write = false;
    d.depth_fragment.clear();
    return d;
}

// The render side's copy of this frame's outline and the GPU objects of the pass.
struct OutlineState {
    OutlineFrame frame;
    renderer::BufferHandle uniforms;
    std::size_t capacity = 0;  // records
    renderer::SamplerHandle depth_sampler;
    std::uint64_t draws = 0;
};

// Resource: shared with the render hooks, which outlive no system.
struct OutlineShared {
    std::shared_ptr<OutlineState> state = std::make_shared<OutlineState>();
};

void collect_outline(engine::World& w) {
    OutlineFrame frame;
    const auto* switches = w.get_resource<visuals::FeatureSwitches>();
    const bool wanted = !switches || switches->is_on(visuals::Feature::Outline);
    if (const auto* target = w.get_resource<play::TargetOutline>(); wanted && target && target->shown)
        frame.boxes.push_back(outlined_cell(target->cell));
    auto& shared = *w.resource<OutlineShared>().state;
    shared.frame.boxes = std::move(frame.boxes);
}

void run_outline(renderer::FrameContext& ctx, renderer::lit::LitRenderer& lit, OutlineState& s) {
    const auto& boxes = s.frame.boxes;
    if (boxes.empty()) return;
    const renderer::PipelineState* state = ctx.renderer.pipelines().state(OUTLINE_PIPELINE);
    const auto prepass = lit.prepass(ctx.camera_index);
    const auto out = lit.output(ctx.camera_index);
    if (state == nullptr || !prepass || !out) return;
    renderer::Device& dev = ctx.device;
    const std::uint32_t align = std::max<std::uint32_t>(dev.limits().uniform_offset_alignment, 16);
    const std::size_t stride = (OUTLINE_RECORD_BYTES + align - 1) / align * align;
    if (s.capacity < boxes.size()) {
        if (s.uniforms.valid()) dev.destroy_buffer(s.uniforms);
        s.capacity = boxes.size();
        s.uniforms = dev.create_buffer({renderer::BufferKind::Uniform, stride * s.capacity, true}, {});
    }
    if (!s.depth_sampler.valid()) {
        renderer::SamplerDesc nearest;
        nearest.min = nearest.mag = nearest.mip = renderer::Filter::Nearest;
        nearest.mipmapped = false;
        nearest.wrap = renderer::Wrap::ClampToEdge;
        s.depth_sampler = dev.create_sampler(nearest);
    }
    const renderer::ExtractedCamera& cam = ctx.camera;
    const float aspect = static_cast<float>(out->width) / static_cast<float>(std::max(out->height, 1u));
    const glm::mat4 vp = renderer::projection_matrix(renderer::with_aspect(cam.projection, aspect)) * renderer::view_matrix(cam.pose);
    std::vector<std::uint8_t> bytes(stride * boxes.size(), 0);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const auto record = outline_record(vp, boxes[i], s.frame, out->width, out->height);
        std::memcpy(bytes.data() + i * stride, record.data(), record.size());
    }
    dev.update_buffer(s.uniforms, 0, bytes);
    dev.begin_pass({out->target, out->width, out->height, std::nullopt, std::nullopt});
    dev.set_pipeline(*state);
    dev.bind_texture(DEPTH_UNIT, prepass->depth, s.depth_sampler);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        dev.bind_uniform_buffer(renderer::MATERIAL_BINDING, s.uniforms, i * stride, OUTLINE_RECORD_BYTES);
        dev.draw_procedural(OUTLINE_VERTICES);
    }
    dev.end_pass();
    ++s.draws;
}

void put(std::vector<std::uint8_t>& out, std::size_t at, const void* p, std::size_t n) { std::memcpy(out.data() + at, p, n); }

}  // namespace

std::vector<std::uint8_t> outline_record(const glm::mat4& vp, const std::array<glm::vec3, 2>& box, const OutlineFrame& f,
                                         std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out(OUTLINE_RECORD_BYTES, 0);
    put(out, 0, &vp[0][0], 64);
    const glm::vec4 lo(box[0], 0.0f), hi(box[1], 0.0f);
    put(out, 64, &lo[0], 16);
    put(out, 80, &hi[0], 16);
    put(out, 96, &f.colour[0], 16);
    const glm::vec4 params(f.width_px, static_cast<float>(width), static_cast<float>(height), 0.0f);
    put(out, 112, &params[0], 16);
    return out;
}

std::array<glm::vec3, 2> outlined_cell(const std::array<std::int32_t, 3>& c) {
    const glm::vec3 lo(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]));
    return {lo - glm::vec3(CELL_GROW), lo + glm::vec3(1.0f + CELL_GROW)};
}

void OutlinePlugin::build(engine::App& app) const {
    app.insert_resource(OutlineShared{});
    const std::shared_ptr<OutlineState> state = app.world().resource<OutlineShared>().state;
    app::add_render_setup(app, [](renderer::Renderer& r) { r.pipelines().add(OUTLINE_PIPELINE, outline_pipeline()); });
    // Over the finished picture: after the tone mapping and SMAA, before the interface.
    app::add_lit_setup(app, [state](renderer::Renderer& r, renderer::lit::LitRenderer& lit) {
        const auto added = r.graph().add(
            "outline", [state, &lit](renderer::FrameContext& ctx) { run_outline(ctx, lit, *state); },
            renderer::NodeOrder{renderer::Stage::Post, {"tonemap", "smaa"}, {}});
        if (!added) r.report_error(renderer::RenderError{renderer::RenderErrorKind::Internal, "outline: " + added.error().message});
    });
    app.add_systems(engine::Last, engine::system("client::sky::collect_outline", collect_outline)
                                      .before_if_present(frame_order::PRESENT_FRAME));
}

}  // namespace client::sky
