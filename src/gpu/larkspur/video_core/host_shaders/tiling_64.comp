#version 450
#extension GL_GOOGLE_include_directive : require

// Tiling and detiling of 64-bit texels (two 32-bit values each).

#define TEXEL uvec2
#define BITS_PER_PIXEL 64u
#include "tiling.glsl"
