#version 450 core
// Foliage blades: chunk-local blade vertices whose colour alpha is their
// height fraction (0 at the base, 1 at the tip). The wind bends each blade
// along its direction, more toward the tip, with gusts that travel with the
// air: the gust pattern is laid at the blade's base minus the distance the
// wind has carried so far, which the material keeps continuous across wind
// changes. Blades beside solid blocks are sheltered and sway less.
#include "common/view.glsl"
#include "common/voxel_light.glsl"

layout(std140, binding = 2) uniform Object {
    mat4 model;
    mat4 normal_matrix;
    mat4 to_previous;  // this frame's world position to last frame's
};

struct LightParams {
    vec4 law;
    vec4 params;
    vec4 emission[48];
    vec4 aid;
};

layout(std140, binding = 3) uniform FoliageBlock {
    vec4 sway;   // wind x, z (m/s), the held time or -1 while the wind is live, the foliage radius
    vec4 drift;  // the wind's displacement up to the time stamp z
    LightParams light_params;
    vec4 surface;  // perceptual roughness, reflectance
};

layout(location = 0) in vec3 in_position;
layout(location = 1) in vec3 in_normal;
layout(location = 2) in vec2 in_uv;
layout(location = 5) in vec4 in_color;

layout(location = 0) out vec3 v_world;
layout(location = 1) out vec3 v_normal;
layout(location = 2) out vec3 v_color;
layout(location = 3) out float v_height;
// The block light of the ground at the blade's foot, as the face under it takes it there.
layout(location = 4) out vec4 v_block;

void main() {
    float f = in_color.a;
    vec3 world = (model * vec4(in_position, 1.0)).xyz;
    vec2 base = (model * vec4(in_uv.x, 0.0, in_uv.y, 1.0)).xz;
    bool live = sway.z < 0.0;
    float t = live ? exposure_info.w : sway.z;
    vec2 travelled = live ? drift.xy + sway.xy * (t - drift.z) : sway.xy * t;
    float speed = length(sway.xy);
    vec2 dir = speed > 1e-4 ? sway.xy / speed : vec2(1.0, 0.0);
    vec2 p = base - travelled;
    float gust = 0.5 + 0.5 * sin(dot(p, dir) * 0.35 + 1.3 * sin(dot(p, vec2(-dir.y, dir.x)) * 0.17));
    float flutter = sin(t * 3.1 + dot(base, vec2(1.7, 2.3))) * 0.25;
    // The air cell the blade stands in (its base is at the cell's floor), the solid blocks of the
    // 3 x 3 cells about it and how many of its four sides are walls.
    float floor_y = floor(in_position.y - 0.16 * f + 0.001);
    ivec3 cell = ivec3(int(floor(base.x)), int(model[3].y + floor_y), int(floor(base.y)));
    bool solid[9];
    solid[1] = voxel_solid(cell + ivec3(0, 0, -1));
    solid[3] = voxel_solid(cell + ivec3(-1, 0, 0));
    solid[4] = false;
    solid[5] = voxel_solid(cell + ivec3(1, 0, 0));
    solid[7] = voxel_solid(cell + ivec3(0, 0, 1));
    float walls = float(solid[1]) + float(solid[3]) + float(solid[5]) + float(solid[7]);
    // The cell's own levels would step at every block edge, where the ground under the blades
    // runs smoothly: a lit meadow would show a ring of brighter tufts at each level. A chunk
    // without a light page is unlit (light that reached its edge would have given it one), so
    // most blades skip the blend.
    v_block = vec4(0.0);
    if (voxel_has_block_light(cell)) {
        solid[0] = voxel_solid(cell + ivec3(-1, 0, -1));
        solid[2] = voxel_solid(cell + ivec3(1, 0, -1));
        solid[6] = voxel_solid(cell + ivec3(-1, 0, 1));
        solid[8] = voxel_solid(cell + ivec3(1, 0, 1));
        v_block = voxel_face_block_light(cell, ivec3(1, 0, 0), ivec3(0, 0, 1), fract(base), solid);
    }
    float open = 1.0 - 0.2 * walls;
    float bend = f * f * open * min(speed, 12.0) * (0.01 + 0.03 * gust) * (1.0 + flutter);
    world.xz += dir * bend;
    world.y -= 0.5 * bend * bend;
    // Past the foliage radius the blades sink into the ground instead of popping out (a radius
    // of 0 means the wind has not been written yet).
    float d = length(base - camera_position.xz);
    float grow = sway.w > 0.0 ? clamp((sway.w + 16.0 - d) / 16.0, 0.0, 1.0) : 1.0;
    world.y -= (1.0 - grow) * (in_position.y - floor_y);
    v_world = world;
    v_normal = normalize(mat3(normal_matrix) * in_normal + vec3(dir.x, 0.0, dir.y) * bend);
    v_color = in_color.rgb;
    v_height = f;
    gl_Position = view_projection * vec4(world, 1.0);
}
