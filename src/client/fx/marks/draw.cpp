// The marks on screen: the decals of the visible slots go to the renderer's box-decal pass,
// drawn into every lit camera's scene colour over the opaque surfaces.
#include <memory>

#include "client/app/render_hooks.hpp"
#include "client/fx/marks/marks.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/scene.hpp"
#include "renderer/effects/box_decals.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "renderer/renderer.hpp"

namespace client::fx {
namespace {

// The setup hook fills the pass once, the extract hook rewrites the decals, and the graph node
// reads both.
struct MarkDrawState {
    renderer::effects::BoxDecalPass pass;
    std::vector<renderer::effects::BoxDecal> decals;
};

// Resource: shared with the render hooks.
struct MarkDrawShared {
    // Each hook copies the pointer, so the state lives as long as any of them, whatever happens to
    // the resource.
    std::shared_ptr<MarkDrawState> state = std::make_shared<MarkDrawState>();
};

// The 24 masks as one array, layer kind·8 + step.
std::vector<std::uint8_t> mask_layers() {
    // The step runs fastest, which gives the layer numbers the decals refer to: kind 2, step 3 is
    // layer 2 * 8 + 3 = 19. Swapping the loops would show wrong masks.
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t{MARK_KINDS} * MARK_FADE_STEPS * MARK_TEXTURE_SIZE * MARK_TEXTURE_SIZE * 4);
    for (std::uint8_t kind = 0; kind < MARK_KINDS; ++kind)
        for (std::uint8_t step = 0; step < MARK_FADE_STEPS; ++step) {
            const std::vector<std::uint8_t> layer = mark_mask_texture(kind, step);
            out.insert(out.end(), layer.begin(), layer.end());
        }
    return out;
}

}  // namespace

void add_mark_drawing(engine::App& app) {
    app.insert_resource(MarkDrawShared{});
    const std::shared_ptr<MarkDrawState> state = app.world().resource<MarkDrawShared>().state;
    // The graph node keeps a reference to the lit renderer, which must therefore outlive the node.
    app::add_lit_setup(app, [state](renderer::Renderer& r, renderer::lit::LitRenderer& lit) {
        r.pipelines().add(renderer::effects::BOX_DECAL_PIPELINE, renderer::effects::box_decal_pipeline());
        state->pass.set_masks(r.device(), MARK_TEXTURE_SIZE, MARK_KINDS * MARK_FADE_STEPS, mask_layers());
        const auto added = r.graph().add(
            "mark_decals",
            [state, &lit](renderer::FrameContext& ctx) {
                // A camera without a prepass gets no marks.
                if (!lit.prepass(ctx.camera_index)) return;
                state->pass.draw(ctx.device, ctx.renderer.pipelines(), state->decals);
            },
            renderer::NodeOrder{renderer::Stage::Main, {"opaque"}, {"transparent"}});
        if (!added) r.report_error(renderer::RenderError{renderer::RenderErrorKind::Internal, "mark decals: " + added.error().message});
    });
    app::add_extract(app, [state](app::ExtractContext& c) {
        // Cleared before the early return, so a world without marks draws none instead of
        // repeating the previous list.
        state->decals.clear();
        const auto* marks = c.world.get_resource<Marks>();
        if (marks == nullptr) return;
        for (const engine::Entity e : marks->entities) {
            if (!c.world.is_alive(e)) continue;
            const auto* v = c.world.get<visuals::Visibility>(e);
            const auto* d = c.world.get<MarkDecal>(e);
            const auto* t = c.world.get<render::Transform>(e);
            // The layer is tested for presence, not for its value, so layer 0 is still drawn.
            if (v == nullptr || d == nullptr || t == nullptr || !v->visible || !d->layer) continue;
            state->decals.push_back({render::transform_matrix(*t), *d->layer, 1.0f});
        }
    });
}

}  // namespace client::fx
