#version 450
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_EXT_demote_to_helper_invocation : require

// As depth_resample.frag, for one of the stencil passes without stencil
// export: with `bit` set, only fragments whose source stencil has that bit
// write (the pass's reference and write mask are the bit); with `bit` 0
// every fragment writes depth alone.

layout(location = 0) in vec2 uv;

layout(set = 0, binding = 0) uniform texture2D src_depth;
layout(set = 0, binding = 1) uniform utexture2D src_stencil;

layout(push_constant) uniform StencilBit {
    uint bit;
} pc;

void main() {
    const ivec2 size = textureSize(src_depth, 0);
    const ivec2 coord = min(ivec2(uv * vec2(size)), size - 1);
    if (pc.bit != 0u && (texelFetch(src_stencil, coord, 0).r & pc.bit) == 0u) {
        demote;
    }
    gl_FragDepth = texelFetch(src_depth, coord, 0).r;
}
