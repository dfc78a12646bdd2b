#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_shader_8bit_storage : require

// Tiling and detiling of 8-bit texels (one 8-bit value each).

#define TEXEL uint8_t
#define BITS_PER_PIXEL 8u
#include "tiling.glsl"
