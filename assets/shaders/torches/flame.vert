#version 450 core
// Torch flame cubes: every vertex of a box sits at its cell's anchor; the box's
// place, size and colour come from its code (corner, box, kind), its cell's
// seed and the light clock, so a burning flame is never rebuilt on the CPU.
// Kind 0 are the flame's tongues, 1 its smoke, 2 and 3 embers. Tongues and
// embers glow with a luminance of their own, exposed like the scene; smoke
// is lit like a block face is, by the block light and sky of the cell it is in,
// the sun where the sky reaches and the light the ground throws back. Both
// lean with the wind. Everything is worked out once a box, in this stage: the
// boxes are a few pixels across.
#include "common/view.glsl"
#include "common/voxel_light.glsl"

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
    uvec4 flags;    // x: kind byte, the level of detail (0 full, 1 reduced)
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

const float PI = 3.14159265;
// Luminance of a tongue's yellow core, cd/m², a candle's: as bright as sunlit grass by day, bright to an eye in the dark.
const float FLAME_NITS = 8000.0;
// The most a flame puts out once exposed: a dark-adapted eye sees it bright and still orange,
// where the tone curve would turn anything brighter white.
const float FLAME_KNEE = 1.5;
// Soot: dark, so it shows as smoke against the light it passes through.
const float SMOKE_ALBEDO = 0.12;

uint lowbias32(uint x) {
    x ^= x >> 16u;
    x *= 0x7feb352du;
    x ^= x >> 15u;
    x *= 0x846ca68bu;
    x ^= x >> 16u;
    return x;
}
float unit(uint h) { return float(h >> 8u) * (1.0 / 16777216.0); }

// Glow of luminance `nits` in the colour `chroma`, exposed, its peak eased under the knee.
vec3 exposed_glow(vec3 chroma, float nits) {
    float e = nits * view_exposure();
    return chroma * (FLAME_KNEE * (1.0 - exp(-e / FLAME_KNEE)));
}

// Exposed luminance of a grey puff at a world point.
vec3 lit_smoke(vec3 world, float time) {
    ivec3 cell = ivec3(floor(world));
    vec4 block = voxel_block_light(cell);
    float sky = voxel_sky(cell) / 15.0;
    float wave = 0.6 * sin(time * 9.1) + 0.4 * sin(time * 23.7);
    vec3 level = block.rgb * (1.0 + light_params.params.w * wave * block.a / 15.0);
    vec3 lux = block_light_color(level, light_params.law) * light_params.params.x;
    if (light_counts.x > 0u) {
        // A puff's lit half faces the sun, and the ground below throws a share of it back.
        float reach = smoothstep(0.55, 0.95, sky);
        vec3 sun = directional[0].color.rgb * reach * max(directional[0].direction.y, 0.0);
        lux += sun * (0.5 + 0.5 * ground_albedo.rgb);
    }
    vec3 nits = SMOKE_ALBEDO / PI * lux + SMOKE_ALBEDO * ambient.rgb * sky * sky;
    if (light_counts.z != 0u) {
        float top = float(textureQueryLevels(environment_map) - 1);
        nits += SMOKE_ALBEDO * textureLod(environment_map, vec3(0.0, 1.0, 0.0), top).rgb * ambient.w * sky * sky;
    }
    return nits * view_exposure();
}

void main() {
    uint code = uint(in_uv.x + 0.5);
    uint corner = code & 7u, box = (code >> 3u) & 1023u, kind = code >> 13u;
    uint seed = cells[uint(in_uv.y + 0.5)].seed;
    float t = light_params.params.y > 0.5 ? exposure_info.w : light_params.params.z;
    uint h = lowbias32(seed ^ lowbias32(box + 1u + kind * 4096u));
    float r0 = unit(h), r1 = unit(lowbias32(h)), r2 = unit(lowbias32(h ^ 0x9e3779b9u));
    // The reduced level and a lower fire detail draw fewer boxes: each grows so the flame keeps its body.
    float fewer = (flags.x == 1u ? 1.5 : 1.0) * inversesqrt(clamp(look.z, 0.25, 1.0));
    vec2 lean = look.xy;
    vec3 centre;
    float half_size;
    vec3 colour;
    // Each box lives one cycle of its own length and phase: born at the anchor, it rises, drifts and shrinks.
    if (kind == 0u) {
        float a = fract(t / (0.45 + 0.3 * r2) + r0);
        float rise = 0.32 * a * (0.7 + 0.6 * r1);
        // The wind bends a tongue more the higher it climbs.
        vec2 drift = (vec2(r1, r2) - 0.5) * 0.09 * (0.4 + a) + lean * 0.2 * (rise / 0.32);
        centre = vec3(drift.x, 0.01 + rise / (1.0 + 0.25 * length(lean)), drift.y);
        half_size = mix(0.07, 0.015, a) * fewer;
        // A yellow core that reddens and dims as it rises.
        colour = exposed_glow(mix(vec3(1.0, 0.5, 0.1), vec3(1.0, 0.22, 0.03), a), FLAME_NITS * mix(1.0, 0.3, a));
    } else if (kind == 1u) {
        float a = fract(t / (2.4 + 1.6 * r2) + r0);
        vec2 drift = (vec2(r1, r2) - 0.5) * 0.35 * a + lean * a;
        centre = vec3(drift.x, 0.3 + 1.2 * a, drift.y);
        half_size = mix(0.012, 0.04, a) * (1.0 - smoothstep(0.7, 1.0, a));
        colour = lit_smoke((model * vec4(in_position + centre, 1.0)).xyz, t);
    } else {
        float a = fract(t / (1.1 + r2) + r0);
        centre = vec3((r1 - 0.5) * 0.25 * a + lean.x * 0.6 * a, 0.08 + 0.9 * a, (r2 - 0.5) * 0.25 * a + lean.y * 0.6 * a);
        half_size = 0.012 * (1.0 - a);
        colour = exposed_glow(vec3(1.0, 0.42, 0.08), FLAME_NITS * 0.8 * (1.0 - 0.7 * a));
    }
    vec3 offset = vec3(float(corner & 1u), float((corner >> 1u) & 1u), float((corner >> 2u) & 1u)) * 2.0 - 1.0;
    vec3 local = in_position + centre + offset * half_size;
    gl_Position = view_projection * (model * vec4(local, 1.0));
    v_color = colour;
}
