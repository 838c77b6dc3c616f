#version 450 core
// The tone-mapped picture's edges: where luma steps by at least the
// threshold, and by at least half the largest step around the pixel (a weak
// step beside a strong one is shading, not a silhouette). Red marks an edge
// with the pixel to the left, green with the pixel below. The depth marks
// the edge pixels (1) for the weights pass, which runs only there.
layout(binding = 0) uniform sampler2D color;
layout(std140, binding = 3) uniform Smaa {
    vec4 smaa;  // threshold, reach, blending kept at a corner
};
layout(location = 0) out vec4 out_edges;

// Steps are judged as they look: in the encoded space, not in linear light. The tone mapping left
// that luma in alpha.
float luma_at(ivec2 p) { return texelFetch(color, clamp(p, ivec2(0), textureSize(color, 0) - 1), 0).a; }

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    float l = luma_at(p);
    vec2 near = vec2(luma_at(p + ivec2(-1, 0)), luma_at(p + ivec2(0, -1)));
    vec2 delta = abs(l - near);
    vec2 edges = step(smaa.x, delta);
    if (edges == vec2(0.0)) {
        out_edges = vec4(0.0);
        gl_FragDepth = 0.0;
        return;
    }
    vec2 beyond = vec2(luma_at(p + ivec2(1, 0)), luma_at(p + ivec2(0, 1)));
    vec2 farther = vec2(luma_at(p + ivec2(-2, 0)), luma_at(p + ivec2(0, -2)));
    vec2 largest = max(max(delta, abs(l - beyond)), abs(near - farther));
    edges *= step(vec2(max(largest.x, largest.y)), 2.0 * delta);
    out_edges = vec4(edges, 0.0, 0.0);
    gl_FragDepth = edges == vec2(0.0) ? 0.0 : 1.0;
}
