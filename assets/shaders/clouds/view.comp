#version 450 core
// The view march at the reduced resolution: each texel walks its ray through the layer between
// 200 and 225 m, in front of the scene, and keeps the light scattered toward the eye
// (pre-exposed, premultiplied by the clouds' cover, grey under a heavy deck) and the distance at
// which the clouds begin.
layout(local_size_x = 8, local_size_y = 8) in;
#include "clouds/density.glsl"
#include "clouds/view_common.glsl"
#include "clouds/scatter.glsl"
#include "clouds/sky_light.glsl"

layout(rgba16f, binding = CLOUD_IMAGE_MARCH_COLOR) uniform writeonly image2D march_color;
layout(r32f, binding = CLOUD_IMAGE_MARCH_DEPTH) uniform writeonly image2D march_depth;

const float MAX_DISTANCE = 24000.0;
// Steps tested for emptiness at once.
const uint SKIP_RUN = 4u;

float hash12(vec2 p) {
    vec3 p3 = fract(vec3(p.xyx) * 0.1031);
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

// The optical depth toward the light from a camera-relative point through the clouds above it.
float light_depth(vec3 q) {
    if (cache.steps.z == 0u) return 0.0;
    vec2 field = cloud.eye_tile.xz + q.xz;
    // The sampler repeats across the tile; the height stays within the cache's first and last layers.
    float layers = float(textureSize(cloud_light_cache, 0).z);
    float w = clamp((cloud.eye.y + q.y - cache.volume.z) / cache.volume.w, 0.5 / layers, 1.0 - 0.5 / layers);
    vec3 uvw = vec3((field - cache.volume.xy) / 1024.0, w);
    return textureLod(cloud_light_cache, uvw, 0.0).r;
}

// The optical depth toward a sun at or under the horizon, which the light cache (made along the
// key light) does not hold: a few steps across the layer toward it, no farther than 400 m.
float sun_depth(vec3 q, vec3 l) {
    const uint n = 6u;
    float dt = 400.0 / float(n);
    float od = 0.0;
    for (uint i = 0u; i < n; ++i) od += cloud_density(q + l * (dt * (float(i) + 0.5)), 2.0) * CLOUD_SIGMA * dt;
    return od;
}

// The sky's light of the group's rays, read once for the group's centre and shared, each
// invocation reading two of its directions: across the group's 8 x 8 texels the ray turns by a
// degree or two, and a sum over the whole sphere through a lobe tens of degrees wide hardly
// changes with it.
shared vec3 group_leaned[64];
shared vec3 group_even[64];
shared vec3 group_sky;

void main() {
    ivec2 t = ivec2(gl_GlobalInvocationID.xy);
    if (cloud_sky_tables()) {
        vec2 centre = (vec2(gl_WorkGroupID.xy * gl_WorkGroupSize.xy) + 0.5 * vec2(gl_WorkGroupSize.xy)) / vec2(cloud_view.march_size);
        vec3 leaned = vec3(0.0), even = vec3(0.0);
        cloud_sky_part(normalize(cloud_view_point(centre * 2.0 - 1.0, 1.0)), gl_LocalInvocationIndex, 64u, leaned, even);
        group_leaned[gl_LocalInvocationIndex] = leaned;
        group_even[gl_LocalInvocationIndex] = even;
    }
    barrier();
    if (gl_LocalInvocationIndex == 0u) {
        vec3 leaned = vec3(0.0), even = vec3(0.0);
        if (cloud_sky_tables())
            for (uint i = 0u; i < 64u; ++i) {
                leaned += group_leaned[i];
                even += group_even[i];
            }
        group_sky = cloud_sky_light(leaned, even);
    }
    barrier();
    vec3 sky = group_sky;
    if (any(greaterThanEqual(uvec2(t), cloud_view.march_size))) return;
    vec2 uv = (vec2(t) + 0.5) / vec2(cloud_view.march_size);
    vec3 dir = normalize(cloud_view_point(uv * 2.0 - 1.0, 1.0));
    float scene = cloud_scene_distance(uv);
    // The stretch of the ray inside the layer.
    float y = cloud.eye.y;
    float t0 = 0.0, t1 = MAX_DISTANCE;
    if (abs(dir.y) > 1e-5) {
        float a = (CLOUD_BASE - y) / dir.y, b = (CLOUD_TOP - y) / dir.y;
        t0 = max(min(a, b), 0.0);
        t1 = min(max(a, b), MAX_DISTANCE);
    } else if (y <= CLOUD_BASE || y >= CLOUD_TOP) {
        t1 = -1.0;
    }
    t1 = min(t1, scene);
    vec3 color = vec3(0.0);
    float transmittance = 1.0;
    float first = 1e30;
    if (t1 > t0) {
        // The layer is thin: a few dozen steps cross it, fewer at the low tiers (llvmpipe keeps up).
        uint steps = 16u + 4u * cloud.quality;
#ifdef CLOUD_LOW_TIER
        // The lowest tier crosses it in four fewer, still spread over the whole stretch.
        steps -= 4u;
#endif
        float dt = (t1 - t0) / float(steps);
        float start = t0 + dt * hash12(vec2(t) + fract(cloud.detail_scroll.x) * 97.0);
        float g = dot(dir, normalize(cloud.light_dir.xyz));
#ifdef CLOUD_SET_SUN
        int sun = cloud_set_sun();
        vec3 sun_dir = sun >= 0 ? normalize(directional[sun].direction.xyz) : vec3(0.0, 1.0, 0.0);
#endif
        // Far samples read coarser levels: one texel of the large map per step.
        float lod = clamp(log2(max(dt, 1.0) / 4.0), 0.0, 4.0);
#ifdef CLOUD_LOW_TIER
        // At the lowest tier a whole level: the sampler then reads one level, not two to blend.
        lod = round(lod);
#endif
        // The angle to the key light is the ray's own, so its steps share the orders' phases.
        vec3 phases = cloud_order_phases(g);
        // The steps go in runs, each tested for emptiness once: a run the occupancy proves empty
        // is passed over whole (its densities would all be 0, so the sums are those of the full
        // march). Testing once per run, not once per step, matters on a rasteriser that runs
        // every step's code for every lane while any lane of the group is still marching. Both
        // loops test where they end: a loop tested first runs its body once more, for no lane,
        // after its last iteration there. The first run and its first step are always due.
        uint run = 0u;
        do {
            float s0 = start + dt * float(run);
            if (s0 >= t1) break;
            uint last = min(run + SKIP_RUN, steps) - 1u;
            if (cloud_stretch_empty(dir * s0, dir * min(start + dt * float(last), t1), lod)) continue;
            uint i = run;
            do {
                float s = start + dt * float(i);
                if (s >= t1) break;
                vec3 q = dir * s;
                float c;
                float d = cloud_density_cover(q, lod, c);
                if (d <= 0.0) continue;
                float sigma = d * CLOUD_SIGMA;
                float step_t = exp(-sigma * dt);
                // A heavy deck, as it greys, passes the key light on diffused.
                float grey = cloud_overcast_grey(c, cloud.eye.y);
                float od = light_depth(q);
                float key = grey > 0.0 ? mix(cloud_key_scatter_phased(od, phases), cloud_deck_scatter_phased(od, phases), grey)
                                       : cloud_key_scatter_phased(od, phases);
                vec3 lit = cloud.light_color.rgb * key + sky * (0.5 + 0.5 * d);
#ifdef CLOUD_SET_SUN
                if (sun >= 0) {
                    vec3 beam = cloud_set_sun_light(sun, q);
                    if (any(greaterThan(beam, vec3(0.0)))) lit += beam * cloud_key_scatter(sun_depth(q, sun_dir), dot(dir, sun_dir));
                }
#endif
                lit = cloud_greyed(lit, grey);
                // The light scattered in this step, integrated over its length.
                color += transmittance * lit * (1.0 - step_t);
                if (first > 1e29) first = s;
                transmittance *= step_t;
            } while (++i <= last && transmittance > 0.01);
        } while ((run += SKIP_RUN) < steps && transmittance > 0.01);
        // The far clouds fade into the haze.
        float fade = exp(-max(first, t0) / 12000.0);
        color *= fade;
        transmittance = mix(1.0, transmittance, fade);
    }
    imageStore(march_color, t, vec4(color * cloud_view.exposure, 1.0 - transmittance));
    imageStore(march_depth, t, vec4(first));
}
