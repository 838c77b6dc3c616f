#version 450 core
// Fire cubes, of burning cells, magma tops and torches: every vertex of a box
// sits at its cell's anchor; the box's place, size and colour come from its
// code (corner, box, kind), its cell's record and the light clock, so a
// burning flame is never rebuilt on the CPU. Kind 0 are the flame's tongues,
// 1 its smoke, 2 and 3 embers (the ember slots of the shared slot model, 3 the
// burst of a cell catching), 4 the glow of
// a magma top; 6 and 7 the flames and smoke of a far fire's impostor, and the
// codes between 4's and 6's the slot cubes of a burst. A burning cell's flame fills its block and grows with its fire;
// a torch's is a small one over its stick. Tongues and embers glow with a
// luminance of their own, exposed like the scene; smoke
// is lit like a block face is, by the block light and sky of the cell it is in,
// the sun or the moon where the sky reaches and the light the ground throws back. Both
// lean with the wind. Everything is worked out once a box, in this stage: the
// boxes are a few pixels across.
#include "common/pbr.glsl"
#include "common/voxel_light.glsl"
// Thrown embers come down on the world's own blocks where they land.
#define THROWN_EMBER_SOLID(c) voxel_solid(c)
#include "fire/fire_slots.glsl"

layout(std140, binding = 2) uniform Object {
    mat4 model;
    mat4 normal_matrix;
    mat4 to_previous;  // this frame's world position to last frame's
};

struct LightParams {
    vec4 law;
    vec4 params;
    vec4 emission[48];
    vec4 aid;
};

layout(std140, binding = 3) uniform VoxelFire {
    vec4 look;      // lean along x and z (blocks at the top of the smoke), the fire detail
    uvec4 flags;    // x: kind byte, the level of detail (0 full, 1 reduced); y: the fixed-seed switch
    vec4 burst;
    uvec4 burst_id;
    LightParams light_params;  // the chunk material's; params.y 1 while the clock runs, z its pinned time
    vec4 ground_albedo;
};

struct FlameCellRecord {
    uint cell;
    uint seed;
    float start;
    float burnout;
    uint bits;
    uint around_lo;
    uint around_hi0;
    uint around_hi1;
};
layout(std430, binding = BINDING_101) readonly buffer Cells {
    FlameCellRecord cells[];
};

layout(location = 0) in vec3 in_position;
layout(location = 2) in vec2 in_uv;
layout(location = 0) out vec3 v_color;

// Luminance of a burning cell's yellow core, cd/m²: a wood fire's, brighter than sunlit ground, so
// its flames stand out by day once they have settled, not only in the flare of catching.
const float FLAME_NITS = 75000.0;
// A torch's flame is a candle's.
const float TORCH_NITS = 8000.0;
// A far fire's flames: a few pixels at the horizon, they keep a candle's glow under the soft knee
// and so stay orange through the tone curve, where a near fire's core turns nearly white.
const float FAR_NITS = 8000.0;
// A magma top's glow.
const float MAGMA_NITS = 3600.0;
// The most a fire's flame puts out once exposed: a dark-adapted eye sees it bright and still
// yellow, where the tone curve would turn anything brighter white.
const float FLAME_KNEE = 6.0;
// A torch's flame tips, a magma top's and a far fire's: they glow orange, never near white.
const float EMBER_KNEE = 1.5;
// Luminance at which a slot's linear colour is shown as given; dimmer once the scene's exposure
// is a daylit one.
const float SLOT_NITS = 15000.0;
// Soot: dark, so it shows as smoke against the light it passes through, and a warm grey, the
// slots' smoke colour, so that it stays grey under a blue sky rather than taking the sky's cast.
const float SMOKE_ALBEDO = 0.12;
const vec3 SMOKE_TINT = vec3(1.0, 0.97, 0.94);

// A fire's glow of luminance `nits` in the colour `chroma`, exposed, its peak eased under the
// knee sharply, so a flame that is bright by day keeps all of it.
vec3 exposed_glow(vec3 chroma, float nits) {
    float e = nits * view_exposure();
    return chroma * (e / pow(1.0 + pow(e / FLAME_KNEE, 4.0), 0.25));
}

// A torch's, magma's or far fire's glow, exposed, its peak eased softly under the lower knee.
vec3 soft_glow(vec3 chroma, float nits) {
    float e = nits * view_exposure();
    return chroma * (EMBER_KNEE * (1.0 - exp(-e / EMBER_KNEE)));
}

// Exposed luminance of a grey puff at a world point under block light levels `level` and a share
// `sky` of the open sky.
vec3 lit_puff(vec3 world, vec3 level, float sky) {
    vec3 lux = block_light_color(level, light_params.law);
    float reach = smoothstep(0.55, 0.95, sky);
    // Every directional light, as on a block face: by night the key light is the moon, the sun
    // below the horizon reaching nothing (disk.z 0), and a masked light lets through what its
    // mask does (the cloud shadow). A puff's lit half faces the light, and the ground below
    // throws a share of it back.
    for (uint i = 0u; i < light_counts.x; ++i) {
        DirectionalLight d = directional[i];
        vec3 colour = d.color.rgb * d.disk.z;
        if (d.disk.y > 0.0) colour *= pbr_light_mask(i, world);
        lux += colour * reach * max(d.direction.y, 0.0) * (0.5 + 0.5 * ground_albedo.rgb);
    }
    vec3 nits = lux / PI + ambient.rgb * sky * sky;
    if (light_counts.z != 0u) {
        float top = float(textureQueryLevels(environment_map) - 1);
        nits += textureLod(environment_map, vec3(0.0, 1.0, 0.0), top).rgb * ambient.w * sky * sky;
    }
    return SMOKE_ALBEDO * SMOKE_TINT * nits * view_exposure();
}

// Exposed luminance of a grey puff at a world point, lit by the cell it is in.
vec3 lit_smoke(vec3 world, float time) {
    ivec3 cell = ivec3(floor(world));
    vec4 block = voxel_block_light(cell);
    float wave = 0.6 * sin(time * 9.1) + 0.4 * sin(time * 23.7);
    vec3 level = block.rgb * (1.0 + light_params.params.w * wave * block.a / 15.0);
    return lit_puff(world, level, voxel_sky(cell) / 15.0);
}

uint flags_lod() { return flags.x & 255u; }

// How many of a full flame's tongue boxes are the embers it throws: enough slots for the couple a
// second it pops to smoulder a few seconds each where they land.
const uint THROWN_EMBERS = 6u;

// A glowing slot's linear colour (above 1 for bright glow), shown as it is in the dark and dimmed
// under a daylit exposure.
vec3 slot_glow(vec3 colour) { return colour * (1.0 - exp(-SLOT_NITS * view_exposure())); }

// Boxes a kind keeps at the fire detail, as the builder counts them.
uint detail_boxes(uint h, float detail) { return min(h, uint(max(ceil(float(h) * detail - 0.001), 0.0))); }

// A torch's flame and smoke: a small flame, each box living one cycle of its own length and phase, born at
// the anchor, rising, drifting and shrinking.
void torch_box(uint kind, float t, float r0, float r1, float r2, float fewer, vec2 lean, out vec3 centre,
               out float half_size, out vec3 colour) {
    if (kind == 0u) {
        float a = fract(t / (0.45 + 0.3 * r2) + r0);
        float rise = 0.32 * a * (0.7 + 0.6 * r1);
        // The wind bends a tongue more the higher it climbs.
        vec2 drift = (vec2(r1, r2) - 0.5) * 0.09 * (0.4 + a) + lean * 0.2 * (rise / 0.32);
        centre = vec3(drift.x, 0.01 + rise / (1.0 + 0.25 * length(lean)), drift.y);
        // Born half again as wide as the stick, so the core still reads as the flame's bright
        // heart a few metres off, where a narrower one showed mostly the orange tips.
        half_size = mix(0.09, 0.015, a) * fewer;
        // A bright yellow core that reddens and dims as it rises: the core under the fire's own
        // knee, so it reads as the brightest thing near the torch; the tips glow orange.
        vec3 chroma = mix(vec3(1.0, 0.62, 0.22), vec3(1.0, 0.22, 0.03), a);
        colour = mix(exposed_glow(chroma, TORCH_NITS), soft_glow(chroma, TORCH_NITS * 0.3), smoothstep(0.2, 0.7, a));
    } else {
        float a = fract(t / (2.4 + 1.6 * r2) + r0);
        vec2 drift = (vec2(r1, r2) - 0.5) * 0.35 * a + lean * a;
        centre = vec3(drift.x, 0.3 + 1.2 * a, drift.y);
        half_size = mix(0.012, 0.04, a) * (1.0 - smoothstep(0.7, 1.0, a));
        // A torch's wisp is thin: half a fire puff's soot, the wall behind showing through it.
        colour = 0.5 * lit_smoke((model * vec4(in_position + centre, 1.0)).xyz, t);
    }
}

// How much of a burning cell's flame shows at t: its heat, the envelope every fire source shares.
float cell_heat(FlameCellRecord c, float t) {
    bool steady = (((c.bits >> 12u) & 15u) & 1u) != 0u;
    return slot_envelope(steady, c.start, c.burnout, c.seed, t);
}

// The light a far fire of `n` cells throws on its smoke at `local` (from the fire's centre), exposed:
// every burning cell gives the brightest block light at a metre, and over a wide fire the flames'
// spread keeps the smoke close above them from taking them all as from one point. By day it is
// lost in the sky's light; by night the column glows over its fire, darkens as it climbs and is
// out of the fire's reach near its top, where the moon lights it alone.
const float CELL_CANDELA = 12.0;
const float FIRE_REACH = 30.0;  // metres past the flames at which the fire's light on its smoke ends
const vec3 FIRE_LIGHT = vec3(1.0, 0.54, 0.11);  // a fire cell's block light colour
vec3 fire_on_smoke(vec3 local, vec3 half_extent, float n) {
    float flames_top = -half_extent.y + 1.2 + 0.25 * sqrt(n);
    vec3 from_flames = local - vec3(0.0, -half_extent.y + 0.6 + 0.12 * sqrt(n), 0.0);  // from their middle
    vec3 past = max(abs(local) - vec3(half_extent.x, 0.0, half_extent.z), 0.0);
    float beyond = length(vec3(past.x, max(local.y - flames_top, 0.0), past.z)) / FIRE_REACH;
    float reach = clamp(1.0 - beyond * beyond * beyond * beyond, 0.0, 1.0);
    float spread = dot(half_extent.xz, half_extent.xz) + 1.0;
    float lux = n * CELL_CANDELA / (dot(from_flames, from_flames) + spread) * reach * reach;
    return SMOKE_ALBEDO * SMOKE_TINT * FIRE_LIGHT * (lux / PI) * view_exposure();
}

// A far fire drawn as a few dozen boxes: flames over its footprint and a column of smoke, placed
// from the code (0xC000 flame, 0xE000 smoke | box << 3 | corner) and the impostor's one record
// (seed, fade-in and fade-out times, cells, half extents in quarter blocks). A box is never
// drawn smaller than two pixels across, so a fire far out still shows as a glow.
void impostor_vertex(uint code) {
    FlameCellRecord r = cells[0];
    bool smoke = code >= 0xE000u;
    uint box = (code >> 3u) & 1023u, corner = code & 7u;
    uint bits = r.around_hi0;
    vec3 half_extent = vec3(float(bits & 1023u), float((bits >> 10u) & 1023u), float((bits >> 20u) & 1023u)) * 0.25;
    float n = float(r.around_lo);
    float t = light_params.params.y > 0.5 ? exposure_info.w : light_params.params.z;
    uint h = lowbias32(r.seed ^ lowbias32(box + 1u + (smoke ? 4096u : 0u)));
    float r0 = unit(h), r1 = unit(lowbias32(h)), r2 = unit(lowbias32(h ^ 0x9e3779b9u));
    // Fades over two seconds of fire clock; a time below 0 is none.
    float fade = 1.0;
    if (r.start >= 0.0) fade *= clamp(wrapped(t - r.start) / 2.0, 0.0, 1.0);
    if (r.burnout >= 0.0) fade *= 1.0 - clamp(wrapped(t - r.burnout) / 2.0, 0.0, 1.0);
    // Fewer boxes at a lower fire detail: each grows so the fire keeps its body.
    uint full = smoke ? min(r.around_lo / 2u, 120u) + 8u : min(r.around_lo / 4u, 60u) + 4u;
    float fewer = sqrt(float(full) / float(max(detail_boxes(full, look.z), 1u)));
    float column = min(2.5 * sqrt(n) + 20.0, 80.0);
    vec2 spot = (vec2(r1, r2) - 0.5) * 2.0 * half_extent.xz;
    vec3 centre;
    float half_size;
    vec3 colour;
    if (!smoke) {
        float a = fract(t / (0.7 + 0.5 * r2) + r0);
        float tall = 1.2 + 0.25 * sqrt(n);
        vec2 drift = spot * (1.0 - 0.4 * a) + look.xy * 0.5 * a;
        centre = vec3(drift.x, -half_extent.y + tall * a * (0.6 + 0.5 * r1), drift.y);
        half_size = mix(0.5, 0.15, a) * fewer * (1.0 + 0.04 * sqrt(n));
        colour = soft_glow(mix(vec3(1.0, 0.55, 0.12), vec3(1.0, 0.2, 0.03), a), FAR_NITS * mix(1.0, 0.4, a) * fade);
    } else {
        float a = fract(t / (7.0 + 5.0 * r2) + r0);
        vec2 drift = spot * 0.6 + (vec2(r2, r1) - 0.5) * (4.0 + 0.2 * column) * a + look.xy * 0.3 * column * a;
        centre = vec3(drift.x, half_extent.y + column * a, drift.y);
        half_size = mix(0.8, 3.5, a) * fewer * (1.0 - smoothstep(0.75, 1.0, a));
        colour = vec3(0.0);
    }
    vec3 world_centre = (model * vec4(centre, 1.0)).xyz;
    // A far fire's smoke rises into the open sky, mostly over cells this client does not hold, and
    // its own fire lights it from below.
    if (smoke) colour = lit_puff(world_centre, vec3(0.0), 1.0) + fire_on_smoke(centre, half_extent, n) * fade;
    if (viewport.w > 0.0) {
        float pixel = 2.0 * distance(world_centre, camera_position.xyz) / (projection[1][1] * viewport.w);
        half_size = max(half_size, pixel);
    }
    vec3 offset = vec3(float(corner & 1u), float((corner >> 1u) & 1u), float((corner >> 2u) & 1u)) * 2.0 - 1.0;
    gl_Position = view_projection * vec4(world_centre + offset * half_size * fade, 1.0);
    v_color = colour;
}

void main() {
    uint code = uint(in_uv.x + 0.5);
    if (code >= 0xC000u) {
        impostor_vertex(code);
        return;
    }
    if (code >= 40960u) {
        // A burst's slot cube: the slot and corner from the code, the burst from the material.
        uint j = (code - 40960u) >> 3u, k = code & 7u;
        float t = light_params.params.y > 0.5 ? exposure_info.w : light_params.params.z;
        uint cls = burst_id.x;
        uint total = cls == 1u ? 88u : (cls == 2u ? 510u : 1020u);
        uint count = min(total, uint(max(ceil(clamp(look.z, 0.0, 1.0) * float(total) - 0.001), 0.0)));
        vec3 pos;
        float size;
        vec3 colour;
        uint kind;
        blast_slot(j, count, t, cls, lowbias32(burst_id.y), burst.w, look.xy / 0.15, pos, size, colour, kind);
        vec3 offset = vec3(float(k & 1u), float((k >> 1u) & 1u), float((k >> 2u) & 1u)) * 2.0 - 1.0;
        vec3 local = in_position + pos + offset * (0.5 * size);
        gl_Position = view_projection * (model * vec4(local, 1.0));
        if (kind == 1u) {
            v_color = lit_smoke((model * vec4(in_position + pos, 1.0)).xyz, t) * (colour.x / SMOKE_ALBEDO);
        } else {
            v_color = slot_glow(colour);
        }
        return;
    }
    uint corner = code & 7u, box = (code >> 3u) & 1023u, kind = code >> 13u;
    FlameCellRecord cell = cells[uint(in_uv.y + 0.5)];
    vec3 offset = vec3(float(corner & 1u), float((corner >> 1u) & 1u), float((corner >> 2u) & 1u)) * 2.0 - 1.0;
    if (kind == 2u || kind == 3u) {
        // Embers: the cell's ember slots, kind 2's boxes first, then the burst of a cell catching.
        uint bits = cell.bits;
        EmberSource s;
        s.cell = ivec3(int(cell.cell & 31u), int((cell.cell >> 5u) & 31u), int((cell.cell >> 10u) & 31u));
        s.anchor = in_position;
        s.seed = cell.seed;
        s.start = cell.start;
        s.burnout = cell.burnout;
        s.fuel = bits & 15u;
        s.cls = (bits >> 8u) & 15u;
        s.flags = (bits >> 12u) & 15u;
        s.around_lo = cell.around_lo;
        s.around_hi0 = cell.around_hi0;
        s.around_hi1 = cell.around_hi1;
        uint first = detail_boxes((s.flags & 12u) != 0u ? 1u : 3u, look.z);
        uint count = first + ((s.flags & 2u) != 0u ? detail_boxes(8u, look.z) : 0u);
        float t = light_params.params.y > 0.5 ? exposure_info.w : light_params.params.z;
        ivec3 origin = ivec3(floor(model[3].xyz + 0.5));
        vec3 pos;
        float size;
        vec3 colour;
        uint slot_kind;
        ember_slot(s, kind == 2u ? box : first + box, count, t, look.xy / 0.15, origin, flags_lod(), flags.y != 0u, pos, size,
                   colour, slot_kind);
        // An empty slot folds its box to a point.
        gl_Position = view_projection * (model * vec4(pos + offset * (0.5 * size), 1.0));
        v_color = slot_glow(colour);
        return;
    }
    // The fixed-seed switch gives every source one seed, so automated runs see the same flames.
    uint seed = flags.y != 0u ? 0x53594E43u : cell.seed;
    uint flags = (cell.bits >> 12u) & 15u;
    uint size_class = min((cell.bits >> 8u) & 7u, 4u);
    bool large = ((cell.bits >> 8u) & 8u) != 0u;
    float t = light_params.params.y > 0.5 ? exposure_info.w : light_params.params.z;
    uint h = lowbias32(seed ^ lowbias32(box + 1u + kind * 4096u));
    float r0 = unit(h), r1 = unit(lowbias32(h)), r2 = unit(lowbias32(h ^ 0x9e3779b9u));
    // The reduced level and a lower fire detail draw fewer boxes: each grows so the flame keeps its body.
    float fewer = (flags_lod() == 1u ? 1.5 : 1.0) * inversesqrt(clamp(look.z, 0.25, 1.0));
    vec2 lean = look.xy;
    vec3 centre;
    float half_size;
    vec3 colour;
    if ((flags & 4u) != 0u) {
        torch_box(kind, t, r0, r1, r2, fewer, lean, centre, half_size, colour);
    } else {
        float heat = (flags & 8u) != 0u ? 1.0 : cell_heat(cell, t);
        // A bigger fire stands taller; a large one draws fewer, bigger tongues.
        float body = 1.0 + 0.18 * float(size_class);
        float grow = large ? 1.55 : 1.0;
        ivec3 local = ivec3(int(cell.cell & 31u), int((cell.cell >> 5u) & 31u), int((cell.cell >> 10u) & 31u));
        ivec3 origin = ivec3(floor(model[3].xyz + 0.5));
        uint tongues = detail_boxes(large ? 11u : 26u, look.z);
        if (kind == 0u && flags_lod() == 0u && !large && box + THROWN_EMBERS >= tongues && tongues >= 20u) {
            // The last tongues of a full flame are the embers it throws.
            uint slot_kind;
            vec3 pos;
            float size;
            thrown_ember(in_position, local, seed, (cell.bits >> 4u) & 15u, false, false, (flags & 1u) != 0u, cell.start,
                         cell.burnout, cell.seed, box + THROWN_EMBERS - tongues, THROWN_EMBERS, t, origin, pos, size, colour,
                         slot_kind);
            // A spark is a point of light: it shows as a speck of a pixel or two across at any
            // distance, not as a block-sized square close by nor a lost subpixel far out.
            if (viewport.w > 0.0 && size > 0.0) {
                float pixel = 2.0 * distance((model * vec4(pos, 1.0)).xyz, camera_position.xyz) / (projection[1][1] * viewport.w);
                size = clamp(size, 1.5 * pixel, 2.2 * pixel);
            }
            gl_Position = view_projection * (model * vec4(pos + offset * (0.5 * size), 1.0));
            v_color = slot_glow(colour);
            return;
        }
        if (kind == 0u) {
            // The cell's own leap: the whole flame climbs and sinks and its top sways on a beat
            // of the cell's seed, and it glows with the flicker of its cluster, the flicker the
            // light it throws on the walls around follows.
            float leap = flame_leap(seed, t);
            float tall = 1.0 + 0.9 * leap;
            vec2 sway = vec2(vnoise(lowbias32(seed ^ 0x53574159u), 2.9 * t), vnoise(lowbias32(seed ^ 0x5357415au), 3.4 * t)) * 0.3;
            float shine = 1.0 + 0.25 * cell_flicker((origin + local) >> 2, t);
            // The tongues rise in the cell's puffs: a flame breathes, bulges leaving its bed
            // about twice a second and climbing away, so its body never stands still. Three
            // puffs a third of a beat apart share the tongues, so one swells on the bed while
            // the others climb and the cell never stands dim at an unlucky instant; each
            // tongue keeps a small share of the beat of its own.
            uint breath = lowbias32(seed ^ 0x50554646u);
            uint puff = box % 3u;
            float lick = t / (0.42 + 0.16 * unit(breath)) + unit(lowbias32(breath)) + float(puff) * (1.0 / 3.0) + 0.12 * r0;
            float a = fract(lick);
            // Each lick of a puff rises from a fresh spot of the bed, its tongues close
            // together, so the flame's body shifts from lick to lick instead of standing on
            // the same footprint for ever.
            uint spot = lowbias32(breath ^ (puff << 24u) ^ uint(max(floor(lick), 0.0)));
            vec2 bed = vec2(unit(spot), unit(lowbias32(spot ^ 0x9e3779b9u)));
            // A sinking flame draws in as well as down.
            vec2 base = ((bed - 0.5) + (vec2(r1, r2) - 0.5) * 0.2) * (0.55 + 0.45 * tall);
            float rise = 0.95 * body * a * (0.6 + 0.5 * r1) * heat * tall;
            // Tongues draw in towards the flame's middle as they climb, and bend with the wind.
            vec2 drift = base * (1.0 - 0.6 * a) + (lean * 0.35 + sway) * a;
            centre = vec3(drift.x, 0.04 + rise, drift.y);
            // A puff keeps its body and its yellow through the lower half of its climb and
            // thins and reddens near its top.
            float thin = a * a;
            half_size = mix(0.17, 0.04, thin) * fewer * grow * (0.35 + 0.65 * heat) * (0.55 + 0.45 * tall);
            colour = exposed_glow(mix(vec3(1.0, 0.55, 0.12), vec3(1.0, 0.2, 0.03), thin),
                                  FLAME_NITS * mix(1.0, 0.35, thin) * heat * shine * (0.6 + 0.4 * tall));
        } else if (kind == 1u) {
            float a = fract(t / (3.0 + 2.0 * r2) + r0);
            // In a breeze the column leaves the flame at a slant: a puff goes downwind about as far as it rises.
            vec2 drift = (vec2(r1, r2) - 0.5) * 0.9 * a + lean * 2.6 * a;
            centre = vec3(drift.x, 0.8 * body + 2.6 * body * a, drift.y);
            half_size = mix(0.05, 0.2, a) * grow * (1.0 - smoothstep(0.7, 1.0, a)) * heat;
            colour = lit_smoke((model * vec4(in_position + centre, 1.0)).xyz, t);
        } else {
            // Magma: slow, low glowing blisters on the surface.
            float a = fract(t / (2.0 + 1.5 * r2) + r0);
            centre = vec3((r1 - 0.5) * 0.8, 0.02 + 0.05 * a, (r2 - 0.5) * 0.8);
            half_size = 0.12 * sin(3.14159265 * a) * fewer;
            colour = soft_glow(vec3(1.0, 0.3, 0.04), MAGMA_NITS);
        }
    }
    vec3 local = in_position + centre + offset * half_size;
    gl_Position = view_projection * (model * vec4(local, 1.0));
    v_color = colour;
}
