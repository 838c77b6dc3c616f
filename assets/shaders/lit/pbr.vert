#version 450 core
#include "common/view.glsl"

layout(std140, binding = 2) uniform Object {
    mat4 model;
    mat4 normal_matrix;
    mat4 to_previous;  // this frame's world position to last frame's
};

layout(location = 0) in vec3 in_position;
layout(location = 1) in vec3 in_normal;
layout(location = 2) in vec2 in_uv;
#ifdef VERTEX_COLOR
layout(location = 3) in vec4 in_color;
#endif
#ifdef SKINNED
layout(location = 4) in vec4 in_joints;
layout(location = 5) in vec4 in_weights;
// Each joint's matrix in the mesh's own space.
layout(std430, binding = BINDING_120) readonly buffer Joints { mat4 joints[]; };
#endif

layout(location = 0) out vec3 v_world;
layout(location = 1) out vec3 v_normal;
layout(location = 2) out vec2 v_uv;
layout(location = 3) out vec4 v_color;

void main() {
#ifdef SKINNED
    mat4 skin = in_weights.x * joints[int(in_joints.x)] + in_weights.y * joints[int(in_joints.y)] +
                in_weights.z * joints[int(in_joints.z)] + in_weights.w * joints[int(in_joints.w)];
    vec4 world = model * (skin * vec4(in_position, 1.0));
    v_world = world.xyz;
    v_normal = mat3(normal_matrix) * (mat3(skin) * in_normal);
#else
    vec4 world = model * vec4(in_position, 1.0);
    v_world = world.xyz;
    v_normal = mat3(normal_matrix) * in_normal;
#endif
    v_uv = in_uv;
#ifdef VERTEX_COLOR
    v_color = in_color;
#else
    v_color = vec4(1.0);
#endif
    gl_Position = view_projection * world;
}
