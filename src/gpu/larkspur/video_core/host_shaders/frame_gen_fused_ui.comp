#version 460
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_GOOGLE_include_directive : require

// Writes an output slot from a generated image in one pass: UI pixels from
// the real frame with alpha 1, all others the generated texel as it is.

#include "frame_gen_ui.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0, rgba8) uniform writeonly image2D output_img;
layout(set = 0, binding = 1) uniform texture2D color_tex;
layout(set = 0, binding = 2) uniform texture2D hudless_tex;
layout(set = 0, binding = 3) uniform texture2D generated_tex;

layout(push_constant) uniform Constants {
    ivec2 size;
};

void main() {
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (pixel.x >= size.x || pixel.y >= size.y) {
        return;
    }
    const vec3 color = texelFetch(color_tex, pixel, 0).rgb;
    const vec3 hudless = texelFetch(hudless_tex, pixel, 0).rgb;
    const vec4 value =
        IsUi(color, hudless) ? vec4(color, 1.0) : texelFetch(generated_tex, pixel, 0);
    imageStore(output_img, pixel, value);
}
