#version 450 core
// Writes each element's index times FACTOR: a smoke test of compute programs.
layout(local_size_x = 64) in;

layout(std430, binding = 0) buffer Values {
    uint values[];
};

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i < values.length()) values[i] = i * FACTOR;
}
