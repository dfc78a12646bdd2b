#version 450
// The reference reads of the image sample draws at the interpolated
// coordinate, at the level its derivatives give: a sample (mode 0), a sample
// with the bias `value` (mode 1), the level of detail (mode 2).

layout(push_constant) uniform Push {
    uint mode;
    float value;
    float w_left;
    float w_right;
} push;

layout(binding = 0) uniform texture2D image;
layout(binding = 1) uniform sampler image_sampler;

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;

void main() {
    if (push.mode == 0u) {
        colour = texture(sampler2D(image, image_sampler), uv);
    } else if (push.mode == 1u) {
        colour = texture(sampler2D(image, image_sampler), uv, push.value);
    } else {
        colour = vec4(textureQueryLod(sampler2D(image, image_sampler), uv), 0.0, 0.0);
    }
}
