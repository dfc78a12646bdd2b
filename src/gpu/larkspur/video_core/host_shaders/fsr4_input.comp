#version 460

// The FSR 4 providers' inputs at render size: the scene colour copied to
// RGBA16F (sRGB-encoded when the source is an sRGB image of an SDR frame)
// and the depth inverted (near plane at 1) into R32F.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D color_input;
layout(set = 0, binding = 1) uniform sampler2D depth_input;
layout(set = 0, binding = 2, rgba16f) uniform writeonly image2D color_output;
layout(set = 0, binding = 3, r32f) uniform writeonly image2D depth_output;

layout(push_constant) uniform Params {
    uvec2 size;
    uint encode_srgb;
    uint pad;
};

vec3 EncodeSrgb(vec3 value) {
    const vec3 curve = 1.055 * pow(max(value, vec3(0.0)), vec3(1.0 / 2.4)) - 0.055;
    return mix(12.92 * value, curve, greaterThan(value, vec3(0.0031308)));
}

void main() {
    const uvec2 pixel = gl_GlobalInvocationID.xy;
    if (pixel.x >= size.x || pixel.y >= size.y) {
        return;
    }
    vec4 color = texelFetch(color_input, ivec2(pixel), 0);
    if (encode_srgb != 0u) {
        color.rgb = EncodeSrgb(color.rgb);
    }
    imageStore(color_output, ivec2(pixel), color);
    const float depth = texelFetch(depth_input, ivec2(pixel), 0).r;
    imageStore(depth_output, ivec2(pixel), vec4(1.0 - depth));
}
