// One triangle that covers the viewport, made from gl_VertexID; draw it with
// three procedural vertices. uv runs 0..1 over the viewport.
#ifndef FULLSCREEN_GLSL
#define FULLSCREEN_GLSL
#ifdef VERTEX_SHADER_FULLSCREEN
layout(location = 0) out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    v_uv = p;
    // Reversed depth: 0 is the far plane, where only cleared depth sits.
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
#endif
#endif
