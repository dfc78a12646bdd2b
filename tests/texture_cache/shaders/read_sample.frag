#version 450
#extension GL_EXT_samplerless_texture_functions : require

// One sample of a multisampled image (colour, or depth in the red channel)
// under each pixel, into a single-sampled RGBA32F image.

layout(constant_id = 0) const int SAMPLE = 0;

layout(binding = 0) uniform texture2DMS samples;
layout(location = 0) out vec4 value;

void main() {
    value = texelFetch(samples, ivec2(gl_FragCoord.xy), SAMPLE);
}
