#version 450 core
// The outline of up to two boxes: twelve edges each, a bar and two square end
// caps in screen space, made from the vertex index (216 vertices a box; box i
// is vertices 216 i to 216 i + 215). Each bar and cap is twice the line wide:
// the dark line in its middle, a light halo half a line wide on either side, so
// the outline shows on dark blocks as well as on light ones.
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
    vec4 boxes[2];  // centre and half extent
};

// Where in its band the fragment lies, in half line widths from the line's centre: the line
// within 1, the halo beyond.
layout(location = 0) out vec2 v_band;

const ivec2 EDGES[12] = ivec2[](ivec2(0, 1), ivec2(2, 3), ivec2(4, 5), ivec2(6, 7),
                                ivec2(0, 2), ivec2(1, 3), ivec2(4, 6), ivec2(5, 7),
                                ivec2(0, 4), ivec2(1, 5), ivec2(2, 6), ivec2(3, 7));
const vec2 QUAD[6] = vec2[](vec2(0, -1), vec2(1, -1), vec2(1, 1), vec2(0, -1), vec2(1, 1), vec2(0, 1));

vec3 corner(vec4 box, int i) {
    vec3 s = vec3((i & 1) != 0 ? 1.0 : -1.0, (i & 2) != 0 ? 1.0 : -1.0, (i & 4) != 0 ? 1.0 : -1.0);
    return box.xyz + s * box.w;
}

void main() {
    vec4 box = boxes[min(gl_VertexID / 216, 1)];
    const float grow = 2.0;
    int local = gl_VertexID % 216;
    int edge = local / 18;
    int part = (local % 18) / 6;
    vec2 q = QUAD[local % 6];
    vec4 a = view_projection * vec4(corner(box, EDGES[edge].x), 1.0);
    vec4 b = view_projection * vec4(corner(box, EDGES[edge].y), 1.0);
    // An edge wholly behind the eye draws nothing; an end behind it moves along the edge, in
    // clip space, to just in front of the eye, so the bar follows the edge's own projection
    // (raising w alone would turn the bar off the edge) and the near plane cuts it there.
    const float FRONT_W = 1e-3;
    if (a.w < FRONT_W && b.w < FRONT_W) {
        gl_Position = vec4(0.0, 0.0, -1.0, 1.0);
        v_band = vec2(0.0);
        return;
    }
    if (a.w < FRONT_W) a = mix(a, b, (FRONT_W - a.w) / (b.w - a.w));
    if (b.w < FRONT_W) b = mix(b, a, (FRONT_W - b.w) / (a.w - b.w));
    vec2 half_viewport = viewport * 0.5;
    vec2 sa = a.xy / a.w * half_viewport, sb = b.xy / b.w * half_viewport;
    vec2 along = sb - sa;
    float len = length(along);
    vec2 dir = len > 1e-4 ? along / len : vec2(1.0, 0.0);
    vec2 side = vec2(-dir.y, dir.x) * half_thickness * grow;
    vec2 screen;
    vec4 end;
    if (part == 0) {
        screen = mix(sa, sb, q.x) + side * q.y;
        end = q.x < 0.5 ? a : b;
        v_band = vec2(0.0, q.y * grow);
    } else {
        // A cap: a square of the line width centred on one end.
        end = part == 1 ? a : b;
        vec2 centre = part == 1 ? sa : sb;
        screen = centre + dir * thickness * grow * (q.x - 0.5) + side * q.y;
        v_band = vec2((q.x - 0.5) * 2.0 * grow, q.y * grow);
    }
    gl_Position = vec4(screen / half_viewport * end.w, end.z, end.w);
}
