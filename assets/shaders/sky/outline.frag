#version 450 core
// The outline shows only where nothing nearer hides it (reversed depth: nearer is greater).
layout(binding = 0) uniform sampler2D scene_depth;
layout(std140, binding = 3) uniform Outline {
    mat4 view_projection;
    vec3 camera;
    float depth_slack;
    vec2 viewport;
    float thickness;
    float half_thickness;
    vec4 line_colour;
    vec4 halo_colour;
    vec2 jitter;
    vec2 unused;
    vec4 boxes[2];
};

layout(location = 0) in vec2 v_band;
layout(location = 0) out vec4 out_colour;

void main() {
    float scene = texelFetch(scene_depth, ivec2(gl_FragCoord.xy), 0).r;
    // A little slack in view depth lets the lines win over the faces they lie on.
    if (gl_FragCoord.z < scene * 0.995) discard;
    out_colour = max(abs(v_band.x), abs(v_band.y)) <= 1.0 ? line_colour : halo_colour;
}
