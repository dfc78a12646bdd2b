#version 450

// The sample's triangle from the vertex index alone: vertex 0 red at the top
// (960, 270 of the 1920 x 1080 target), 1 green at the bottom left
// (480, 810), 2 blue at the bottom right (1440, 810).

layout(location = 0) out vec3 colour;

void main() {
    const vec3 pick = vec3(gl_VertexIndex == 0, gl_VertexIndex == 1, gl_VertexIndex == 2);
    gl_Position = vec4(0.5 * (pick.z - pick.y), 0.5 - pick.x, 0.0, 1.0);
    colour = pick;
}
