#version 450 core
// One eighth of the cloud shadow map a frame (every eighth row, from row `slice`): for each
// texel, the share of the key light that crosses the cloud layer along the light (0.45 to 1, as
// the CPU's sky-light rule), times the light's share on the land, in its first channel.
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
    if (l.y > 0.02) {
        vec3 across = shadow.right.xyz * ab.x + shadow.up.xyz * ab.y;
        // Along the light from the layer's base to its top.
        float s0 = (CLOUD_BASE - cloud.eye.y - across.y) / l.y;
        float s1 = (CLOUD_TOP - cloud.eye.y - across.y) / l.y;
        const uint STEPS = 12u;
        float ds = (s1 - s0) / float(STEPS);
        float od = 0.0;
        for (uint i = 0u; i < STEPS; ++i) od += cloud_density(across + l * (s0 + ds * (float(i) + 0.5)), 1.0);
        // The CPU's rule for the light crossing the layer: fully clouded keeps 0.45 of it.
        transmittance = 1.0 - 0.55 * (1.0 - exp(-od * CLOUD_SIGMA * ds));
    }
    imageStore(shadow_map, t, vec4(transmittance * shadow.to_light.w, 1.0, 1.0, 0.0));
}
