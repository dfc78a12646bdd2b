#version 450
// One quad a pixel wide per instance, at column gl_InstanceIndex of a
// one-row target eight pixels wide, carrying the attribute as the device
// reads it through its vertex format.

layout(location = 0) in vec4 fetched;
layout(location = 0) flat out vec4 value;

const vec2 kCorners[6] = vec2[](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(0.0, 1.0),
                                vec2(1.0, 0.0), vec2(1.0, 1.0));

void main() {
    const vec2 corner = kCorners[gl_VertexIndex];
    gl_Position = vec4(-1.0 + (float(gl_InstanceIndex) + corner.x) / 4.0, -1.0 + 2.0 * corner.y, 0.0, 1.0);
    value = fetched;
}
