#version 460
// Test model of "postpass": output = reprojected, red plus the accumulator /
// 64, green plus the pixel's scratch value / 64, alpha the invocation counts
// of pass3 and pass0_post; history and recurrent get it.
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 32, local_size_y = 32) in;
layout(binding = 0) uniform texture2D r_reprojected_color;
layout(binding = 1, rgba16f) uniform writeonly image2D rw_history_color;
layout(binding = 2, rgba8) uniform writeonly image2D rw_recurrent_0;
layout(binding = 3, rgba16f) uniform writeonly image2D rw_mlsr_output_color;
layout(binding = 4, std140) uniform MainBlock { uvec4 k[6]; uvec2 k24; } MLSR_Optimized_Constants;
layout(binding = 5, std430) buffer ScratchBlock { uint d[]; } ScratchBuffer;
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    uvec2 out_size = MLSR_Optimized_Constants.k[4].xy;
    if (any(greaterThanEqual(uvec2(p), out_size))) {
        return;
    }
    vec4 c = texelFetch(r_reprojected_color, p, 0);
    c.r += float(int(ScratchBuffer.d[5000100])) / 64.0;
    c.g += float(ScratchBuffer.d[p.y * out_size.x + p.x]) / 64.0;
    // Invocations of pass3 and of pass0_post.
    c.a = float(ScratchBuffer.d[5000000 + 7] + ScratchBuffer.d[5000000 + 2]);
    imageStore(rw_mlsr_output_color, p, c);
    imageStore(rw_history_color, p, c);
    imageStore(rw_recurrent_0, p, vec4(1.0));
}
