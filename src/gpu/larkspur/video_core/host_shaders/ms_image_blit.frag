#version 450
#extension GL_EXT_samplerless_texture_functions : require

// A single-sampled image copied into every sample of a multisampled one.

layout(binding = 0) uniform texture2D in_tex;
layout(location = 0) out vec4 out_color;

void main() {
    out_color = texelFetch(in_tex, ivec2(gl_FragCoord.xy), 0);
}
