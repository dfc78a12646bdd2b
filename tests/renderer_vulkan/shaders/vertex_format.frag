#version 450
// The attribute the vertex stage passed on, unchanged.

layout(location = 0) flat in vec4 value;
layout(location = 0) out vec4 colour;

void main() {
    colour = value;
}
