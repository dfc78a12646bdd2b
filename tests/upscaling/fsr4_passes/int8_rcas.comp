#version 460
// Test model of RCAS: output = unsharpened + s (word 0 of the constants).
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 16, local_size_y = 16) in;
layout(set = 0, binding = 6) uniform texture2D exposure;
layout(set = 0, binding = 18) uniform texture2D unsharpened;
layout(set = 0, binding = 32, rgba16f) uniform writeonly image2D result;
layout(set = 0, binding = 43, std140) uniform Rcas { uvec4 r[2]; };
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    float s = uintBitsToFloat(r[0].x) * texelFetch(exposure, ivec2(0), 0).r;
    imageStore(result, p, texelFetch(unsharpened, p, 0) + vec4(s));
}
