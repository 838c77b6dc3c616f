// The particles on screen: each frame's billboards go to the renderer's billboard pass, drawn
// into every lit camera's scene colour after its transparent surfaces.
#include <memory>

#include "client/app/render_hooks.hpp"
#include "client/fx/particles/particles.hpp"
#include "renderer/effects/billboards.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "renderer/renderer.hpp"

namespace client::fx {
namespace {

// The render side's copy of the frame's particles and the pass that draws them.
struct ParticleDrawState {
    renderer::effects::BillboardPass pass;
    std::vector<renderer::effects::Billboard> alpha, additive;
    renderer::TextureId disc;
};

// Resource: shared with the render hooks.
struct ParticleDrawShared {
    std::shared_ptr<ParticleDrawState> state = std::make_shared<ParticleDrawState>();
};

void run_particles(renderer::FrameContext& ctx, renderer::lit::LitRenderer& lit, ParticleDrawState& s) {
    if (!lit.prepass(ctx.camera_index) || !s.disc.valid()) return;
    if (s.alpha.empty() && s.additive.empty()) return;
    const renderer::TextureHandle disc = ctx.renderer.texture_of(s.disc);
    s.pass.draw(ctx.device, ctx.renderer.pipelines(), s.alpha, s.additive, disc);
}

}  // namespace

void add_particle_drawing(engine::App& app) {
    app.insert_resource(ParticleDrawShared{});
    const std::shared_ptr<ParticleDrawState> state = app.world().resource<ParticleDrawShared>().state;
    app::add_lit_setup(app, [state](renderer::Renderer& r, renderer::lit::LitRenderer& lit) {
        renderer::effects::add_billboard_pipelines(r.pipelines());
        const auto added = r.graph().add(
            "particles", [state, &lit](renderer::FrameContext& ctx) { run_particles(ctx, lit, *state); },
            renderer::NodeOrder{renderer::Stage::Main, {"transparent"}, {}});
        if (!added) r.report_error(renderer::RenderError{renderer::RenderErrorKind::Internal, "particles: " + added.error().message});
    });
    app::add_extract(app, [state](app::ExtractContext& c) {
        const auto* sim = c.world.get_resource<ParticleSim>();
        const auto* assets = c.world.get_resource<ParticleAssets>();
        state->alpha.clear();
        state->additive.clear();
        if (sim == nullptr || assets == nullptr) return;
        state->disc = assets->disc_texture;
        state->alpha = sim->billboards[static_cast<std::size_t>(ParticleKind::Dust)];
        state->additive = sim->billboards[static_cast<std::size_t>(ParticleKind::Embers)];
    });
}

}  // namespace client::fx
