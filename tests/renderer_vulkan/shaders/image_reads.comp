#version 450
// The reference of the image-read draws: for each pixel of a 64 x 64
// target, the read of the texture at the pixel centre's coordinate
// ((x + 0.5) / 64, (y + 0.5) / 64), packed as 8-bit unorm.

layout(local_size_x = 8, local_size_y = 8) in;

layout(binding = 0) uniform texture2D tex;
layout(binding = 1) uniform sampler smp;
layout(std430, binding = 2) writeonly buffer Texels {
    uint texels[];
};
layout(push_constant) uniform Push {
    // 0 sample, 1 gather of red, 2 fetch at (4u, 4v), 3 sample at the texel
    // offset (-1, -1), 4 to 6 gathers of green, blue and alpha
    uint mode;
} push;

void main() {
    const uvec2 pixel = gl_GlobalInvocationID.xy;
    const vec2 uv = (vec2(pixel) + 0.5) / 64.0;
    vec4 value;
    if (push.mode == 0u) {
        value = textureLod(sampler2D(tex, smp), uv, 0.0);
    } else if (push.mode == 1u) {
        value = textureGather(sampler2D(tex, smp), uv, 0);
    } else if (push.mode == 2u) {
        value = texelFetch(sampler2D(tex, smp), ivec2(uv * 4.0), 0);
    } else if (push.mode == 3u) {
        value = textureLodOffset(sampler2D(tex, smp), uv, 0.0, ivec2(-1, -1));
    } else if (push.mode == 4u) {
        value = textureGather(sampler2D(tex, smp), uv, 1);
    } else if (push.mode == 5u) {
        value = textureGather(sampler2D(tex, smp), uv, 2);
    } else {
        value = textureGather(sampler2D(tex, smp), uv, 3);
    }
    texels[pixel.y * 64u + pixel.x] = packUnorm4x8(value);
}
