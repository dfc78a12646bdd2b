#version 450
#extension GL_GOOGLE_include_directive : require

// Tiling and detiling of 32-bit texels (one 32-bit value each).

#define TEXEL uint
#define BITS_PER_PIXEL 32u
#include "tiling.glsl"
