#pragma once
// The client's block light in the app: the page build, the carrying of its
// commands into the block-light buffer, and the light clock stamped into the
// chunk materials. The render world runs on the main thread here, so the
// uploads are queued on the renderer's asset store after the page build and
// reach the GPU, in order, before the frame draws.
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "client/light/light_pages.hpp"
#include "client/visuals/light_clock.hpp"
#include "engine/app.hpp"
#include "renderer/assets.hpp"

namespace client::light {

using visuals::LightClock;

// The stamped (params.y, params.z): (1, 0) live, (0, wrap(t)) pinned; a non-finite time stamps as 0.
std::pair<float, float> stamped_clock(const LightClock& clock);
// t wrapped into [0, 3600).
float wrap_clock(float t);
// The multiple of 3600 at or below a pinned time (live: 0, the renderer's own time is not wrapped here).
float clock_epoch(const LightClock& clock);

// Writes the clock into a chunk material's uniforms when it changed; true when it wrote.
bool stamp_light_clock(const LightClock& clock, std::vector<std::uint8_t>& chunk_uniforms);
// The same for a block whose running flag sits at `offset`, the pinned time after it.
bool stamp_light_clock_at(const LightClock& clock, std::vector<std::uint8_t>& uniforms, std::size_t offset);

// Resource: the page commands on their way to the block-light buffer.
struct LightUploads {
    std::vector<LightWrite> pending;
    std::vector<std::uint32_t> slot_table;  // empty until the first upload, then 8192 entries
    std::optional<renderer::StorageId> buffer;
};

// A storage buffer's writes: (offset, bytes), in order.
using StorageWrites = std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>>;
// Turns the pending commands into writes: each page at 32768 + 65536 p, then one write of
// the touched slot entries' range. Empties pending.
StorageWrites take_light_upload(LightUploads& uploads);

void extract_light_writes(engine::World& world);
void upload_light_pages(engine::World& world);
void stamp_chunk_light_clock(engine::World& world);

// The debug line of what a player sees of the block light, written when it changes:
// "frame=F emitters=E pages=P pool=K/N", F the window's frame that first draws it (counted
// from 1), E the light sources the client knows, P the light pages in use, K of the N point
// lights of the pool shown. Automated window runs turn it on with TZN_LOG.
inline constexpr const char* LIGHT_STATE_LOG = "client::light::state";
void log_light_state(engine::World& world);

// The eye's light for the exposure: the camera's block-light sample (its illuminance in lux, as
// the chunk shader lights with it) and the viewer's sky share and enclosure.
void update_eye_light(engine::World& world);

struct LightPlugin {
    std::string_view name() const { return "client::light::LightPlugin"; }
    void build(engine::App& app) const;
    void finish(engine::App& app) const;
};

}  // namespace client::light
