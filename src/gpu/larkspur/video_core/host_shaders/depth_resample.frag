#version 450
#extension GL_EXT_samplerless_texture_functions : require

// Nearest-neighbour copy of a depth image of another size: the texel under
// the fragment, fetched with integer coordinates, becomes the fragment's depth.

layout(location = 0) in vec2 uv;

layout(set = 0, binding = 0) uniform texture2D src_depth;

void main() {
    const ivec2 size = textureSize(src_depth, 0);
    const ivec2 coord = min(ivec2(uv * vec2(size)), size - 1);
    gl_FragDepth = texelFetch(src_depth, coord, 0).r;
}
