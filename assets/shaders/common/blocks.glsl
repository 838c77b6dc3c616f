// Uniform blocks shared by every pass; the binding numbers match the renderer's.
layout(std140, binding = 0) uniform View {
    mat4 view;
    mat4 projection;
    mat4 view_projection;
    vec4 camera_position;
};

layout(std140, binding = 2) uniform Object {
    mat4 model;
    mat4 normal_matrix;
    mat4 to_previous;  // this frame's world position to last frame's
};
