#version 460
// Test model of the 4.1.1 "spd" pass: exposure = 2, counter + 1 per group.
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 1) in;
layout(binding = 0) uniform texture2D r_input_color;
layout(binding = 1, r32ui) uniform uimage2D rw_spd_global_atomic;
layout(binding = 2, r32f) uniform writeonly image2D rw_autoexp_mip_5;
layout(binding = 3, r32f) uniform writeonly image2D rw_auto_exposure_texture;
layout(binding = 4, std140) uniform SpdBlock { uvec4 s[2]; } AutoExposureSPDConstants;
void main() {
    imageAtomicAdd(rw_spd_global_atomic, ivec2(0), 1u);
    imageStore(rw_autoexp_mip_5, ivec2(0),
               vec4(float(AutoExposureSPDConstants.s[0].x) +
                    texelFetch(r_input_color, ivec2(0), 0).r * 0.0));
    imageStore(rw_auto_exposure_texture, ivec2(0), vec4(2.0));
}
