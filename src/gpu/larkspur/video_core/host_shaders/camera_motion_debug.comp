#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require

// The camera-motion debug overlay, painted into the display image: mode 0 the
// motion vectors as a tint, 1 the raw depth, 2 the view depth, 3 the previous
// frame reprojected, 4 the reprojection error. Each run keeps the frame's
// colours for the next run's modes 3 and 4. Bit 8 of the mode: the display
// holds its components as B G R A (read and written through an R G B A view,
// so red and blue change places on the way in and out).

#include "camera_motion_common.glsl"

layout(set = 0, binding = 0) uniform texture2D depth_tex;
layout(set = 0, binding = 1, rgba8) uniform image2D color_img;
layout(set = 0, binding = 2, std430) readonly buffer PrevFrame {
    uint prev_frame[];
};
layout(set = 0, binding = 3, std430) writeonly buffer NextFrame {
    uint next_frame[];
};

void main() {
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (pixel.x >= int(size.x) || pixel.y >= int(size.y)) {
        return;
    }
    const bool bgra = (mode & 0x100u) != 0u;
    const uint shown = mode & 0xFFu;
    const float depth = texelFetch(depth_tex, pixel, 0).r;
    const Reprojected r = Reproject(depth, pixel);
    const vec4 loaded = imageLoad(color_img, pixel);
    const vec4 current = bgra ? loaded.bgra : loaded;
    const int width = int(size.x);
    next_frame[pixel.y * width + pixel.x] = packUnorm4x8(current);
    vec4 painted = current;
    if (shown == 3u || shown == 4u) {
        const ivec2 prev_pixel = ivec2(floor(r.uv * size + r.motion + previous_jitter - jitter));
        vec4 prev = vec4(0.0, 0.0, 0.0, 1.0);
        if (all(greaterThanEqual(prev_pixel, ivec2(0))) && all(lessThan(prev_pixel, ivec2(size)))) {
            prev = unpackUnorm4x8(prev_frame[prev_pixel.y * width + prev_pixel.x]);
        }
        const vec3 out_color = shown == 3u ? prev.rgb : abs(prev.rgb - current.rgb) * 4.0;
        painted = vec4(out_color, current.a);
    } else if (shown == 1u) {
        painted = vec4(fract(depth * 4.0), depth, depth < 0.0 ? 1.0 : 0.0, 1.0);
    } else if (shown == 2u) {
        const float v = r.z / 50.0;
        painted = vec4(fract(v * 4.0), v, v < 0.0 ? 1.0 : 0.0, 1.0);
    } else {
        const vec3 mv_color = r.sky ? vec3(0.0, 0.0, 0.3)
                                    : vec3(0.5, 0.5, 0.5) + vec3(r.motion.x / 128.0, r.motion.y / 128.0, 0.0);
        painted = vec4(mix(current.rgb, mv_color, 0.75), current.a);
    }
    imageStore(color_img, pixel, bgra ? painted.bgra : painted);
}
