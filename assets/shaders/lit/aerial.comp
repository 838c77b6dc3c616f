#version 450 core
// Aerial perspective per froxel: the light scattered towards the camera and
// the mean transmittance from the camera to each of 32 depth slices spread
// evenly over the reach, per unit of the suns' illuminance and colour.
#include "common/atmosphere.glsl"
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(rgba16f, binding = 0) uniform writeonly image3D table;
layout(binding = 0) uniform sampler2D multiscatter_lut;

const int SAMPLES = 10;

vec3 multiscatter(vec3 p, vec3 sun) {
    float r = length(p);
    vec2 uv = vec2(dot(p / r, sun) * 0.5 + 0.5, (r - planet.x) / (planet.y - planet.x));
    return texture(multiscatter_lut, uv).rgb;
}

void main() {
    ivec3 size = imageSize(table);
    ivec3 px = ivec3(gl_GlobalInvocationID.xyz);
    if (any(greaterThanEqual(px, size))) return;
    vec2 uv = (vec2(px.xy) + 0.5) / vec2(size.xy);
    vec4 far_point = inverse_view_projection * vec4(uv * 2.0 - 1.0, 0.0, 1.0);
    vec4 near_point = inverse_view_projection * vec4(uv * 2.0 - 1.0, 1.0, 1.0);
    vec3 world_dir = normalize(far_point.xyz / far_point.w - near_point.xyz / near_point.w);
    vec3 o = atmosphere_position(camera_position.xyz);
    float r = clamp(length(o), planet.x + 1.0, planet.y - 1.0);
    o = normalize(o) * r;
    // The slices lie at world distances; the air is sampled in the atmosphere's own frame, which
    // a scaled atmosphere (an eye that has lost sight of the sky) stretches.
    vec3 local = mat3(world_to_atmosphere) * world_dir;
    vec3 d = normalize(local);
    float distance = planet.z * (float(px.z) + 1.0) / float(size.z) * length(local);
    float dt = distance / float(SAMPLES);
    vec3 luminance = vec3(0.0), throughput = vec3(1.0);
    for (int k = 0; k < SAMPLES; ++k) {
        vec3 p = o + d * (float(k) + 0.5) * dt;
        float h = max(length(p) - planet.x, 0.0);
        MediumSample m = sample_medium(h);
        vec3 step_t = exp(-m.extinction * dt);
        vec3 integral = (1.0 - step_t) / max(m.extinction, vec3(1e-9));
        for (uint li = 0u; li < light_counts.x; ++li) {
            vec3 sun = atmosphere_direction(directional[li].direction.xyz);
            vec3 single = scattering_towards(h, dot(d, sun)) * transmittance_to_top(p, sun);
            vec3 multi = m.scattering * multiscatter(p, sun);
            luminance += throughput * (single + multi) * integral * directional[li].color.rgb;
        }
        throughput *= step_t;
    }
    imageStore(table, px, vec4(luminance, dot(throughput, vec3(1.0 / 3.0))));
}
