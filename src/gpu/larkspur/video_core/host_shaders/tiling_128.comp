#version 450
#extension GL_GOOGLE_include_directive : require

// Tiling and detiling of 128-bit texels (four 32-bit values each).

#define TEXEL uvec4
#define BITS_PER_PIXEL 128u
#include "tiling.glsl"
