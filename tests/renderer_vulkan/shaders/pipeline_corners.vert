#version 450
// Positions in pixels of a 16 x 16 target from the push data: the vertex
// index picks a corner directly, or through two triangles when `indexed`.
// Location 0 carries the position over 16 (a linear attribute), location 1
// a clip distance that is negative left of x = 8.

layout(push_constant) uniform Push {
    vec4 corners[4];
    uint indexed;
    float alpha;
} push;

layout(location = 0) out vec4 attr0;
layout(location = 1) out vec4 attr1;

const int kTriangles[6] = int[6](0, 1, 2, 0, 2, 3);

void main() {
    const int index = push.indexed != 0u ? kTriangles[gl_VertexIndex] : gl_VertexIndex;
    const vec2 p = push.corners[index].xy;
    gl_Position = vec4(p / 8.0 - 1.0, 0.5, 1.0);
    attr0 = vec4(p / 16.0, 0.0, push.alpha);
    attr1 = vec4(p.x / 16.0 - 0.5, 0.0, 0.0, 0.0);
}
