#version 450
#extension GL_EXT_samplerless_texture_functions : require

// The four samples of a multisampled depth image under each pixel, as the
// four channels of one colour texel.

layout(binding = 0) uniform texture2DMS depth_samples;
layout(location = 0) out vec4 samples;

void main() {
    const ivec2 at = ivec2(gl_FragCoord.xy);
    samples = vec4(texelFetch(depth_samples, at, 0).r, texelFetch(depth_samples, at, 1).r,
                   texelFetch(depth_samples, at, 2).r, texelFetch(depth_samples, at, 3).r);
}
