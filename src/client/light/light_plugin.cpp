/*
 * Carries block-light page commands into the block-light buffer, stamps the light clock into
 * material uniforms and reports the camera's light and the debug state. Each frame the page build
 * fills LightWrites, extract_light_writes moves the new commands into LightUploads, and
 * upload_light_pages turns them into byte writes through take_light_upload; that order lets a
 * command reach the asset store in the frame that made it. The stamping systems rewrite a material
 * only when its clock bytes differ. The eye light and the log line read BlockLight after the page
 * build, so they describe the current frame.
 */
#include "client/light/light_plugin.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/app/window_plugin.hpp"
#include "client/light/pool.hpp"
#include "client/light/probe_refresh.hpp"
#include "client/light/sky.hpp"
#include "client/order/frame_order.hpp"
#include "client/visuals/eye_light.hpp"
#include "client/render/chunk_material.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/fire/fire_material.hpp"
#include "client/torches/torch_plugin.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "engine/tasks.hpp"

namespace client::light {
namespace {

// Byte offset of two consecutive floats, the running flag and then the pinned time. The final 4
// steps over one float, so the pair covers bytes 20 to 27 counted from LIGHT_PARAMS.
constexpr std::size_t PARAMS_Y = render::chunk_block::LIGHT_PARAMS + 16 + 4;

// A world without FeatureSwitches counts as having the feature on.
bool switch_on(const engine::World& w, visuals::Feature f) {
    const auto* s = w.get_resource<visuals::FeatureSwitches>();
    return s == nullptr || s->is_on(f);
}

// Works on a copy of the uniforms, so edit_material is called only when the clock bytes really
// change. An id with no material is skipped.
void stamp(renderer::RenderAssets& assets, renderer::MaterialId id, const LightClock& clock, std::size_t offset = PARAMS_Y) {
    const renderer::Material* m = assets.material(id);
    if (m == nullptr) return;
    std::vector<std::uint8_t> uniforms = m->uniforms;
    if (!stamp_light_clock_at(clock, uniforms, offset)) return;
    assets.edit_material(id)->uniforms = std::move(uniforms);
}

}  // namespace

// The camera's light for the exposure: its block-light sample and the viewer's sky.
void update_eye_light(engine::World& w) {
    visuals::EyeLight eye;
    if (const auto* block = w.get_resource<BlockLight>()) {
        // Takes the low four bits of the red, green and blue bytes. A probe_light of 0x03050A0F
        // gives levels 15, 10 and 5; the top byte, the flicker, is not read.
        for (std::size_t c = 0; c < 3; ++c) eye.levels[c] = static_cast<std::uint8_t>((block->probe_light >> (8 * c)) & 15u);
        const auto rgb = block_light_color(eye.levels[0], eye.levels[1], eye.levels[2], render::light_law_on());
        // In lux, as the chunk shader lights the faces around the eye: the bare curve would meter
        // torch light twelve times too dim and blow the picture out.
        eye.block_lux = (0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2]) * render::BLOCK_LIGHT_UNIT_LUX;
        eye.colour = block->near_lit;
    }
    // Without a SkyLight or BlockLight resource the matching fields keep EyeLight's defaults, so a
    // removed resource does not leave old values behind.
    if (const auto* sky = w.get_resource<SkyLight>()) {
        eye.sky_share = sky->viewer_sky;
        eye.sealed = sky->viewer_buried;
    }
    // Compares through the read-only reference first and asks for mutable access only when a field
    // differs.
    const visuals::EyeLight& now = w.resource<visuals::EyeLight>();
    const bool same = now.sky_share == eye.sky_share && now.levels == eye.levels && now.block_lux == eye.block_lux &&
                      now.colour == eye.colour && now.sealed == eye.sealed;
    if (!same) w.resource_mut<visuals::EyeLight>() = eye;
}

namespace {

// What a player sees of the block light, for the debug line of its changes.
struct LightSeen {
    std::uint64_t emitters = 0;
    std::size_t pages = 0;
    std::size_t pool_shown = 0, pool_lights = 0;
    // Compares all four counts, so a change in any one of them produces a new log line.
    bool operator==(const LightSeen&) const = default;
};

// Resource: the state the last line gave.
struct LightStateLog {
    // Empty until the first line. An empty optional equals no LightSeen, so the first run with
    // logging on always writes.
    std::optional<LightSeen> last;
};

}  // namespace

void log_light_state(engine::World& w) {
    // Leaves before the walk over all scan entries and pool lights, so the counting costs nothing
    // while the debug level is off.
    if (!engine::log::enabled(engine::log::Level::Debug, LIGHT_STATE_LOG)) return;
    const auto* frames = w.get_resource<app::WindowFrames>();
    const auto* block = w.get_resource<BlockLight>();
    if (frames == nullptr || block == nullptr) return;
    LightSeen seen;
    for (const auto& [_, entry] : block->scan.entries) seen.emitters += entry.emitter_count;
    seen.pages = block->pages.used_count();
    w.query<const PoolLight, const visuals::Visibility>().each([&](const PoolLight&, const visuals::Visibility& v) {
        ++seen.pool_lights;
        seen.pool_shown += v.visible ? 1 : 0;
    });
    if (!w.has_resource<LightStateLog>()) w.insert_resource(LightStateLog{});
    auto& log = w.resource_mut<LightStateLog>();
    if (log.last == seen) return;
    log.last = seen;
    // This frame's draw is the first with this state: the uploads reach the GPU before it.
    engine::log::debug(LIGHT_STATE_LOG, "frame={} emitters={} pages={} pool={}/{}", frames->presented + 1, seen.emitters, seen.pages,
                       seen.pool_shown, seen.pool_lights);
}

float wrap_clock(float t) {
    // fmod keeps the sign of t, so a negative remainder is lifted by one period: 7300 gives 100,
    // and -10 gives -10 and then 3590.
    const float r = std::fmod(t, 3600.0f);
    return r >= 0.0f ? r : r + 3600.0f;
}

std::pair<float, float> stamped_clock(const LightClock& clock) {
    if (std::holds_alternative<LightClock::Live>(clock.value)) return {1.0f, 0.0f};
    // Whatever is not Live is read as Pinned; std::get would throw if the variant gained a third
    // alternative.
    const float t = std::get<LightClock::Pinned>(clock.value).seconds;
    // A NaN would never compare equal and re-stamp the materials every frame.
    return {0.0f, std::isfinite(t) ? wrap_clock(t) : 0.0f};
}

float clock_epoch(const LightClock& clock) {
    if (std::holds_alternative<LightClock::Live>(clock.value)) return 0.0f;
    const float t = std::get<LightClock::Pinned>(clock.value).seconds;
    // Together with wrap_clock this splits a pinned time in two: 7300 is 7200 plus 100, and -10 is
    // -3600 plus 3590. A non-finite time gives 0 in both parts.
    return std::isfinite(t) ? t - wrap_clock(t) : 0.0f;
}

bool stamp_light_clock(const LightClock& clock, std::vector<std::uint8_t>& uniforms) {
    return stamp_light_clock_at(clock, uniforms, PARAMS_Y);
}

bool stamp_light_clock_at(const LightClock& clock, std::vector<std::uint8_t>& uniforms, std::size_t offset) {
    // Both floats must fit. A shorter block is left untouched and reported as not written, the
    // same answer as for an unchanged clock.
    if (uniforms.size() < offset + 8) return false;
    const auto [y, z] = stamped_clock(clock);
    float have[2];
    // The uniforms are plain bytes, so the floats go through memcpy rather than a cast pointer,
    // which would break aliasing rules.
    std::memcpy(have, uniforms.data() + offset, 8);
    if (have[0] == y && have[1] == z) return false;
    const float next[2] = {y, z};
    std::memcpy(uniforms.data() + offset, next, 8);
    return true;
}

StorageWrites take_light_upload(LightUploads& u) {
    StorageWrites out;
    // The table is a lasting copy of the slot entries. The single range write below also covers
    // entries between the touched ones, and their current values come from here.
    if (u.slot_table.size() < LIGHT_SLOTS) u.slot_table.resize(LIGHT_SLOTS, 0);
    // Starts as an empty range, so lo < hi holds later only if a Slot command was seen.
    std::size_t lo = LIGHT_SLOTS, hi = 0;
    for (LightWrite& w : u.pending) {
        if (w.kind == LightWrite::Slot) {
            // Repeated commands for one slot collapse to the last value. The index must be below
            // LIGHT_SLOTS, the size of the table.
            u.slot_table[w.index] = w.value;
            lo = std::min<std::size_t>(lo, w.index);
            hi = std::max<std::size_t>(hi, std::size_t{w.index} + 1);
        } else if (w.data) {
            // Each 16-bit cell is written low byte first, whatever the host's byte order: 0x1234
            // becomes 0x34, 0x12.
            std::vector<std::uint8_t> bytes(PAGE_BYTES);
            for (std::size_t i = 0; i < PAGE_CELLS; ++i) {
                bytes[2 * i] = static_cast<std::uint8_t>((*w.data)[i] & 0xFF);
                bytes[2 * i + 1] = static_cast<std::uint8_t>((*w.data)[i] >> 8);
            }
            // Pages follow the slot table, so page 2 starts at 32768 + 2 * 65536 = 163840.
            out.emplace_back(SLOT_TABLE_BYTES + std::size_t{w.index} * PAGE_BYTES, std::move(bytes));
            // The cells have been copied into bytes by now, so this command's hold on the page can
            // be given up.
            recycle_page(std::move(w.data));
        } else if (w.cells) {
            // Runs that follow one another along the page go as one write.
            const PageCells& c = *w.cells;
            // Sorts indices instead of the runs, because run k owns cells 8k to 8k+7 of c.block
            // and that pairing must survive. Runs {16, 0, 8} give the order {1, 2, 0}.
            std::vector<std::size_t> order(c.runs.size());
            for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
            std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return c.runs[a] < c.runs[b]; });
            const std::size_t page = SLOT_TABLE_BYTES + std::size_t{w.index} * PAGE_BYTES;
            for (std::size_t i = 0; i < order.size();) {
                // j ends one past the last run that starts exactly 8 cells after its predecessor.
                // In the example above all three join into one 48-byte write at the page's start.
                std::size_t j = i + 1;
                while (j < order.size() && c.runs[order[j]] == c.runs[order[j - 1]] + 8) ++j;
                std::vector<std::uint8_t> bytes(16 * (j - i));
                for (std::size_t k = i; k < j; ++k)
                    for (std::size_t n = 0; n < 8; ++n) {
                        const std::uint16_t v = c.block[8 * order[k] + n];
                        bytes[16 * (k - i) + 2 * n] = static_cast<std::uint8_t>(v & 0xFF);
                        bytes[16 * (k - i) + 2 * n + 1] = static_cast<std::uint8_t>(v >> 8);
                    }
                // A run's start is a cell index, and a cell takes two bytes.
                out.emplace_back(page + std::size_t{c.runs[order[i]]} * 2, std::move(bytes));
                i = j;
            }
        }
    }
    u.pending.clear();
    // The table range goes after all page writes, so new slot values are queued behind the cells
    // that came with them. Touching slots 5 and 9 gives lo 5 and hi 10: 20 bytes at offset 20.
    if (lo < hi) {
        std::vector<std::uint8_t> bytes((hi - lo) * 4);
        for (std::size_t s = lo; s < hi; ++s)
            for (std::size_t b = 0; b < 4; ++b) bytes[(s - lo) * 4 + b] = static_cast<std::uint8_t>(u.slot_table[s] >> (8 * b));
        out.emplace_back(lo * 4, std::move(bytes));
    }
    return out;
}

void extract_light_writes(engine::World& world) {
    LightUploads& u = world.resource_mut<LightUploads>();
    const auto* buffer = world.get_resource<render::BlockLightBuffer>();
    // Looked up again on every run, so a buffer that appears, changes or goes away is noticed
    // before the upload.
    u.buffer = buffer ? std::optional(buffer->handle) : std::nullopt;
    LightWrites& writes = world.resource_mut<LightWrites>();
    // The list itself is not emptied here. Clearing the flag is what keeps the same commands from
    // being appended again on a frame where the page build is switched off.
    if (!writes.changed) return;
    writes.changed = false;
    for (const LightWrite& w : writes.writes) u.pending.push_back(w);
}

void upload_light_pages(engine::World& world) {
    LightUploads& u = world.resource_mut<LightUploads>();
    if (u.pending.empty()) return;
    // With no buffer the commands are dropped, whereas a missing asset store below leaves them
    // pending for a later run.
    if (!u.buffer) {
        u.pending.clear();
        return;
    }
    const auto* store = world.get_resource<render::MeshAssets>();
    if (store == nullptr || store->assets == nullptr) return;
    for (auto& [offset, bytes] : take_light_upload(u)) {
        // The page table keeps every index inside the buffer: a refusal is a programming error.
        if (!store->assets->write_storage(*u.buffer, offset, std::move(bytes))) std::abort();
    }
}

void stamp_chunk_light_clock(engine::World& world) {
    const LightClock& clock = world.resource<LightClock>();
    const auto* block = world.get_resource<render::ChunkMaterial>();
    const auto* store = world.get_resource<render::MeshAssets>();
    if (block == nullptr || store == nullptr || store->assets == nullptr) return;
    stamp(*store->assets, block->handle, clock);
    // Water is optional and is stamped at the same default offset, so its uniforms must keep the
    // clock where the chunk material has it.
    if (const auto* water = world.get_resource<render::WaterMaterial>()) stamp(*store->assets, water->handle, clock);
}

// The torch flames' materials take the clock the chunk material takes; the far glows keep none.
void stamp_torch_light_clock(engine::World& world) {
    const LightClock& clock = world.resource<LightClock>();
    const auto* torches = world.get_resource<torches::TorchMeshing>();
    const auto* store = world.get_resource<render::MeshAssets>();
    if (torches == nullptr || store == nullptr || store->assets == nullptr) return;
    // Flame materials belong to single chunks, so each is stamped on its own, at the offset of the
    // flame block's layout. Chunks without one are skipped.
    for (const auto& [_, chunk] : torches->chunks)
        if (chunk.flame_material) stamp(*store->assets, *chunk.flame_material, clock, fire::flame_block::CLOCK_Y);
}

void LightPlugin::build(engine::App& app) const {
    engine::World& w = app.world();
    // Resources already in the world are kept, so a value inserted before the plugin is built
    // survives.
    if (!w.has_resource<BlockLight>()) w.insert_resource(BlockLight(async_compute_pool(w)));
    if (!w.has_resource<LightWrites>()) w.insert_resource(LightWrites{});
    if (!w.has_resource<LightUploads>()) w.insert_resource(LightUploads{});
    if (!w.has_resource<LightClock>()) w.insert_resource(LightClock{});
    if (!w.has_resource<visuals::EyeLight>()) w.insert_resource(visuals::EyeLight{});
    using engine::system;
    // The run condition covers only the page build. Extraction and upload still run with the
    // feature off, so commands already made are carried through.
    app.add_systems(engine::PostUpdate,
                    engine::chain(system(std::string(frame_order::BUILD_LIGHT_PAGES), build_light_pages).run_if([](engine::World& world) {
                                      return switch_on(world, visuals::Feature::BlockLight);
                                  }),
                                  system("light::extract_light_writes", extract_light_writes),
                                  system("light::upload_light_pages", upload_light_pages)));
    app.add_systems(engine::PostUpdate, system("light::stamp_chunk_light_clock", stamp_chunk_light_clock));
    app.add_systems(engine::PostUpdate, system("light::stamp_torch_light_clock", stamp_torch_light_clock));
    // The ordering applies only if the named systems exist. With them, the sample and the viewer's
    // sky are this frame's values.
    app.add_systems(engine::PostUpdate, system("light::update_eye_light", update_eye_light)
                                            .after_if_present(frame_order::BUILD_LIGHT_PAGES)
                                            .after_if_present(frame_order::UPDATE_VIEWER_SKY));
    // Has to follow the choice of pool lights too, as it counts which of them are visible.
    app.add_systems(engine::PostUpdate, system("light::log_light_state", log_light_state)
                                            .after_if_present(frame_order::BUILD_LIGHT_PAGES)
                                            .after_if_present(frame_order::CHOOSE_POOL_LIGHTS));
    add_probe_refresh(app);
}

void LightPlugin::finish(engine::App& app) const {
    const auto* s = app.world().get_resource<visuals::FeatureSwitches>();
    // A missing FeatureSwitches means on, as in switch_on. These two are handed over here, while
    // the BlockLight switch is asked for each time the page build is due.
    render::set_light_switches(s == nullptr || s->is_on(visuals::Feature::LightLaw),
                               s == nullptr || s->is_on(visuals::Feature::Contact));
}

}  // namespace client::light
