#version 450 core
// The depth prepass writes depth only; colour writes are masked off.
void main() {}
