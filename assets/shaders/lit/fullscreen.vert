#version 450 core
#define VERTEX_SHADER_FULLSCREEN
#include "common/fullscreen.glsl"
