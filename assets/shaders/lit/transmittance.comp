#version 450 core
// Transmittance from a point to the top of the atmosphere, per height and zenith angle.
#include "common/atmosphere.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(rgba16f, binding = 0) uniform writeonly image2D table;

const int SAMPLES = 40;

void main() {
    ivec2 size = imageSize(table);
    ivec2 px = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(px, size))) return;
    float r, mu;
    transmittance_params((vec2(px) + 0.5) / vec2(size), r, mu);
    vec3 o = vec3(0.0, r, 0.0);
    vec3 d = vec3(sqrt(max(1.0 - mu * mu, 0.0)), mu, 0.0);
    float length_to_top = max(ray_sphere(o, d, planet.y), 0.0);
    vec3 depth = vec3(0.0);
    float dt = length_to_top / float(SAMPLES);
    for (int i = 0; i < SAMPLES; ++i) {
        vec3 p = o + d * (float(i) + 0.5) * dt;
        depth += sample_medium(length(p) - planet.x).extinction * dt;
    }
    imageStore(table, px, vec4(exp(-depth), 1.0));
}
