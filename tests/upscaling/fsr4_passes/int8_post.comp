#version 460
// Test model of the INT8 post pass: output = pre colour, red plus the
// model's accumulator / 64, green plus the pixel's scratch value / 64, alpha
// plus the colour's alpha / 4; history = output; next frame state = 1.
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 16, local_size_y = 16) in;
layout(set = 0, binding = 3) uniform texture2D colour;
layout(set = 0, binding = 6) uniform texture2D exposure;
layout(set = 0, binding = 9) uniform texture2D pre_colour;
layout(set = 0, binding = 22, rgba16f) uniform writeonly image2D history;
layout(set = 0, binding = 23, rgba16f) uniform writeonly image2D result;
layout(set = 0, binding = 27, rgba8) uniform writeonly image2D frame_state_next;
layout(set = 0, binding = 32, std430) buffer Scratch { uint scratch[]; };
layout(set = 0, binding = 43, std140) uniform Main { uvec4 k[6]; uvec2 k24; };
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    uint width = k[4].x;
    uvec2 render = uvec2(k[4].w, k[5].x);
    ivec2 src = p * ivec2(render) / ivec2(imageSize(result));
    vec4 c = texelFetch(pre_colour, p, 0);
    c.r += float(int(scratch[4096])) / 64.0;
    c.g += float(scratch[p.y * width + p.x]) / 64.0;
    c.a += texelFetch(colour, src, 0).a * 0.25 * texelFetch(exposure, ivec2(0), 0).r;
    imageStore(result, p, c);
    imageStore(history, p, c);
    imageStore(frame_state_next, p, vec4(1.0));
}
