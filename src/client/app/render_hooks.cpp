/*
 * Features register renderer steps here: each call gets the world's RenderHooks resource, creating
 * it on first use, and appends to one of four lists, so registration needs no set-up call
 * beforehand.
 */
#include "client/app/render_hooks.hpp"

namespace client::app {

void add_render_setup(engine::App& app, RenderSetupFn fn) {
    app.world().init_resource<RenderHooks>().setup.push_back(std::move(fn));
}

void add_extract(engine::App& app, ExtractFn fn) {
    app.world().init_resource<RenderHooks>().extract.push_back(std::move(fn));
}

void add_lit_setup(engine::App& app, LitSetupFn fn) {
    app.world().init_resource<RenderHooks>().lit_setup.push_back(std::move(fn));
}

void add_lit_extract(engine::App& app, LitExtractFn fn) {
    app.world().init_resource<RenderHooks>().lit_extract.push_back(std::move(fn));
}

}  // namespace client::app
