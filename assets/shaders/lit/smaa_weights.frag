#version 450 core
// Blend weights of each edge pixel from the shape of its edge line: the
// distances to the line's two ends and what crosses it there, looked up in
// the area table. Red and green: the line below the pixel (the pixel's
// share towards the pixel below, that pixel's share towards this one); blue
// and alpha: the same for the line to the left.
layout(binding = 0) uniform sampler2D edges_texture;
layout(binding = 1) uniform sampler2D area_table;
layout(std140, binding = 3) uniform Smaa {
    vec4 smaa;  // threshold, reach, blending kept at a corner
};
layout(location = 0) out vec4 out_weights;

// Distances 0 to the table's reach, each way: one block per kind of end.
const int BLOCK = 65;

ivec2 size;

vec2 edge(ivec2 p) {
    if (any(lessThan(p, ivec2(0))) || any(greaterThanEqual(p, size))) return vec2(0.0);
    return texelFetch(edges_texture, p, 0).rg;
}

bool on(float e) { return e > 0.5; }

// Flat (0) when nothing or both sides cross, else the side the line bends to: own (1) or other (2).
int end_kind(bool own, bool other) { return own == other ? 0 : (own ? 1 : 2); }

// A line between the pixel p and p + across, running along `along`. Its
// edges sit in channel `line`; the edges that cross it in channel `cross`, at
// the start of each pixel along it.
vec2 line_weights(ivec2 p, ivec2 along, ivec2 across, int line, int cross, int reach) {
    // The walks test their reach where they end: a software rasteriser runs a loop tested first
    // once more, for no lane, after its last turn, and each turn reads three edge texels.
    int before = 0;
    if (reach > 0) {
        do {
            ivec2 b = p - along * before;
            if (on(edge(b)[cross]) || on(edge(b + across)[cross]) || !on(edge(b - along)[line])) break;
        } while (++before < reach);
    }
    int after = 0;
    if (reach > 0) {
        do {
            ivec2 b = p + along * (after + 1);
            if (on(edge(b)[cross]) || on(edge(b + across)[cross]) || !on(edge(b)[line])) break;
        } while (++after < reach);
    }
    ivec2 first = p - along * before, last = p + along * (after + 1);
    int k_first = end_kind(on(edge(first)[cross]), on(edge(first + across)[cross]));
    int k_last = end_kind(on(edge(last)[cross]), on(edge(last + across)[cross]));
    vec2 w = texelFetch(area_table, ivec2(k_first * BLOCK + before, k_last * BLOCK + after), 0).rg;

    // A crossing edge that goes on past the next pixel is a real corner: keep it sharp.
    float cut = 1.0 - smaa.z;
    if (cut > 0.0) {
        bool near_first = before <= after, near_last = after <= before;
        float share = cut / float(int(near_first) + int(near_last));
        vec2 keep = vec2(1.0);
        if (near_first) keep -= share * vec2(edge(first - across)[cross], edge(first + 2 * across)[cross]);
        if (near_last) keep -= share * vec2(edge(last - across)[cross], edge(last + 2 * across)[cross]);
        w *= clamp(keep, 0.0, 1.0);
    }
    return w;
}

void main() {
    size = textureSize(edges_texture, 0);
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec2 e = edge(p);
    int reach = min(int(smaa.y), BLOCK - 1);
    vec4 w = vec4(0.0);
    if (on(e.g)) w.rg = line_weights(p, ivec2(1, 0), ivec2(0, -1), 1, 0, reach);
    if (on(e.r)) w.ba = line_weights(p, ivec2(0, 1), ivec2(-1, 0), 0, 1, reach);
    out_weights = w;
}
