// Far ground's faces are axis-aligned and each takes one layer, so the vertex shader hands the
// fragment shader one flat word for both: the face's axis (0..5: +x, -x, +y, -y, +z, -z) in the
// low three bits and the layer above them.
#ifndef FAR_FACE_GLSL
#define FAR_FACE_GLSL

uint far_face_word(vec3 normal, float layer) {
    vec3 a = abs(normal);
    uint axis = a.x >= a.y && a.x >= a.z ? 0u : (a.y >= a.z ? 2u : 4u);
    if (normal.x + normal.y + normal.z < 0.0) axis += 1u;
    return axis | uint(clamp(int(layer + 0.5), 0, 47)) << 3;
}

vec3 far_face_axis(uint word) {
    uint axis = word & 7u;
    return vec3(equal(uvec3(axis >> 1), uvec3(0u, 1u, 2u))) * ((axis & 1u) == 0u ? 1.0 : -1.0);
}

int far_face_layer(uint word) { return int(word >> 3); }

#endif
