// What the FSR 1 passes share: the bindings and push constants of the
// presenter's upscaling pass, the luma and reciprocal approximations, and the
// mapping of a group's 64 invocations onto its 16 x 16 block of pixels.
// The arithmetic is in 32-bit floats.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform texture2D InputTexture;
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D OutputTexture;
layout(set = 0, binding = 2) uniform sampler InputSampler;

layout(push_constant) uniform const_buffer {
    uvec4 Const0;
    uvec4 Const1;
    uvec4 Const2;
    uvec4 Const3;
    uvec4 Sample;
};

#define FSR_INPUT sampler2D(InputTexture, InputSampler)

// Twice the luma, without the division.
float FsrLuma2(vec3 c) {
    return c.b * 0.5 + (c.r * 0.5 + c.g);
}

// Low-precision reciprocal and reciprocal square root from the bits.
float FsrRcpLo(float a) {
    return uintBitsToFloat(0x7ef07ebbu - floatBitsToUint(a));
}
float FsrRsqLo(float a) {
    return uintBitsToFloat(0x5f347d74u - (floatBitsToUint(a) >> 1));
}
// Medium precision: one Newton step after the estimate.
float FsrRcpMed(float a) {
    float b = uintBitsToFloat(0x7ef19fffu - floatBitsToUint(a));
    return b * (-b * a + 2.0);
}

// The pixel of invocation a in the top-left 8 x 8 quarter of its block.
uvec2 FsrRemap8x8(uint a) {
    return uvec2(bitfieldExtract(a, 1, 3),
                 bitfieldInsert(bitfieldExtract(a, 3, 3), a, 0, 1));
}
