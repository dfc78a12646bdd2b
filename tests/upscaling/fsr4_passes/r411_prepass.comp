#version 460
// Test model of "prepass": reprojected = colour (through the immutable
// sampler at texel centres) * exposure + initializer word 0 / 16, green plus
// depth, blue plus motion; the scratch buffer gets x + y per pixel and the
// passes' counters are reset.
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 16, local_size_y = 16) in;
layout(binding = 0) uniform texture2D r_input_color;
layout(binding = 1) uniform texture2D r_depth;
layout(binding = 2) uniform texture2D r_velocity;
layout(binding = 3) uniform texture2D r_auto_exposure_texture;
layout(binding = 4, rgba16f) uniform writeonly image2D rw_reprojected_color;
layout(binding = 5) uniform sampler linear_clamp;
layout(binding = 6, std140) uniform MainBlock { uvec4 k[6]; uvec2 k24; } MLSR_Optimized_Constants;
layout(binding = 7, std430) buffer ScratchBlock { uint d[]; } ScratchBuffer;
layout(binding = 8, std430) readonly buffer InitBlock { uint d[]; } InitializerBuffer;
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    uvec2 out_size = MLSR_Optimized_Constants.k[4].xy;
    uvec2 render = uvec2(MLSR_Optimized_Constants.k[4].w, MLSR_Optimized_Constants.k[5].x);
    if (any(greaterThanEqual(uvec2(p), out_size))) {
        return;
    }
    ivec2 src = p * ivec2(render) / ivec2(out_size);
    vec2 uv = (vec2(src) + 0.5) / vec2(render);
    float e = texelFetch(r_auto_exposure_texture, ivec2(0), 0).r;
    vec4 c = textureLod(sampler2D(r_input_color, linear_clamp), uv, 0.0) * e;
    c.r += float(InitializerBuffer.d[0]) / 16.0;
    c.g += texelFetch(r_depth, src, 0).r;
    c.b += texelFetch(r_velocity, src, 0).g;
    imageStore(rw_reprojected_color, p, c);
    ScratchBuffer.d[p.y * out_size.x + p.x] = uint(p.x + p.y);
    if (p == ivec2(0)) {
        for (int i = 0; i < 29; ++i) {
            ScratchBuffer.d[5000000 + i] = 0u;
        }
        ScratchBuffer.d[5000100] = 0u;
        ScratchBuffer.d[5000101] = 0u;
    }
}
