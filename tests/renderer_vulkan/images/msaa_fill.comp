#version 450
// Fills every sample of a 4-sample R32 UINT image with a word naming its
// texel and sample: 0xA0000000 | sample << 8 | y << 4 | x.
layout(local_size_x = 4, local_size_y = 4) in;
layout(binding = 0, r32ui) uniform writeonly uimage2DMS image;

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    for (int s = 0; s < 4; ++s) {
        imageStore(image, p, s, uvec4(0xA0000000u | uint(s) << 8 | uint(p.y) << 4 | uint(p.x)));
    }
}
