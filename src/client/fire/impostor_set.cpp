/*
 * Turns a descriptor into a box mesh, a 32-byte record and a material, and keeps one entity per
 * key showing them. upsert_impostor and retire_impostor go through build_or_retry to
 * build_impostor, which parks the result in the entry's pending slot; swap_far_impostors puts it
 * on the entity once its ready flag is set and releases what it replaces. An entry holds at most
 * one pending build and one queued change behind it. refresh_impostors has to run regularly, or
 * builds that weren't ready at once stay hidden.
 */
#include "client/fire/impostor_set.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/hash.hpp"
#include "client/fire/fire_cubes.hpp"
#include "client/render/chunk_material.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/visuals/light_clock.hpp"
#include "client/visuals/profile.hpp"
#include "engine/commands.hpp"
#include "engine/time.hpp"
#include "renderer/bounds.hpp"

namespace client::fire {

namespace {

// Corners are numbered by three bits. Each face is two triangles, in the order bit 0 clear, bit 0
// set, then the same for bits 1 and 2.
constexpr std::uint32_t BOX_INDICES[36] = {0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4,
                                           2, 6, 7, 2, 7, 3, 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6};

void put_u32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_f32(std::uint8_t* at, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put_u32(at, bits);
}

float quantised(float h) { return static_cast<float>(quarter_blocks(h)) / 4.0f; }

bool same_shape(const ImpostorDesc& a, const ImpostorDesc& b) {
    // Extents are compared as the record stores them: 1.30 and 1.35 (both 5 quarters) match, 1.40
    // (6 quarters) differs. Centre and fades are not compared.
    if (a.cells != b.cells || a.seed != b.seed) return false;
    for (int i = 0; i < 3; ++i)
        if (quantised(a.half[i]) != quantised(b.half[i])) return false;
    return true;
}

// The mesh goes back to the store; the material waits for the next build (materials are never
// removed from the store, only rewritten).
void release(ImpostorSet& set, ImpostorContext& ctx, std::optional<renderer::MeshId> mesh, renderer::MaterialId material) {
    if (mesh) ctx.assets.remove_mesh(*mesh);
    if (ctx.assets.material(material) != nullptr) set.spare_materials.push_back(material);
}

void drop_pending(ImpostorSet& set, ImpostorContext& ctx, ImpostorEntry& e) {
    // Leaves a queued change alone; unless the caller also clears e.queued, current() keeps
    // answering with the queued descriptor.
    if (e.pending) release(set, ctx, e.pending->mesh, e.pending->material);
    e.pending.reset();
}

void release_entry(ImpostorSet& set, ImpostorContext& ctx, ImpostorEntry& e) {
    drop_pending(set, ctx, e);
    if (e.shown_material) release(set, ctx, e.shown_mesh, *e.shown_material);
    e.shown_material.reset();
    e.shown_mesh.reset();
    ctx.world.commands().entity(e.entity).despawn();
}

// The fire material of one build: kind 2, the lean, the record as its cells, the clock.
renderer::Material impostor_material(ImpostorContext& ctx, std::vector<std::uint8_t> record) {
    renderer::Material m = fire_material_params(std::move(record), IMPOSTOR_KIND, ctx.quality.detail, ctx.lean, ctx.light(), ctx.points);
    (void)put_fire_clock(m.uniforms, ctx.clock);
    return m;
}

bool build_impostor(ImpostorSet& set, ImpostorContext& ctx, ImpostorEntry& e, const ImpostorDesc& desc);

void swap_far_impostors(ImpostorSet& set, ImpostorContext& ctx, ImpostorEntry& e) {
    if (!e.pending || !e.pending->ready->load(std::memory_order_acquire)) return;
    // The slot is emptied first, because build_impostor below would otherwise see a pending build
    // and queue instead of starting.
    ImpostorBuild b = std::move(*e.pending);
    e.pending.reset();
    engine::EntityCommands c = ctx.world.commands().entity(e.entity);
    if (b.mesh) {
        c.insert(render::MeshDraw{*b.mesh, b.material});
    } else {
        c.remove<render::MeshDraw>();
    }
    c.insert(render::Bounds{b.bounds_centre, b.bounds_half}).insert(render::Transform{b.desc.centre});
    if (e.shown_material) release(set, ctx, e.shown_mesh, *e.shown_material);
    e.displayed = b.desc;
    e.shown_material = b.material;
    e.shown_mesh = b.mesh;
    e.shown = true;
    if (e.queued) {
        // Cleared before the build because build_impostor calls back into this function: a build
        // that is ready at once is swapped in there, finds nothing queued and ends the recursion.
        e.queued = false;
        if (!(e.queued_desc == e.displayed) && !build_impostor(set, ctx, e, e.queued_desc)) set.retry = true;
    }
}

// Starts a build, or queues the change behind the pending one; whether its inputs were complete.
bool build_impostor(ImpostorSet& set, ImpostorContext& ctx, ImpostorEntry& e, const ImpostorDesc& desc) {
    if (e.pending) {
        // The newest request replaces an older queued one. With A pending and B queued, asking for
        // A again cancels B.
        e.queued = !(desc == e.pending->desc);
        e.queued_desc = desc;
        return e.pending->inputs_complete;
    }
    ImpostorMesh made = build_impostor_mesh(desc, ctx.quality.detail, ctx.smoke);
    renderer::Material m = impostor_material(ctx, std::vector<std::uint8_t>(made.data.begin(), made.data.end()));
    ImpostorBuild b;
    b.inputs_complete = ctx.light_complete();
    if (!set.spare_materials.empty()) {
        b.material = set.spare_materials.back();
        set.spare_materials.pop_back();
        *ctx.assets.edit_material(b.material) = std::move(m);
    } else {
        b.material = ctx.assets.add_material(std::move(m));
    }
    if (made.mesh) b.mesh = ctx.assets.add_mesh(std::move(*made.mesh));
    // Shown once the renderer holds it (the record lives in the material's own storage); at once
    // without a renderer or without a mesh.
    if (const auto* ready = ctx.world.get_resource<Ready>(); ready != nullptr && b.mesh) b.ready = ready->track(*b.mesh, b.material);
    if (!b.ready) b.ready = std::make_shared<ReadyFlag>(true);
    b.bounds_centre = made.bounds_centre;
    b.bounds_half = made.bounds_half;
    b.desc = desc;
    e.last_build = ctx.elapsed;
    e.pending = std::move(b);
    // Read before the swap, which may move the pending build out and leave e.pending empty.
    const bool complete = e.pending->inputs_complete;
    swap_far_impostors(set, ctx, e);
    return complete;
}

void build_or_retry(ImpostorSet& set, ImpostorContext& ctx, ImpostorEntry& e, const ImpostorDesc& desc) {
    if (!build_impostor(set, ctx, e, desc)) set.retry = true;
}

// Brings one material to the template's lean, light and shared buffers; true when it changed.
bool refresh_material(ImpostorContext& ctx, renderer::MaterialId id, const renderer::Material& want) {
    namespace fb = flame_block;
    const renderer::Material* m = ctx.assets.material(id);
    if (m == nullptr || m->uniforms.size() < fb::SIZE || want.uniforms.size() < fb::SIZE) return false;
    glm::vec2 look;
    std::memcpy(&look[0], m->uniforms.data() + fb::LOOK, 8);
    const auto differs = [&](std::size_t at, std::size_t n) { return std::memcmp(m->uniforms.data() + at, want.uniforms.data() + at, n) != 0; };
    // The lean has a dead band of 0.05: a shift of 0.03 alone changes nothing, but is carried
    // along when something else differs.
    const bool stale = glm::length(look - ctx.lean) > 0.05f || differs(fb::LIGHT_PARAMS, FLAME_LIGHT_PARAMS_BYTES) ||
                       differs(fb::GROUND_ALBEDO, 16) || m->shared_storage.size() != want.shared_storage.size() ||
                       !std::equal(m->shared_storage.begin(), m->shared_storage.end(), want.shared_storage.begin(),
                                   [](const renderer::SharedStorage& a, const renderer::SharedStorage& b) {
                                       return a.binding == b.binding && a.storage == b.storage;
                                   });
    if (!stale) return false;
    renderer::Material* edit = ctx.assets.edit_material(id);
    // Copied range by range, so the rest of the impostor's own data stays; the template was built
    // from a zeroed record that must not replace it.
    std::memcpy(edit->uniforms.data() + fb::LOOK, want.uniforms.data() + fb::LOOK, 8);
    std::memcpy(edit->uniforms.data() + fb::LIGHT_PARAMS, want.uniforms.data() + fb::LIGHT_PARAMS, FLAME_LIGHT_PARAMS_BYTES);
    std::memcpy(edit->uniforms.data() + fb::GROUND_ALBEDO, want.uniforms.data() + fb::GROUND_ALBEDO, 16);
    edit->shared_storage = want.shared_storage;
    return true;
}

}  // namespace

std::uint32_t quarter_blocks(float half) {
    const float q = std::round(half * 4.0f);  // halves away from zero
    // The negated test also turns NaN into 0. An extent of 0.125 gives 0.5 and rounds to 1; 0.1
    // gives 0.4 and so 0.
    if (!(q > 0.0f)) return 0;
    // The cap, 255.75 blocks, keeps each axis within its ten bits when packed. It is tested before
    // the cast, since casting a float beyond the integer's range is undefined.
    return q >= 1023.0f ? 1023u : static_cast<std::uint32_t>(q);
}

std::uint32_t pack_half_extents(glm::vec3 half) {
    return quarter_blocks(half.x) | quarter_blocks(half.y) << 10 | quarter_blocks(half.z) << 20;
}

std::array<std::uint8_t, IMPOSTOR_DATA_BYTES> impostor_data(const ImpostorDesc& d) {
    std::array<std::uint8_t, IMPOSTOR_DATA_BYTES> out{};
    put_u32(out.data() + 4, base::lowbias32(d.seed ^ 0x464152u));
    // An infinite fade, meaning none, is written as -1, and so is a NaN. Bytes 0-3, 16-19 and
    // 28-31 stay zero; the centre goes to the entity's Transform instead.
    put_f32(out.data() + 8, std::isfinite(d.fade_in) ? d.fade_in : -1.0f);
    put_f32(out.data() + 12, std::isfinite(d.fade_out) ? d.fade_out : -1.0f);
    put_u32(out.data() + 20, d.cells);
    put_u32(out.data() + 24, pack_half_extents(d.half));
    return out;
}

std::uint32_t impostor_boxes(std::uint32_t c, float q) {
    // The 0.001 keeps float error in a nearly whole product from adding a box. With c = 29 and q =
    // 0.5, 14.499 rounds up to 15; a q of zero, below zero or NaN gives none.
    const float want = std::ceil(static_cast<float>(c) * q - 0.001f);
    if (!(want > 0.0f)) return 0;
    return want >= static_cast<float>(c) ? c : static_cast<std::uint32_t>(want);
}

// At full detail 100 cells give 25 + 4 = 29 boxes, and 240 cells or more give 64. Even zero cells
// keep 4.
std::uint32_t impostor_flame_boxes(std::uint32_t cells, float q) { return impostor_boxes(std::min(cells / 4, 60u) + 4, q); }

std::uint32_t impostor_smoke_boxes(std::uint32_t cells, float q, bool smoke) {
    // At most 120 + 8 = 128 boxes, so box numbers end at 127 and box << 3 | corner fits in ten
    // bits, clear of the kind bits.
    return smoke ? impostor_boxes(std::min(cells / 2, 120u) + 8, q) : 0;
}

ImpostorMesh build_impostor_mesh(const ImpostorDesc& d, float q, bool smoke) {
    ImpostorMesh out;
    out.flame_boxes = impostor_flame_boxes(d.cells, q);
    out.smoke_boxes = impostor_smoke_boxes(d.cells, q, smoke);
    if (out.flame_boxes + out.smoke_boxes > 0) {
        renderer::MeshData mesh;
        mesh.layout.stride = FLAME_VERTEX_BYTES;
        mesh.layout.attributes = {{0, renderer::VertexFormat::Float3, 0}, {2, renderer::VertexFormat::Float2, 12}};
        mesh.render_only = true;
        const std::uint32_t boxes = out.flame_boxes + out.smoke_boxes;
        mesh.vertices.reserve(std::size_t{boxes} * 8 * FLAME_VERTEX_BYTES);
        mesh.indices.reserve(std::size_t{boxes} * 36);
        for (std::uint32_t i = 0; i < boxes; ++i) {
            const bool flame = i < out.flame_boxes;
            const std::uint32_t box = flame ? i : i - out.flame_boxes;
            const std::uint32_t kind = flame ? IMPOSTOR_FLAME_CODE : IMPOSTOR_SMOKE_CODE;
            for (std::uint32_t corner = 0; corner < 8; ++corner) {
                // Codes this small are exact in a float. Smoke box 2, corner 5 is 0xE000 | 16 | 5
                // = 57365; box numbers restart at 0 for smoke, while the indices below count on
                // across both kinds.
                const float v[5] = {0.0f, 0.0f, 0.0f, static_cast<float>(kind | box << 3 | corner), 0.0f};
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(v);
                mesh.vertices.insert(mesh.vertices.end(), bytes, bytes + sizeof v);
            }
            for (const std::uint32_t k : BOX_INDICES) mesh.indices.push_back(8 * i + k);
        }
        out.mesh = std::move(mesh);
    }
    out.data = impostor_data(d);
    const glm::vec3 h{quantised(d.half.x), quantised(d.half.y), quantised(d.half.z)};
    // 100 cells give 45, and from 576 cells on it stays at 80. With 45 and half extents 4, 2, 4
    // the bounds run from -22 to 87 in y, so their centre is at 32.5 and their half height 54.5.
    const float column = std::min(2.5f * std::sqrt(static_cast<float>(d.cells)) + 20.0f, 80.0f);
    const glm::vec3 lo{-(h.x + 100.0f), -(h.y + 20.0f), -(h.z + 100.0f)};
    const glm::vec3 hi{h.x + 100.0f, h.y + column + 40.0f, h.z + 100.0f};
    out.bounds_centre = 0.5f * (lo + hi);
    out.bounds_half = 0.5f * (hi - lo);
    return out;
}

// The modulo is taken in double before narrowing to float, so fractions of a second survive a long
// run: 7205.5 leaves 5.5 for wrap_fire.
float ImpostorContext::wrapped_elapsed() const { return wrap_fire(static_cast<float>(std::fmod(elapsed, 3600.0))); }

const FlameLightInputs& ImpostorContext::light() {
    if (!light_) {
        light_ = fire_light_inputs(world, assets);
        const auto* chunk = world.get_resource<render::ChunkMaterial>();
        const renderer::Material* m = chunk != nullptr ? assets.material(chunk->handle) : nullptr;
        complete_ = m != nullptr && m->uniforms.size() >= render::chunk_block::SIZE;
    }
    return *light_;
}

bool ImpostorContext::light_complete() {
    (void)light();
    return complete_;
}

std::optional<ImpostorContext> impostor_context(engine::World& world) {
    auto* store = world.get_resource_mut<render::MeshAssets>();
    const auto* points = world.get_resource<FireMaterialPoints>();
    const auto* quality = world.get_resource<FireQuality>();
    if (store == nullptr || store->assets == nullptr || points == nullptr || quality == nullptr) return std::nullopt;
    const auto* time = world.get_resource<engine::Time>();
    const auto* clock = world.get_resource<visuals::LightClock>();
    const auto* switches = world.get_resource<visuals::FeatureSwitches>();
    // The context keeps references to the world and the store and must not outlive them. Missing
    // time, clock or switches are no error: elapsed is 0, live is false and smoke is on.
    ImpostorContext ctx(world, *store->assets, points->points, *quality);
    ctx.clock = clock;
    ctx.elapsed = time != nullptr ? time->elapsed_secs() : 0.0;
    ctx.fire_t = fire_clock(clock, ctx.elapsed);
    ctx.live = clock != nullptr && std::holds_alternative<visuals::LightClock::Live>(clock->value);
    ctx.smoke = switches == nullptr || switches->is_on(visuals::Feature::Smoke);
    ctx.lean = current_fire_lean(world);
    return ctx;
}

void upsert_impostor(ImpostorSet& set, ImpostorContext& ctx, std::uint64_t key, ImpostorDesc desc) {
    if (auto it = set.entries.find(key); it != set.entries.end()) {
        ImpostorEntry& e = it->second;
        // A copy, because current() may refer into the pending build that drop_pending destroys
        // below.
        const ImpostorDesc c = e.current();
        // The caller's fades are ignored for a known key: a new shape doesn't restart the fade-in,
        // and an upsert means alive.
        desc.fade_in = c.fade_in;
        desc.fade_out = std::numeric_limits<float>::infinity();
        // A fading impostor comes back at once, whatever its last build.
        const bool fading = std::isfinite(c.fade_out);
        if (fading) {
            drop_pending(set, ctx, e);
            e.queued = false;
        }
        const ImpostorDesc& was = fading ? e.displayed : c;
        if (!fading) {
            // A change that comes too soon is dropped, not queued, so the owner has to ask again:
            // after a build at 10.0 s, a call at 11.5 does nothing.
            if (ctx.elapsed - e.last_build < IMPOSTOR_BUILD_SPACING_S) return;
            // Measured from the current descriptor, so small moves add up until they pass half a
            // block.
            if (same_shape(was, desc) && glm::length(desc.centre - was.centre) <= 0.5f) return;
        }
        build_or_retry(set, ctx, e, desc);
        return;
    }
    if (!ctx.live) {
        desc.fade_in = -std::numeric_limits<float>::infinity();
    } else if (std::isfinite(desc.fade_in) && wrap_fire(ctx.wrapped_elapsed() - desc.fade_in) >= IMPOSTOR_FADE_S) {
        // A fade-in begun at 100 is over at 103; dropping it here saves the second build that
        // tick_impostor_fades would start to remove it.
        desc.fade_in = -std::numeric_limits<float>::infinity();
    }
    ImpostorEntry e;
    e.displayed = desc;
    e.entity = ctx.world.commands().spawn(FarImpostor{key}, renderer::FrozenBounds{}, render::NoShadow{});
    build_or_retry(set, ctx, e, desc);
    set.entries.emplace(key, std::move(e));
}

void retire_impostor(ImpostorSet& set, ImpostorContext& ctx, std::uint64_t key) {
    const auto it = set.entries.find(key);
    if (it == set.entries.end()) return;
    ImpostorEntry& e = it->second;
    // A shown impostor gets a fade-out build and stays until tick_impostor_fades removes it;
    // otherwise it goes at once.
    if (ctx.live && e.shown) {
        if (std::isfinite(e.current().fade_out)) return;
        drop_pending(set, ctx, e);
        e.queued = false;
        // Reached when the return from a fade was still pending: with that build dropped, the fade
        // on screen runs on from its old start.
        if (std::isfinite(e.displayed.fade_out)) return;
        ImpostorDesc d = e.displayed;
        d.fade_out = ctx.wrapped_elapsed();
        build_or_retry(set, ctx, e, d);
        return;
    }
    release_entry(set, ctx, e);
    set.entries.erase(it);
}

void clear_impostors(ImpostorSet& set, ImpostorContext& ctx) {
    for (auto& [_, e] : set.entries) release_entry(set, ctx, e);
    set.entries.clear();
}

void tick_impostor_fades(ImpostorSet& set, ImpostorContext& ctx) {
    set.retire.clear();
    for (auto& [key, e] : set.entries) {
        ImpostorDesc c = e.current();
        if (std::isfinite(c.fade_out)) {
            // Erasing here would invalidate the loop's iterator, so keys are collected first. A
            // fade-out begun at 50 ends at 52, or at once when the clock isn't live.
            if (!ctx.live || wrap_fire(ctx.fire_t - c.fade_out) >= IMPOSTOR_FADE_S) set.retire.push_back(key);
            continue;
        }
        if (std::isfinite(c.fade_in) && (!ctx.live || wrap_fire(ctx.fire_t - c.fade_in) >= IMPOSTOR_FADE_S)) {
            // From here on current() returns the infinite value, whether this build is pending,
            // queued or shown, so later ticks don't start it again.
            c.fade_in = -std::numeric_limits<float>::infinity();
            build_or_retry(set, ctx, e, c);
        }
    }
    for (const std::uint64_t key : set.retire) {
        const auto it = set.entries.find(key);
        release_entry(set, ctx, it->second);
        set.entries.erase(it);
    }
    set.retire.clear();
}

void rebuild_impostors(ImpostorSet& set, ImpostorContext& ctx) {
    for (auto& [_, e] : set.entries) {
        const ImpostorDesc c = e.current();
        // Without this the new build would only queue behind one made with the old settings.
        drop_pending(set, ctx, e);
        e.queued = false;
        build_or_retry(set, ctx, e, c);
    }
}

void refresh_impostors(ImpostorSet& set, ImpostorContext& ctx) {
    for (auto& [_, e] : set.entries) swap_far_impostors(set, ctx, e);
    if (set.entries.empty()) return;
    // A moved light clock reaches the materials at once, as it reaches every fire material.
    const bool clock_moved = ctx.world.resource_changed<visuals::LightClock>();
    if (ctx.elapsed - set.last_refresh >= 1.0) {
        set.last_refresh = ctx.elapsed;
    } else if (!set.retry && !clock_moved) {
        return;
    }
    const renderer::Material want = impostor_material(ctx, std::vector<std::uint8_t>(IMPOSTOR_DATA_BYTES, 0));
    // Stays set while the chunk material is missing, so the pass repeats on each call until the
    // light is complete.
    set.retry = !ctx.light_complete();
    for (auto& [_, e] : set.entries) {
        if (e.shown && e.shown_material) (void)refresh_material(ctx, *e.shown_material, want);
        // Otherwise a waiting build would appear with the light and lean of the moment it was
        // made.
        if (e.pending) (void)refresh_material(ctx, e.pending->material, want);
    }
}

std::uint32_t live_impostors(const ImpostorSet& set) {
    std::uint32_t n = 0;
    // An entry whose fade-out is still pending or queued already counts as gone, though its entity
    // is still there.
    for (const auto& [_, e] : set.entries) n += e.current().fade_out == std::numeric_limits<float>::infinity();
    return n;
}

}  // namespace client::fire
