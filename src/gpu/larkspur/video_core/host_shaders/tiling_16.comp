#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_shader_16bit_storage : require

// Tiling and detiling of 16-bit texels (one 16-bit value each).

#define TEXEL uint16_t
#define BITS_PER_PIXEL 16u
#include "tiling.glsl"
