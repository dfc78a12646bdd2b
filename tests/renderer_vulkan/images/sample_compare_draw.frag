#version 450
// The reference depth comparisons of the image sample draws: the reference
// `value` against the depth image at the interpolated coordinate, at the
// level its derivatives give, in x, y and z; w is 1.0.

layout(push_constant) uniform Push {
    uint mode;
    float value;
    float w_left;
    float w_right;
} push;

layout(binding = 0) uniform texture2D depth;
layout(binding = 1) uniform samplerShadow depth_sampler;

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;

void main() {
    const float passed = texture(sampler2DShadow(depth, depth_sampler), vec3(uv, push.value));
    colour = vec4(passed, passed, passed, 1.0);
}
