#version 450
#extension GL_GOOGLE_include_directive : require

// Tiling and detiling of 96-bit texels (three 32-bit values, 12 bytes apart each).

#define TEXEL uvec3
#define BITS_PER_PIXEL 96u
#include "tiling.glsl"
