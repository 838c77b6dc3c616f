#version 450 core
// Fire cubes: the colour the vertex stage gave the box, already exposed.
layout(location = 0) in vec3 v_color;
layout(location = 0) out vec4 out_color;

void main() { out_color = vec4(v_color, 1.0); }
