#version 460
// Test model of the INT8 pre pass: pre colour = colour * exposure + weight,
// half of the history added, depth and motion in green and blue, and the
// frame state plus one in alpha; the scratch buffer gets x + y per pixel
// and the model passes' counters are reset.
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 16, local_size_y = 16) in;
layout(set = 0, binding = 0) uniform texture2D history;
layout(set = 0, binding = 1) uniform texture2D motion;
layout(set = 0, binding = 2) uniform texture2D depth;
layout(set = 0, binding = 3) uniform texture2D colour;
layout(set = 0, binding = 4) uniform texture2D frame_state;
layout(set = 0, binding = 6) uniform texture2D exposure;
layout(set = 0, binding = 24, rgba16f) uniform writeonly image2D pre_colour;
layout(set = 0, binding = 32, std430) buffer Scratch { uint scratch[]; };
layout(set = 0, binding = 43, std140) uniform Main { uvec4 k[6]; uvec2 k24; };
layout(set = 0, binding = 34, std140) uniform Weights { vec4 w[64]; };
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    uint width = k[4].x;   // padded output width (word 16)
    uvec2 render = uvec2(k[4].w, k[5].x);  // words 19, 20
    ivec2 src = p * ivec2(render) / ivec2(imageSize(pre_colour));
    float e = texelFetch(exposure, ivec2(0, 0), 0).r;
    vec4 c = texelFetch(colour, src, 0) * e + w[0];
    c += 0.5 * texelFetch(history, p, 0);
    c.g += texelFetch(depth, src, 0).r;
    c.b += texelFetch(motion, src, 0).g;
    c.a = 1.0 + texelFetch(frame_state, p, 0).r;
    imageStore(pre_colour, p, c);
    scratch[p.y * width + p.x] = uint(p.x + p.y);
    // The model passes' accumulator and invocation counts start at 0.
    if (p == ivec2(0)) {
        for (int i = 0; i <= 12; ++i) {
            scratch[4096 + i] = 0u;
        }
        scratch[5000] = 0u;
    }
}
