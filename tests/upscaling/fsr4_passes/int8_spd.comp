#version 460
// Test model of the auto-exposure pass: exposure = 2, the counter counts the
// work groups, the mip holds the mip count.
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) uniform texture2D colour;
layout(set = 0, binding = 21, r32ui) uniform uimage2D counter;
layout(set = 0, binding = 22, r32f) uniform writeonly image2D mip;
layout(set = 0, binding = 23, r32f) uniform writeonly image2D exposure;
layout(set = 0, binding = 43, std140) uniform Spd { uvec4 s[2]; };
void main() {
    imageAtomicAdd(counter, ivec2(0), 1u);
    imageStore(mip, ivec2(0), vec4(float(s[0].x) + texelFetch(colour, ivec2(0), 0).r * 0.0));
    imageStore(exposure, ivec2(0), vec4(2.0));
}
