#version 450
// The reference of the forced-degamma draw: for each pixel of a 64 x 64
// target, the texel of a 16 x 16 sRGB view under it (4 x 4 pixels a
// texel), decoded by the device, as four floats.

layout(local_size_x = 8, local_size_y = 8) in;

layout(binding = 0) uniform texture2D tex;
layout(binding = 1) uniform sampler smp;
layout(std430, binding = 2) writeonly buffer Texels {
    vec4 texels[];
};

void main() {
    const uvec2 pixel = gl_GlobalInvocationID.xy;
    texels[pixel.y * 64u + pixel.x] = texelFetch(sampler2D(tex, smp), ivec2(pixel / 4u), 0);
}
