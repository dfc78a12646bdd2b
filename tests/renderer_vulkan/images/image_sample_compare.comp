#version 450
// The reference depth comparisons of the image checks at the guest
// programs' coordinates, level 0.
layout(local_size_x = 64) in;
layout(binding = 0) uniform texture2D depth;
layout(binding = 1) uniform samplerShadow depth_sampler;
layout(std430, binding = 2) buffer Results {
    float results[];
};
layout(push_constant) uniform Push {
    float reference;
} push;

void main() {
    const uint lane = gl_LocalInvocationID.x;
    const vec2 st = (vec2(float(lane & 7u), float(lane >> 3)) + vec2(0.3, 0.6)) * 0.125;
    results[lane] = textureLod(sampler2DShadow(depth, depth_sampler), vec3(st, push.reference), 0.0);
}
