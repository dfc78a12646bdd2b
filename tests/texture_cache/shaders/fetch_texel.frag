#version 450
#extension GL_EXT_samplerless_texture_functions : require

// The texel of level 0 under each pixel, through the driver's own decoder of
// the texture's format (BC7 for the button prompts).

layout(binding = 0) uniform texture2D picture;
layout(location = 0) out vec4 value;

void main() {
    value = texelFetch(picture, ivec2(gl_FragCoord.xy), 0);
}
