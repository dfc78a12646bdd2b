#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require

// Camera motion vectors from the scene depth, in pixels from the current to
// the previous position; with mode 1, object motion replaces them where the
// object-motion image holds this pixel's surface.

#include "camera_motion_common.glsl"

layout(set = 0, binding = 0) uniform texture2D depth_tex;
layout(set = 0, binding = 1, rg16f) uniform writeonly image2D motion_img;
layout(set = 0, binding = 2) uniform texture2D object_tex;

void main() {
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (pixel.x >= int(size.x) || pixel.y >= int(size.y)) {
        return;
    }
    const float depth = texelFetch(depth_tex, pixel, 0).r;
    const Reprojected r = Reproject(depth, pixel);
    vec2 result = r.motion;
    if (mode == 1u) {
        const vec4 object_motion = texelFetch(object_tex, pixel, 0);
        const float depth_threshold = max(2e-7, (proj.z - depth) * 0.01);
        if (object_motion.z > 0.99 && abs(object_motion.w - depth) < depth_threshold &&
            !any(isnan(object_motion.xy)) && !any(isinf(object_motion.xy))) {
            result = object_motion.xy;
        }
    }
    imageStore(motion_img, pixel, vec4(result, 0.0, 0.0));
}
