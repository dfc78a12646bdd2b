#version 460
#extension GL_EXT_samplerless_texture_functions : require

// The frame generator's depth copy: the first channel of the scene depth at
// each pixel inside `size`, written into an R32F image of its own.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform texture2D depth_tex;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D depth_img;

layout(push_constant) uniform Constants {
    vec2 size;
};

void main() {
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (pixel.x >= int(size.x) || pixel.y >= int(size.y)) {
        return;
    }
    imageStore(depth_img, pixel, vec4(texelFetch(depth_tex, pixel, 0).r, 0.0, 0.0, 0.0));
}
