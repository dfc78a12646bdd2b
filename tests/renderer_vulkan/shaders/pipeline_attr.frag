#version 450
// Writes the interpolated attribute of location 0.

layout(location = 0) in vec4 attr0;
layout(location = 0) out vec4 color;

void main() {
    color = attr0;
}
