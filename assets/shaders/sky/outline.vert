#version 450 core
// The aimed block's outline: twelve edges of a box, each a bar and two square
// end caps in screen space, made from the vertex index (216 vertices a box).
layout(std140, binding = 3) uniform Outline {
    mat4 view_projection;
    vec4 box_min;
    vec4 box_max;
    vec4 colour;
    vec4 params;  // line width in pixels, viewport width and height
};

layout(location = 0) out vec4 v_colour;

const ivec2 EDGES[12] = ivec2[](ivec2(0, 1), ivec2(2, 3), ivec2(4, 5), ivec2(6, 7),
                                ivec2(0, 2), ivec2(1, 3), ivec2(4, 6), ivec2(5, 7),
                                ivec2(0, 4), ivec2(1, 5), ivec2(2, 6), ivec2(3, 7));
const vec2 QUAD[6] = vec2[](vec2(0, -1), vec2(1, -1), vec2(1, 1), vec2(0, -1), vec2(1, 1), vec2(0, 1));

vec3 corner(int i) {
    return vec3((i & 1) != 0 ? box_max.x : box_min.x, (i & 2) != 0 ? box_max.y : box_min.y,
                (i & 4) != 0 ? box_max.z : box_min.z);
}

void main() {
    int local = gl_VertexID % 216;
    int edge = local / 18;
    int part = (local % 18) / 6;
    vec2 q = QUAD[local % 6];
    vec4 a = view_projection * vec4(corner(EDGES[edge].x), 1.0);
    vec4 b = view_projection * vec4(corner(EDGES[edge].y), 1.0);
    // Ends behind the eye are pulled in front of it so that the bar keeps its direction.
    a.w = max(a.w, 1e-3);
    b.w = max(b.w, 1e-3);
    vec2 half_viewport = params.yz * 0.5;
    vec2 sa = a.xy / a.w * half_viewport, sb = b.xy / b.w * half_viewport;
    vec2 along = sb - sa;
    float len = length(along);
    vec2 dir = len > 1e-4 ? along / len : vec2(1.0, 0.0);
    vec2 side = vec2(-dir.y, dir.x) * params.x * 0.5;
    vec2 screen;
    vec4 end;
    if (part == 0) {
        screen = mix(sa, sb, q.x) + side * q.y;
        end = q.x < 0.5 ? a : b;
    } else {
        // A cap: a square of the line width centred on one end.
        end = part == 1 ? a : b;
        vec2 centre = part == 1 ? sa : sb;
        screen = centre + dir * params.x * (q.x - 0.5) + side * q.y;
    }
    gl_Position = vec4(screen / half_viewport * end.w, end.z, end.w);
    v_colour = colour;
}
