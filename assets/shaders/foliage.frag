#version 450 core
// Foliage blades, lit as the chunk faces they stand on are: the sun where the
// sky reaches the blade's cell, the sky's light falling off with its level,
// the block light the ground takes at the blade's foot with its flicker, and
// night vision's lift. Both sides of a blade are lit, its normal turned toward
// the viewer.
#include "common/pbr.glsl"
#include "common/voxel_light.glsl"
#include "fire/fire_slots.glsl"

struct LightParams {
    vec4 law;
    vec4 params;
    vec4 emission[48];
    vec4 aid;
};

layout(std140, binding = 3) uniform FoliageBlock {
    vec4 sway;
    vec4 drift;
    LightParams light_params;
    vec4 surface;  // perceptual roughness, reflectance
};

layout(location = 0) in vec3 v_world;
layout(location = 1) in vec3 v_normal;
layout(location = 2) in vec3 v_color;
layout(location = 3) in float v_height;
layout(location = 4) in vec4 v_block;
layout(location = 0) out vec4 out_color;

// The flickering share of fire light follows the blended flicker of the clusters about the blade,
// as the ground it stands on does.
float flicker_gain(vec3 position, float depth) {
    float time = light_params.params.y > 0.5 ? exposure_info.w : light_params.params.z;
    return 1.0 + depth * blended_flicker(position, time);
}

void main() {
    vec3 n = normalize(v_normal);
    vec3 v = normalize(camera_position.xyz - v_world);
    if (dot(n, v) < 0.0) n = -n;
    ivec3 cell = ivec3(floor(v_world));
    float sky = voxel_sky(cell) / 15.0;
    vec4 block = v_block;

    PbrSurface s;
    s.world_position = v_world;
    s.normal = n;
    s.base_color = v_color;
    s.metallic = 0.0;
    s.roughness = surface.x;
    s.reflectance = surface.y;
    // The base of a tuft sits in its own shade.
    s.occlusion = mix(0.5, 1.0, v_height);
    s.emissive = vec3(0.0);
    s.emissive_exposure_weight = 1.0;
    s.receive_shadows = true;

    vec2 screen_uv = (gl_FragCoord.xy - viewport.xy) / viewport.zw;
    float view_depth = -(view * vec4(v_world, 1.0)).z;
    float sun_reach = smoothstep(0.55, 0.95, sky);
    vec3 light = pbr_direct_light(s, v, view_depth, sun_reach) + pbr_ambient_light(s, v, s.occlusion * sky * sky);
    vec3 block_lux = flickering_block_light_color(block, flicker_gain(v_world, light_params.params.w), light_params.law);
    light += s.base_color / PI * block_lux * s.occlusion;
    light += s.base_color * light_params.aid.x / view_exposure();
    out_color = vec4(pbr_finish(s, light, screen_uv), 1.0);
}
