#version 450 core
// Light scattered more than once, as an isotropic factor per height and sun
// zenith angle: the second-order light over a sphere of directions, summed
// as the geometric series of its scattered fraction.
#include "common/atmosphere.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(rgba16f, binding = 0) uniform writeonly image2D table;

const int DIRECTIONS_SQRT = 8;  // 64 directions
const int SAMPLES = 20;

void main() {
    ivec2 size = imageSize(table);
    ivec2 px = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(px, size))) return;
    vec2 uv = (vec2(px) + 0.5) / vec2(size);
    float cos_sun = uv.x * 2.0 - 1.0;
    float r = planet.x + uv.y * (planet.y - planet.x);
    vec3 o = vec3(0.0, r, 0.0);
    vec3 sun = vec3(sqrt(max(1.0 - cos_sun * cos_sun, 0.0)), cos_sun, 0.0);
    vec3 second = vec3(0.0), fraction = vec3(0.0);
    for (int i = 0; i < DIRECTIONS_SQRT; ++i) {
        for (int j = 0; j < DIRECTIONS_SQRT; ++j) {
            float theta = acos(1.0 - 2.0 * (float(i) + 0.5) / float(DIRECTIONS_SQRT));
            float phi = 2.0 * ATM_PI * (float(j) + 0.5) / float(DIRECTIONS_SQRT);
            vec3 d = vec3(sin(theta) * cos(phi), cos(theta), sin(theta) * sin(phi));
            float t_ground = ray_sphere(o, d, planet.x);
            float t_top = ray_sphere(o, d, planet.y);
            float t_max = t_ground > 0.0 ? t_ground : max(t_top, 0.0);
            float dt = t_max / float(SAMPLES);
            vec3 throughput = vec3(1.0);
            vec3 l = vec3(0.0), f = vec3(0.0);
            for (int k = 0; k < SAMPLES; ++k) {
                vec3 p = o + d * (float(k) + 0.5) * dt;
                MediumSample m = sample_medium(length(p) - planet.x);
                vec3 step_t = exp(-m.extinction * dt);
                vec3 integral = (1.0 - step_t) / max(m.extinction, vec3(1e-9));
                vec3 sun_t = transmittance_to_top(p, sun);
                l += throughput * m.scattering * sun_t * integral / (4.0 * ATM_PI);
                f += throughput * m.scattering * integral;
                throughput *= step_t;
            }
            if (t_ground > 0.0) {
                vec3 p = normalize(o + d * t_ground) * (planet.x + 1.0);
                vec3 up = normalize(p);
                l += throughput * transmittance_to_top(p, sun) * max(dot(up, sun), 0.0) * ground.rgb / ATM_PI;
            }
            second += l;
            fraction += f / (4.0 * ATM_PI);
        }
    }
    float n = float(DIRECTIONS_SQRT * DIRECTIONS_SQRT);
    second /= n;
    fraction = fraction * 4.0 * ATM_PI / n / (4.0 * ATM_PI);
    vec3 psi = second / max(1.0 - fraction, vec3(1e-3));
    imageStore(table, px, vec4(psi, 1.0));
}
