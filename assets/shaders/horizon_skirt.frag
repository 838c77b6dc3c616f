#version 450 core
// The horizon skirt: level ground at height 0 in the mean colour of grass and
// dirt under open sky, taken by the haze beyond the fog distance and where the
// planet's curve hides it below the camera's horizon. The block material's
// inputs, then the fade vector (fog distance + 1024, the ring's nearest outer
// edge, the composite's least height, that edge's drop for the curve).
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
layout(location = 4) in vec2 v_flow;
layout(location = 0) out vec4 out_color;

vec3 haze_colour() {
#ifdef LIT
    return ground_sun.rgb * (0.75 / PI) * view_exposure();
#else
    float top = max(max(ground_sun.r, ground_sun.g), max(ground_sun.b, 1.0e-6));
    return ground_sun.rgb / top * 0.75;
#endif
}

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
    float d = length(v_world.xz - camera_position.xz);
    float far = clamp((d - bounds.x) / max(bounds.y - bounds.x, 1.0), 0.0, 1.0);
    // The curve's drop at this distance against the camera's height over the ring.
    float drop = bounds.w * (d / max(bounds.y, 1.0)) * (d / max(bounds.y, 1.0));
    float hidden = clamp(drop / max(camera_position.y, 1.0), 0.0, 1.0);
    out_color = vec4(mix(color, haze_colour(), max(far, hidden)), 1.0);
}
