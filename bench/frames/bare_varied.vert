#version 450

// The varied frame's triangles from the vertex index alone: draw i starts at
// vertex 3 i, its triangle t = index / 3 lies in the 32 x 32 cell
// (t mod 60, (t / 60) mod 33) of the 1920 x 1080 target from the top left,
// corner 0 at the middle of the cell's top edge, 1 at its bottom left, 2 at
// its bottom right.

void main() {
    const int t = gl_VertexIndex / 3;
    const int k = gl_VertexIndex - 3 * t;
    const vec2 cell = vec2(t % 60, (t / 60) % 33);
    const vec3 pick = vec3(k == 0, k == 1, k == 2);
    const vec2 corner = vec2(-1.0) + cell * vec2(32.0 / 960.0, 32.0 / 540.0);
    gl_Position = vec4(corner.x + (16.0 * pick.x + 32.0 * pick.z) / 960.0,
                       corner.y + (1.0 - pick.x) * 32.0 / 540.0, 0.0, 1.0);
}
