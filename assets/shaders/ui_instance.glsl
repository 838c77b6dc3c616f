// One UI instance, as the draw list lays it out (twelve vec4).
struct UiInstance {
    vec4 rect;
    vec4 clip;
    vec4 fill;
    vec4 fill_end;
    vec4 params;  // gradient angle, gradient (0 none, 1 linear, 2 a circular ring), kind (0 box, 1 glyph, 2 image), a box's turn
    vec4 radius;  // top-left, top-right, bottom-right, bottom-left
    vec4 border_width;  // left, right, top, bottom
    vec4 border_left;
    vec4 border_right;
    vec4 border_top;
    vec4 border_bottom;
    vec4 uv;
};

layout(std430, binding = 0) readonly buffer UiInstances {
    UiInstance instances[];
};

layout(std140, binding = 4) uniform UiBatch {
    vec2 viewport;
    uint batch_base;
    uint batch_pad;
};
