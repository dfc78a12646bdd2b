#version 450
// The quad of the guest draws over the whole target: the coordinate from
// (0, 0) at the top left to (1, 1) at the bottom right, w from w_left on
// the left to w_right on the right (the position scaled by it), in the
// guest's vertex order of two triangles.

layout(push_constant) uniform Push {
    uint mode;
    float value;
    float w_left;
    float w_right;
} push;

layout(location = 0) out vec2 uv;

const vec2 kCorners[4] = vec2[](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(1.0, 1.0));
const int kIndices[6] = int[6](0, 1, 2, 2, 1, 3);

void main() {
    const vec2 corner = kCorners[kIndices[gl_VertexIndex]];
    const float w = corner.x == 0.0 ? push.w_left : push.w_right;
    gl_Position = vec4((corner * 2.0 - 1.0) * w, 0.0, w);
    uv = corner;
}
