#version 450 core
// Torch flame cubes: every vertex of a box sits at its cell's anchor; the box's
// place, size and colour come from its code (corner, box, kind), its cell's
// seed and the light clock, so a burning flame is never rebuilt on the CPU.
// Kind 0 are the flame's tongues, 1 its smoke, 2 and 3 embers.
#include "common/view.glsl"

layout(std140, binding = 2) uniform Object {
    mat4 model;
    mat4 normal_matrix;
};

layout(std140, binding = 3) uniform Flame {
    vec4 look;      // lean along x and z, the fire quality's value
    uvec4 flags;    // kind byte (the level of detail)
    vec4 burst;
    uvec4 burst_id;
    vec4 clock;     // y: 1 while the light clock runs, z: its pinned time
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

uint lowbias32(uint x) {
    x ^= x >> 16u;
    x *= 0x7feb352du;
    x ^= x >> 15u;
    x *= 0x846ca68bu;
    x ^= x >> 16u;
    return x;
}
float unit(uint h) { return float(h >> 8u) * (1.0 / 16777216.0); }

void main() {
    uint code = uint(in_uv.x + 0.5);
    uint corner = code & 7u, box = (code >> 3u) & 1023u, kind = code >> 13u;
    uint seed = cells[uint(in_uv.y + 0.5)].seed;
    float t = clock.y > 0.5 ? exposure_info.w : clock.z;
    uint h = lowbias32(seed ^ lowbias32(box + 1u + kind * 4096u));
    float r0 = unit(h), r1 = unit(lowbias32(h)), r2 = unit(lowbias32(h ^ 0x9e3779b9u));
    float exposure = view_exposure();
    vec3 centre;
    float half_size;
    vec3 colour;
    // Each box lives one cycle of its own length and phase: born at the anchor, it rises, drifts and shrinks.
    if (kind == 0u) {
        float a = fract(t / (0.45 + 0.3 * r2) + r0);
        vec2 drift = (vec2(r1, r2) - 0.5) * 0.09 * (0.4 + a) + look.xy * a * 0.3;
        centre = vec3(drift.x, 0.01 + 0.32 * a * (0.7 + 0.6 * r1), drift.y);
        half_size = mix(0.07, 0.015, a);
        // A yellow core that reddens and dims as it rises. A flame reads as bright in any light:
        // a steady share of the output, lifted a little more the darker the view is exposed.
        colour = mix(vec3(1.0, 0.62, 0.2), vec3(1.0, 0.28, 0.04), a) * mix(1.6, 0.9, a) * (1.0 + min(200.0 * exposure, 0.6));
    } else if (kind == 1u) {
        float a = fract(t / (2.4 + 1.6 * r2) + r0);
        vec2 drift = (vec2(r1, r2) - 0.5) * 0.35 * a + look.xy * a;
        centre = vec3(drift.x, 0.3 + 1.2 * a, drift.y);
        half_size = mix(0.012, 0.04, a) * (1.0 - smoothstep(0.7, 1.0, a));
        // Thin smoke reads as the same soft grey in any light.
        colour = vec3(0.09, 0.085, 0.08);
    } else {
        float a = fract(t / (1.1 + r2) + r0);
        centre = vec3((r1 - 0.5) * 0.25 * a, 0.08 + 0.9 * a, (r2 - 0.5) * 0.25 * a);
        half_size = 0.012 * (1.0 - a);
        colour = vec3(1.0, 0.55, 0.15) * 1.8;
    }
    vec3 offset = vec3(float(corner & 1u), float((corner >> 1u) & 1u), float((corner >> 2u) & 1u)) * 2.0 - 1.0;
    vec3 local = in_position + centre + offset * half_size;
    gl_Position = view_projection * (model * vec4(local, 1.0));
    v_color = colour;
}
