#version 450

// The many-draws sample's triangles from the vertex index alone: draw i
// starts at vertex 3 i, its triangle t = index / 3 lies in the 64 x 64 cell
// (t mod 29, (t / 29) mod 16) of the 1920 x 1080 target from the top left,
// corner 0 red at the middle of the cell's top edge, 1 green at its bottom
// left, 2 blue at its bottom right.

layout(location = 0) out vec3 colour;

void main() {
    const int t = gl_VertexIndex / 3;
    const int k = gl_VertexIndex - 3 * t;
    const vec2 cell = vec2(t % 29, (t / 29) % 16);
    const vec3 pick = vec3(k == 0, k == 1, k == 2);
    const vec2 corner = vec2(-1.0) + cell * vec2(64.0 / 960.0, 64.0 / 540.0);
    gl_Position = vec4(corner.x + (32.0 * pick.x + 64.0 * pick.z) / 960.0,
                       corner.y + (1.0 - pick.x) * 64.0 / 540.0, 0.0, 1.0);
    colour = pick;
}
