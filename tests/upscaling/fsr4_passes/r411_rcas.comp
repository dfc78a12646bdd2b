#version 460
// Test model of the 4.1.1 "rcas" pass: output = input + s.
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 16, local_size_y = 16) in;
layout(binding = 0) uniform texture2D r_rcas_input;
layout(binding = 1, rgba16f) uniform writeonly image2D rw_rcas_output;
layout(binding = 2, std140) uniform RcasBlock { uvec4 r[2]; } cbRCAS;
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(rw_rcas_output)))) {
        return;
    }
    imageStore(rw_rcas_output, p, texelFetch(r_rcas_input, p, 0) + vec4(uintBitsToFloat(cbRCAS.r[0].x)));
}
