#version 450

// The texels of a sampled picture as floats, row after row.

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform sampler2D picture;
layout(set = 0, binding = 1, std430) writeonly buffer Texels {
    vec4 texels[];
};

void main() {
    ivec2 size = textureSize(picture, 0);
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x < size.x && p.y < size.y) {
        texels[p.y * size.x + p.x] = texelFetch(picture, p, 0);
    }
}
