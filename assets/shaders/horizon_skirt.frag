#version 450 core
// The horizon skirt: level ground at height 0 in the mean colour of grass and
// dirt under open sky, taken by the haze beyond the fog distance and where the
// planet's curve hides it below the camera's horizon. The haze is the block
// material's own fog, into the sky just above the horizon (horizon_haze.glsl),
// so the ring, the far ground in front of it and the sky over its edge agree.
// The block material's inputs, then the fade vector (fog distance + 1024, the
// ring's nearest outer edge, the composite's least height, that edge's drop for
// the curve).
#ifdef LIT
#include "common/pbr.glsl"
#else
#include "common/blocks.glsl"
#include "common/lighting.glsl"
#endif

struct LightParams {
    vec4 law;
    vec4 params;
    vec4 emission[48];
    vec4 aid;
};

struct ReliefParams {
    ivec4 window;
    vec4 blend;
};

layout(std140, binding = 3) uniform ChunkExt {
    vec4 layers[48];
    vec4 fog;
    uint kind;
    vec4 ground_albedo;
    vec4 ground_sun;
    vec4 wind;
    LightParams light_params;
    float ssao_flat;
    ReliefParams relief_params;
    vec4 weather;
    vec4 base_color;
    vec4 surface;
    vec4 transmission;
    vec4 attenuation_color;
    vec4 emissive;
    float emissive_exposure_weight;
    vec4 bounds;
};

layout(location = 0) in vec3 v_world;
layout(location = 1) in vec3 v_normal;
layout(location = 2) in vec2 v_uv;
layout(location = 3) flat in vec2 v_layer_flags;
layout(location = 0) out vec4 out_color;

#ifndef LIT
layout(binding = BINDING_107) uniform samplerCube sky_cube;
#endif
#include "common/horizon_haze.glsl"

void main() {
    vec3 n = vec3(0.0, 1.0, 0.0);
    vec3 albedo = ground_albedo.rgb;
#ifdef LIT
    vec2 screen_uv = (gl_FragCoord.xy - viewport.xy) / viewport.zw;
    PbrSurface s;
    s.world_position = v_world;
    s.normal = n;
    s.base_color = albedo;
    s.metallic = 0.0;
    s.roughness = 0.9;
    s.reflectance = 0.5;
    s.occlusion = 1.0;
    s.emissive = vec3(0.0);
    s.emissive_exposure_weight = 1.0;
    s.receive_shadows = false;
    vec3 v = normalize(camera_position.xyz - v_world);
    vec3 color = pbr_finish(s, pbr_direct_light(s, v, 0.0, 1.0) + pbr_ambient_light(s, v, 1.0), screen_uv);
#else
    vec3 color = shade_lambert(albedo, n);
#endif
    vec3 ray = v_world - camera_position.xyz;
    float d = length(v_world.xz - camera_position.xz);
    // The fog the far ground in front of the ring takes at the same distance, reaching the
    // whole haze at the ring's edge at the latest.
    float fogged = max(1.0 - exp(-fog.x * max(length(ray) - fog.y, 0.0)), far_view_edge(length(ray), fog.y));
    float far = clamp((d - bounds.x) / max(bounds.y - bounds.x, 1.0), 0.0, 1.0);
    // The curve's drop at this distance against the camera's height over the ring.
    float drop = bounds.w * (d / max(bounds.y, 1.0)) * (d / max(bounds.y, 1.0));
    float hidden = clamp(drop / max(camera_position.y, 1.0), 0.0, 1.0);
    vec3 haze = horizon_haze(ray / max(length(ray), 1.0e-4));
    out_color = vec4(mix(color, haze, max(max(fogged, far), hidden)), 1.0);
}
