#version 450 core
// One eighth of the cloud shadow map a frame (every eighth row, from row `slice`): for each
// texel, the share of the key light that crosses the cloud layer along the light (0.45 to 1, as
// the CPU's sky-light rule, marched as the CPU marches it), times the light's share on the land,
// in its first channel.
layout(local_size_x = 8, local_size_y = 8) in;
#include "clouds/density.glsl"
#include "clouds/tile_frame.glsl"

layout(std140, binding = CLOUD_UBO_SHADOW) uniform CloudShadow {
    vec4 right;
    vec4 up;
    vec4 to_light;     // w: land share
    vec4 tile_origin;  // xy
    uvec4 slice;       // x
} shadow;
layout(rgba8, binding = CLOUD_IMAGE_SHADOW) uniform writeonly image2D shadow_map;

// Steps tested for emptiness at once.
const uint SHADOW_RUN = 4u;

void main() {
    ivec2 size = imageSize(shadow_map);
    ivec2 t = ivec2(gl_GlobalInvocationID.x, gl_GlobalInvocationID.y * 8u + shadow.slice.x);
    if (any(greaterThanEqual(t, size))) return;
    vec2 uv = (vec2(t) + 0.5) / vec2(size);
    // The texel's coordinates along right and up, the repeat nearest the camera.
    vec2 ab = vec2(0.5 - uv.x, uv.y - 0.5) * 1024.0 - shadow.tile_origin.xy;
    ab -= 1024.0 * round(ab / 1024.0);
    vec3 l = shadow.to_light.xyz;
    float transmittance = 1.0;
    if (l.y > 0.0) {
        vec3 across = shadow.right.xyz * ab.x + shadow.up.xyz * ab.y;
        // Along the light from the layer's base to its top, in the CPU model's steps: one per 2 m
        // of height at least 16 and at most 128, unfiltered while a step is 2 m or shorter.
        float s0 = (CLOUD_BASE - cloud.eye.y - across.y) / l.y;
        float length = (CLOUD_TOP - CLOUD_BASE) / l.y;
        uint steps = uint(clamp(ceil(0.5 * (CLOUD_TOP - CLOUD_BASE) / l.y), 16.0, 128.0));
        float ds = length / float(steps);
        float lod = ds > 2.0 ? log2(ds * 0.5) : 0.0;
        float od = 0.0;
        // In runs of steps, each tested for emptiness once: a run the occupancy proves empty adds
        // only zeros, so it is passed over (on a software rasteriser every lane pays for the
        // steps any lane of its group takes).
        for (uint run = 0u; run < steps; run += SHADOW_RUN) {
            uint last = min(run + SHADOW_RUN, steps) - 1u;
            if (cloud_stretch_empty(across + l * (s0 + ds * (float(run) + 0.5)), across + l * (s0 + ds * (float(last) + 0.5)), lod))
                continue;
            for (uint i = run; i <= last; ++i) od += cloud_density(across + l * (s0 + ds * (float(i) + 0.5)), lod);
        }
        // The CPU's rule for the light crossing the layer: fully clouded keeps 0.45 of it.
        transmittance = 1.0 - 0.55 * (1.0 - exp(-od * CLOUD_SIGMA * ds));
    }
    // Faded out over the last 32 m of the tile, where the next repeat joins it, as on the CPU.
    float edge = clamp(min(min(uv.x, 1.0 - uv.x), min(uv.y, 1.0 - uv.y)) * 1024.0 / 32.0, 0.0, 1.0);
    transmittance = 1.0 - (1.0 - transmittance) * edge * edge * (3.0 - 2.0 * edge);
    imageStore(shadow_map, t, vec4(transmittance * shadow.to_light.w, 1.0, 1.0, 0.0));
}
