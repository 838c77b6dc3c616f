#include "client/sky/skirt_composite.hpp"

#include <cstring>
#include <memory>
#include <optional>

#include "client/app/render_hooks.hpp"
#include "client/order/frame_order.hpp"
#include "client/sky/skirt.hpp"
#include "engine/stages.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "renderer/renderer.hpp"

namespace client::sky {

bool skirt_composite_eligible(const glm::vec4& bounds, float camera_y) { return bounds.z < camera_y; }

std::array<std::uint8_t, SKIRT_COMPOSITE_BYTES> skirt_composite_uniform(const SkirtSettings& s, bool dual_source) {
    std::array<std::uint8_t, SKIRT_COMPOSITE_BYTES> out{};
    const glm::vec4 fade{s.fog_distance, 1.0f, 0.0f, dual_source ? 1.0f : 0.0f};
    std::memcpy(out.data(), &s.bounds[0], 16);
    std::memcpy(out.data() + 16, &fade[0], 16);
    return out;
}

namespace {

// OpenGL 4.5 core always offers dual-source blending.
constexpr bool DUAL_SOURCE_BLENDING = true;

// What the composite draws with this frame, from the main world's settings at the end of its update.
struct CompositeFrame {
    // None until the ring has written its settings: before that there is no fade vector.
    std::optional<std::array<std::uint8_t, SKIRT_COMPOSITE_BYTES>> uniform;
    glm::vec4 bounds{0.0f};
};
struct CompositeShared {
    std::shared_ptr<CompositeFrame> frame = std::make_shared<CompositeFrame>();
};

struct CompositeGpu {
    renderer::BufferHandle uniforms;
    renderer::SamplerHandle sampler;
    std::optional<std::array<std::uint8_t, SKIRT_COMPOSITE_BYTES>> written;
};

// At the far plane of the reversed depth: only where depth still holds its cleared 0.
renderer::PipelineDesc composite_pipeline() {
    return renderer::premultiplied_overlay("lit/fullscreen.vert", "sky/horizon_skirt_composite.frag");
}

void collect_skirt_composite(engine::World& w) {
    CompositeFrame& frame = *w.resource<CompositeShared>().frame;
    const SkirtSettings* s = w.get_resource<SkirtSettings>();
    // The ring's first copy of the block material writes the fade vector; its default has none.
    if (s == nullptr || s->bounds.y <= 0.0f) {
        frame.uniform.reset();
        return;
    }
    frame.bounds = s->bounds;
    frame.uniform = skirt_composite_uniform(*s, DUAL_SOURCE_BLENDING);
}

void run_composite(renderer::FrameContext& ctx, renderer::lit::LitRenderer& lit, const CompositeFrame& frame, CompositeGpu& gpu) {
    if (!frame.uniform || !skirt_composite_eligible(frame.bounds, ctx.camera.pose.position.y)) return;
    const renderer::PipelineState* state = ctx.renderer.pipelines().state(SKIRT_COMPOSITE_PIPELINE);
    const std::optional<renderer::TextureHandle> sky = lit.sky_cube(ctx.camera_index);
    if (state == nullptr || !sky || !lit.prepass(ctx.camera_index)) return;
    renderer::Device& dev = ctx.device;
    if (!gpu.uniforms.valid()) {
        gpu.uniforms = dev.create_buffer({renderer::BufferKind::Uniform, SKIRT_COMPOSITE_BYTES, true}, {});
        renderer::SamplerDesc linear;
        linear.wrap = renderer::Wrap::ClampToEdge;
        gpu.sampler = dev.create_sampler(linear);
    }
    if (gpu.written != frame.uniform) {
        dev.update_buffer(gpu.uniforms, 0, *frame.uniform);
        gpu.written = frame.uniform;
    }
    // Inside the camera's colour pass, after the sky, with its view and atmosphere bound.
    dev.set_pipeline(*state);
    dev.bind_uniform_buffer(renderer::MATERIAL_BINDING, gpu.uniforms, 0, SKIRT_COMPOSITE_BYTES);
    dev.bind_texture(0, *sky, gpu.sampler);
    dev.draw_procedural(3);
}

}  // namespace

void SkirtCompositePlugin::build(engine::App& app) const {
    app.insert_resource(CompositeShared{});
    const std::shared_ptr<CompositeFrame> frame = app.world().resource<CompositeShared>().frame;
    const auto gpu = std::make_shared<CompositeGpu>();
    app::add_render_setup(app, [](renderer::Renderer& r) { r.pipelines().add(SKIRT_COMPOSITE_PIPELINE, composite_pipeline()); });
    // First in the transparent phase: after the sky and the opaque copy, before every transparent item.
    app::add_lit_setup(app, [frame, gpu](renderer::Renderer& r, renderer::lit::LitRenderer& lit) {
        const auto added = r.graph().add(
            "skirt_composite", [frame, gpu, &lit](renderer::FrameContext& ctx) { run_composite(ctx, lit, *frame, *gpu); },
            renderer::NodeOrder{renderer::Stage::Main, {"sky", "opaque_copy"}, {"transparent"}});
        if (!added) r.report_error(renderer::RenderError{renderer::RenderErrorKind::Internal, "skirt composite: " + added.error().message});
    });
    app.add_systems(engine::Last, engine::system("client::sky::collect_skirt_composite", collect_skirt_composite)
                                      .before_if_present(frame_order::PRESENT_FRAME));
}

}  // namespace client::sky
