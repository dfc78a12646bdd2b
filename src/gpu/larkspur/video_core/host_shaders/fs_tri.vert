#version 450

// A triangle that covers the screen, without vertex input: the vertices land
// at (-1, -1), (3, -1) and (-1, 3); uv runs from 0 to 1 over the screen.

layout(location = 0) out vec2 uv;

void main() {
    const vec2 pos = vec2((gl_VertexIndex & 1) << 2, (gl_VertexIndex & 2) << 1);
    gl_Position = vec4(pos - 1.0, 0.0, 1.0);
    uv = pos * 0.5;
}
