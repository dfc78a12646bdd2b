#version 450
// The reference depth comparisons of the image checks at the guest
// programs' coordinates: at level 0 (mode 0), or with the derivatives
// (derivative, 0) and (0, derivative) and the offsets (-1, -1) (mode 1).
layout(local_size_x = 64) in;
layout(binding = 0) uniform texture2D depth;
layout(binding = 1) uniform samplerShadow depth_sampler;
layout(std430, binding = 2) buffer Results {
    float results[];
};
layout(push_constant) uniform Push {
    float reference;
    uint mode;
    float derivative;
} push;

void main() {
    const uint lane = gl_LocalInvocationID.x;
    const vec2 st = (vec2(float(lane & 7u), float(lane >> 3)) + vec2(0.3, 0.6)) * 0.125;
    const vec3 p = vec3(st, push.reference);
    if (push.mode == 0u) {
        results[lane] = textureLod(sampler2DShadow(depth, depth_sampler), p, 0.0);
    } else {
        results[lane] = textureGradOffset(sampler2DShadow(depth, depth_sampler), p,
                                          vec2(push.derivative, 0.0), vec2(0.0, push.derivative),
                                          ivec2(-1, -1));
    }
}
