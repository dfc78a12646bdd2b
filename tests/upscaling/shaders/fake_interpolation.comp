#version 450
// The tests' frame interpolation: the per-pixel average of the previous and
// the current real frame.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform texture2D r_previous_interpolation_source;
layout(set = 0, binding = 1) uniform texture2D r_present_backbuffer;
layout(set = 0, binding = 2) uniform sampler s_PointClamp;
layout(set = 0, binding = 3, rgba8) uniform writeonly image2D rw_output;
layout(set = 0, binding = 4) buffer Counter {
    uint dispatches;
} rw_counter;

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(rw_output)))) {
        return;
    }
    const vec4 previous = texelFetch(sampler2D(r_previous_interpolation_source, s_PointClamp), p, 0);
    const vec4 current = texelFetch(sampler2D(r_present_backbuffer, s_PointClamp), p, 0);
    imageStore(rw_output, p, (previous + current) * 0.5);
    if (p == ivec2(0)) {
        atomicAdd(rw_counter.dispatches, 1u);
    }
}
