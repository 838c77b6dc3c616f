#version 450 core
// The prepass of lit materials: depth, the world normal, and the screen
// motion since the previous frame, of the camera and of the object itself.
#include "common/view.glsl"
layout(std140, binding = 2) uniform Object {
    mat4 model;
    mat4 normal_matrix;
    mat4 to_previous;  // this frame's world position to last frame's
};
layout(location = 0) in vec3 v_world;
layout(location = 1) in vec3 v_normal;
layout(location = 0) out vec4 out_normal;
// Without a temporal pass to read it (PREPASS_NO_MOTION) the motion target is left unwritten.
#ifndef PREPASS_NO_MOTION
layout(location = 1) out vec2 out_motion;
#endif

void main() {
    vec3 n = normalize(v_normal);
    if (!gl_FrontFacing) n = -n;
    out_normal = vec4(n, 1.0);
#ifndef PREPASS_NO_MOTION
    vec4 now = unjittered_view_projection * vec4(v_world, 1.0);
    vec4 before = previous_view_projection * (to_previous * vec4(v_world, 1.0));
    out_motion = (now.xy / now.w - before.xy / before.w) * 0.5;  // in uv units
#endif
}
