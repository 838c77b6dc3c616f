// The view's cloud records, shared by the march and the composite.
#ifndef CLOUD_VIEW_GLSL
#define CLOUD_VIEW_GLSL

layout(std140, binding = CLOUD_UBO_VIEW) uniform CloudView {
    mat4 world_from_clip;  // camera-relative
    vec3 camera;
    float exposure;
    vec4 viewport;
    uvec2 march_size;
    uvec2 zero;
} cloud_view;

layout(std140, binding = CLOUD_UBO_ATMOSPHERE) uniform CloudAtmosphere {
    mat4 clip_from_world;  // camera-relative
    mat4 transform;
    vec4 radii;
    vec4 up_scaled;
} atmosphere;

layout(std140, binding = CLOUD_UBO_LIGHT_CACHE) uniform LightCacheUniform {
    vec4 volume;
    vec4 light_dir;
    uvec4 steps;
} cache;

layout(binding = CLOUD_UNIT_VIEW_DEPTH) uniform sampler2D cloud_view_depth;
layout(binding = CLOUD_UNIT_LIGHT_CACHE) uniform sampler3D cloud_light_cache;

// The camera-relative point of a clip position (reversed depth: 1 the near plane, 0 infinity).
vec3 cloud_view_point(vec2 ndc, float depth) {
    vec4 p = cloud_view.world_from_clip * vec4(ndc, depth, 1.0);
    return p.xyz / p.w;
}

// Distance to the scene at a uv of the view; the cleared depth (the sky) is infinitely far.
float cloud_scene_distance(vec2 uv) {
    float d = textureLod(cloud_view_depth, uv, 0.0).r;
    if (d <= 0.0) return 1e30;
    return length(cloud_view_point(uv * 2.0 - 1.0, d));
}

#endif
