/*
 * Registers the block fragments in every app, and the particles after them only when requested.
 */
#include "client/fx/fx_plugin.hpp"

#include "client/fx/fragments/fragments.hpp"
#include "client/fx/particles/particles.hpp"

namespace client::fx {

void FxPlugin::build(engine::App& app) const {
    app.add_plugin(FragmentsPlugin{});
    if (particles) app.add_plugin(ParticlesPlugin{});
}

}  // namespace client::fx
