#version 450
// The reference of the texel-format comparisons: texel 0 of a uniform
// texel-buffer view read by the device, its four components written out as
// 32-bit words, and the same value written back through a storage
// texel-buffer view of the same format. KIND 0 reads floats, 1 unsigned and
// 2 signed integers; `mode` turns the integers into the floats their number
// format stands for (1: their values; for unsigned, 2: n / 2^32; for signed,
// 2: (2n + 1) / 255 and 3: (2n + 1) / 65535).

layout(local_size_x = 1) in;

#if KIND == 0
layout(binding = 0) uniform samplerBuffer texels;
layout(binding = 1) writeonly uniform imageBuffer stored;
#elif KIND == 1
layout(binding = 0) uniform usamplerBuffer texels;
layout(binding = 1) writeonly uniform uimageBuffer stored;
#else
layout(binding = 0) uniform isamplerBuffer texels;
layout(binding = 1) writeonly uniform iimageBuffer stored;
#endif

layout(binding = 2, std430) writeonly buffer Loaded {
    uvec4 loaded;
};

layout(push_constant) uniform Push {
    uint mode;
};

void main() {
#if KIND == 0
    const vec4 v = texelFetch(texels, 0);
    loaded = floatBitsToUint(v);
#elif KIND == 1
    const uvec4 v = texelFetch(texels, 0);
    if (mode == 1) {
        loaded = floatBitsToUint(vec4(v));
    } else if (mode == 2) {
        loaded = floatBitsToUint(vec4(v) / 4294967296.0);
    } else {
        loaded = v;
    }
#else
    const ivec4 v = texelFetch(texels, 0);
    if (mode == 1) {
        loaded = floatBitsToUint(vec4(v));
    } else if (mode == 2) {
        loaded = floatBitsToUint(vec4(v * 2 + 1) / 255.0);
    } else if (mode == 3) {
        loaded = floatBitsToUint(vec4(v * 2 + 1) / 65535.0);
    } else {
        loaded = uvec4(v);
    }
#endif
    imageStore(stored, 0, v);
}
