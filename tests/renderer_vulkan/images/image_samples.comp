#version 450
// The reference reads of the image checks: lane k samples the image at the
// coordinate and level the guest programs compute for the same lane.
layout(local_size_x = 64) in;
layout(binding = 0) uniform texture2D image;
layout(binding = 1) uniform sampler image_sampler;
layout(std430, binding = 2) buffer Texels {
    vec4 texels[];
};
layout(push_constant) uniform Push {
    uint mode;
    float derivative;
    vec2 fixed_coordinate;
} push;

void main() {
    const uint lane = gl_LocalInvocationID.x;
    const vec2 st = (vec2(float(lane & 7u), float(lane >> 3)) + vec2(0.3, 0.6)) * 0.125;
    const float lod = float(lane & 3u) * 0.5 + -0.25;
    vec4 texel;
    switch (push.mode) {
    case 0u:
        texel = textureLod(sampler2D(image, image_sampler), st, lod);
        break;
    case 1u:
        texel = textureLod(sampler2D(image, image_sampler), st, 0.0);
        break;
    case 2u:
        texel = textureGrad(sampler2D(image, image_sampler), st, vec2(push.derivative, 0.0), vec2(0.0, push.derivative));
        break;
    case 3u:
        texel = textureLodOffset(sampler2D(image, image_sampler), st, lod, ivec2(-1, -1));
        break;
    default:
        texel = textureLod(sampler2D(image, image_sampler), push.fixed_coordinate, 0.0);
        break;
    }
    texels[lane] = texel;
}
