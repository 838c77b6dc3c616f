#include "client/fire/cube_places.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "base/hash.hpp"
#include "client/fire/fire_state.hpp"
#include "client/fire/slots.hpp"

namespace client::fire {
namespace {

constexpr std::uint32_t SMOKE_BOXES[5] = {39, 35, 22, 9, 4};

// Every cell's smoke box draws from the same hash of its box number: taken once.
constexpr std::array<std::uint32_t, SMOKE_BOXES[0]> BOX_HASHES = [] {
    std::array<std::uint32_t, SMOKE_BOXES[0]> h{};
    for (std::uint32_t b = 0; b < h.size(); ++b) h[b] = base::lowbias32(b + 1u + 4096u);
    return h;
}();

// The shader's unit draw: the top 24 bits of a hash.
float unit_of(std::uint32_t h) { return static_cast<float>(h >> 8) * 0x1p-24f; }

// ceil(x): below 2^23 a float's ceiling is its truncation, plus one when that fell short.
float ceil_of(float x) {
    if (!(x >= 0.0f && x < 8388608.0f)) return std::ceil(x);
    const float f = static_cast<float>(static_cast<std::uint32_t>(x));
    return f < x ? f + 1.0f : f;
}

std::uint32_t detail_boxes(std::uint32_t h, float detail) {
    const float n = ceil_of(static_cast<float>(h) * detail - 0.001f);
    return std::min<std::uint32_t>(h, n > 0.0f ? static_cast<std::uint32_t>(n) : 0u);
}

float wrapped(float d) {
    // The remainder of a value already in [0, 3600) is itself, exactly: the common case skips fmod.
    const float x = d + 1800.0f;
    const float m = x >= 0.0f && x < 3600.0f ? x : std::fmod(x, 3600.0f);
    return (m < 0.0f ? m + 3600.0f : m) - 1800.0f;
}

// floor(u) of a smoke box's cycle: below 2^23 a float's floor is its truncation, exactly.
float floor_of(float u) { return u >= 0.0f && u < 8388608.0f ? static_cast<float>(static_cast<std::uint32_t>(u)) : std::floor(u); }

float smoothstep(float a, float b, float x) {
    const float f = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return f * f * (3.0f - 2.0f * f);
}

// The cube shader's heat of a burning cell: it catches over a second and dies over two after
// its fuel gave out.
float shader_heat(const ClusterCell& c, float t) {
    float h = 1.0f;
    if ((c.flags & CELL_IGNITING) != 0) h *= std::clamp(wrapped(t - c.start) + 0.15f, 0.15f, 1.0f);
    if (std::isfinite(c.burnout) && c.burnout >= 0.0f) h *= std::clamp(1.0f - wrapped(t - c.burnout) / 2.0f, 0.0f, 1.0f);
    return h;
}

glm::vec3 origin_of(const ClusterCell& c) {
    return {static_cast<float>(c.origin.x), static_cast<float>(c.origin.y), static_cast<float>(c.origin.z)};
}

std::optional<glm::vec3> ember_slot_at(const CubeCell& c, std::uint32_t slot, float t) {
    const SlotSample s = ember_slot_place(c.embers, slot, c.counts.embers + c.counts.burst, t, c.context);
    if (s.kind == 2 || !(s.size > 0.0f)) return std::nullopt;
    return c.origin + s.position;
}

// A smoke box with the cell's heat at t already taken.
[[gnu::always_inline]] inline std::optional<glm::vec3> smoke_box(const CubeCell& cc, std::uint32_t box, float t, float heat) {
    using base::lowbias32;
    const std::uint32_t h = lowbias32(cc.smoke_seed ^ (box < BOX_HASHES.size() ? BOX_HASHES[box] : lowbias32(box + 1u + 4096u)));
    const float r0 = unit_of(h), r1 = unit_of(lowbias32(h)), r2 = unit_of(lowbias32(h ^ 0x9e3779b9u));
    const float u = t / (3.0f + 2.0f * r2) + r0;
    const float a = u - floor_of(u);
    const float half = (0.05f + 0.15f * a) * cc.smoke_grow * (1.0f - smoothstep(0.7f, 1.0f, a)) * heat;
    if (!(half > 0.0f)) return std::nullopt;
    const glm::vec2 drift = (glm::vec2(r1, r2) - 0.5f) * 0.9f * a + cc.smoke_lean * a;
    return cc.smoke_base + glm::vec3(drift.x, cc.smoke_low + cc.smoke_rise * a, drift.y);
}

}  // namespace

FlameCubeCell flame_cell_of(const ClusterCell& c) {
    FlameCubeCell f;
    f.around = c.around;
    f.x = c.x;
    f.y = c.y;
    f.z = c.z;
    f.anchor = c.centre;
    f.seed = c.seed;
    f.start = c.start;
    f.burnout = c.burnout;
    f.fuel = c.fuel;
    f.drop = c.drop;
    f.cls = c.cls;
    f.flags = c.flags;
    return f;
}

CellCubes cell_cube_counts(const ClusterCell& c, float detail) {
    CellCubes n;
    const std::uint32_t smoke = SMOKE_BOXES[std::min<std::uint32_t>(c.cls & 7u, 4u)];
    if (c.tier == 0) {
        n.smoke = detail_boxes(smoke, detail);
        n.embers = detail_boxes(3, detail);
        n.burst = (c.flags & CELL_IGNITING) != 0 ? detail_boxes(8, detail) : 0;
    } else if (c.tier == 1) {
        n.smoke = detail_boxes(smoke - smoke / 2, detail);
    }
    return n;
}

CubeCell cube_cell(const ClusterCell& c, const CubeLook& look) {
    // Built member by member, not cleared first and filled: a window builds one for every cell.
    const SlotContext context{.wind = look.lean / 0.15f, .origin = {c.origin.x, c.origin.y, c.origin.z}, .fixed_seed = look.fixed_seed};
    const glm::vec3 origin = origin_of(c);
    const float body = 1.0f + 0.18f * static_cast<float>(std::min<std::uint32_t>(c.cls & 7u, 4u));
    return CubeCell{.cell = c,
                    .counts = cell_cube_counts(c, look.detail),
                    .embers = ember_source(flame_cell_of(c), context),
                    .context = context,
                    .origin = origin,
                    .smoke_seed = look.fixed_seed ? SYNC_SEED : c.seed,
                    .smoke_base = origin + c.centre,
                    .smoke_lean = look.lean * 1.6f,
                    .smoke_low = 0.8f * body,
                    .smoke_rise = 2.6f * body,
                    .smoke_grow = (c.cls & 8u) != 0 ? 1.55f : 1.0f};
}

std::optional<glm::vec3> smoke_cube_at(const CubeCell& cc, std::uint32_t box, float t) {
    return smoke_box(cc, box, t, shader_heat(cc.cell, t));
}

std::optional<glm::vec3> ember_cube_at(const CubeCell& c, std::uint32_t box, float t) { return ember_slot_at(c, box, t); }

std::optional<glm::vec3> burst_ember_at(const CubeCell& c, std::uint32_t box, float t) {
    return ember_slot_at(c, c.counts.embers + box, t);
}

std::uint32_t smoke_cubes_at(const CubeCell& cc, float t, std::array<glm::vec3, MAX_SMOKE_CUBES>& out) {
    using base::lowbias32;
    const float heat = shader_heat(cc.cell, t);
    const std::uint32_t n = std::min(cc.counts.smoke, MAX_SMOKE_CUBES);
    std::uint32_t k = 0;
    if (!(t >= 0.0f && t < FIRE_CLOCK_WRAP)) {
        for (std::uint32_t j = 0; j < n; ++j)
            if (const auto p = smoke_box(cc, j, t, heat)) out[k++] = *p;
        return k;
    }
    // On the fire clock a box's cycle count is below 1201, so its floor is its truncation and
    // every box takes the same operations: the compiler runs them four lanes at a time, each
    // lane rounding as one box alone would.
    alignas(16) std::array<float, MAX_SMOKE_CUBES> xs, ys, zs;
    alignas(16) std::array<std::int32_t, MAX_SMOKE_CUBES> shown;
    const glm::vec3 base = cc.smoke_base;
    const glm::vec2 lean = cc.smoke_lean;
    const float grow = cc.smoke_grow, low = cc.smoke_low, rise = cc.smoke_rise;
    const std::uint32_t seed = cc.smoke_seed;
    for (std::uint32_t j = 0; j < n; ++j) {
        const std::uint32_t h = lowbias32(seed ^ BOX_HASHES[j]);
        // The top 24 bits fit a signed conversion, which the vector unit has.
        const float r0 = static_cast<float>(static_cast<std::int32_t>(h >> 8)) * 0x1p-24f;
        const float r1 = static_cast<float>(static_cast<std::int32_t>(lowbias32(h) >> 8)) * 0x1p-24f;
        const float r2 = static_cast<float>(static_cast<std::int32_t>(lowbias32(h ^ 0x9e3779b9u) >> 8)) * 0x1p-24f;
        const float u = t / (3.0f + 2.0f * r2) + r0;
        const float a = u - static_cast<float>(static_cast<std::int32_t>(u));
        // The fade's step without a branch: a is below 1, so only its clamp at 0 acts, which
        // a mask of the sign bit does (a -0 becoming +0 gives the same step).
        const float q = (a - 0.7f) / (1.0f - 0.7f);
        const std::int32_t qb = std::bit_cast<std::int32_t>(q);
        const float f = std::bit_cast<float>(qb & ~(qb >> 31));
        const float half = (0.05f + 0.15f * a) * grow * (1.0f - f * f * (3.0f - 2.0f * f)) * heat;
        shown[j] = half > 0.0f ? 1 : 0;
        xs[j] = base.x + ((r1 - 0.5f) * 0.9f * a + lean.x * a);
        ys[j] = base.y + (low + rise * a);
        zs[j] = base.z + ((r2 - 0.5f) * 0.9f * a + lean.y * a);
    }
    for (std::uint32_t j = 0; j < n; ++j)
        if (shown[j] != 0) out[k++] = {xs[j], ys[j], zs[j]};
    return k;
}

std::uint32_t ember_cubes_at(const CubeCell& cc, float t, std::array<glm::vec3, MAX_EMBER_CUBES>& out) {
    const std::uint32_t k = ember_slot_places(cc.embers, cc.counts.embers + cc.counts.burst, t, cc.context, out);
    for (std::uint32_t j = 0; j < k; ++j) out[j] = cc.origin + out[j];
    return k;
}

}  // namespace client::fire
