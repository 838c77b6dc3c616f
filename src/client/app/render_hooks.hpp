#pragma once
// What features hand to whichever renderer the app runs (offscreen or the
// window's): a set-up step run once on the new renderer, and an extract step
// run every frame, in the order they were added.
#include <functional>
#include <vector>

#include "client/app/capture_target.hpp"
#include "engine/app.hpp"
#include "renderer/renderer.hpp"

namespace renderer::lit {
class LitRenderer;
struct LitWorld;
}

namespace client::app {

// What an extract step sees: the app's world to read, the render world to fill.
struct ExtractContext {
    const engine::World& world;
    renderer::RenderWorld& render;
    // The GPU target of a render image (invalid for an unknown handle).
    std::function<renderer::TargetHandle(ImageHandle)> target_of;
};

using RenderSetupFn = std::function<void(renderer::Renderer&)>;
using ExtractFn = std::function<void(ExtractContext&)>;
// Run once on the lit renderer when it is made, before the window's interface node.
using LitSetupFn = std::function<void(renderer::Renderer&, renderer::lit::LitRenderer&)>;
// Names the lit cameras and their lights; an offscreen app with one draws through the lit renderer.
using LitExtractFn = std::function<void(ExtractContext&, renderer::lit::LitWorld&)>;

// Resource: run once on the new renderer, and on every frame, in order added.
struct RenderHooks {
    std::vector<RenderSetupFn> setup;
    std::vector<ExtractFn> extract;
    std::vector<LitSetupFn> lit_setup;
    std::vector<LitExtractFn> lit_extract;
};

void add_render_setup(engine::App& app, RenderSetupFn fn);
void add_extract(engine::App& app, ExtractFn fn);
void add_lit_setup(engine::App& app, LitSetupFn fn);
void add_lit_extract(engine::App& app, LitExtractFn fn);

}  // namespace client::app
