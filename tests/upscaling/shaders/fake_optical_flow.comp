#version 450
// The tests' optical flow: a constant motion field, one vector per 8x8
// block, read from the effect's constant block. The colour is read once so
// that the pass has the bindings of a real one.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform texture2D r_input_color;
layout(set = 0, binding = 1) uniform sampler s_PointClamp;
layout(set = 0, binding = 2, rg16i) uniform writeonly iimage2D rw_optical_flow;
layout(set = 0, binding = 3) uniform cbOF {
    ivec2 motion;
} cb;

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(rw_optical_flow)))) {
        return;
    }
    const float seen = texelFetch(sampler2D(r_input_color, s_PointClamp), ivec2(0), 0).a;
    imageStore(rw_optical_flow, p, ivec4(cb.motion, seen > 2.0 ? 1 : 0, 0));
}
