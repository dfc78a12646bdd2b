#version 450

// The presentation frame's encoding of the display picture: HDR frames pass
// unchanged; otherwise sRGB-encoded input is decoded first, the linear value
// is encoded with the game's gamma (the sRGB curve at gamma 1) and, for a
// display that decodes standard content with the sRGB curve, re-encoded so
// that it shows as a 2.2 power curve would. Alpha passes unchanged. The
// pass-through variant (constant 0) writes the texel as sampled: drawn from
// an sRGB view into an sRGB view, that is the encoding of gamma 1.

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;

layout(set = 0, binding = 0) uniform sampler2D texSampler;

layout(constant_id = 0) const bool kPassThrough = false;

layout(push_constant) uniform settings {
    float gamma;
    uint hdr;
    uint srgb_input;
    uint sdr_on_hdr;
} pp;

float Gamma(float x) {
    return x < 0.0031308 ? x * 12.92 / pp.gamma : 1.055 * pow(x, 1.0 / (3.4 - pp.gamma)) - 0.055;
}

float Degamma(float x) {
    return x < 0.04044994 ? x / 12.92 : pow(max(x + 0.055, 0.0) / 1.055, 2.4);
}

float Gamma22ForSrgbDecode(float x) {
    const float l = pow(max(x, 0.0), 2.2);
    return l < 0.0031308 ? l * 12.92 : 1.055 * pow(l, 0.41666666) - 0.055;
}

vec3 Apply(vec3 rgb) {
    if (pp.srgb_input != 0u) {
        rgb = vec3(Degamma(rgb.r), Degamma(rgb.g), Degamma(rgb.b));
    }
    vec3 e = vec3(Gamma(rgb.r), Gamma(rgb.g), Gamma(rgb.b));
    if (pp.sdr_on_hdr != 0u) {
        e = vec3(Gamma22ForSrgbDecode(e.r), Gamma22ForSrgbDecode(e.g), Gamma22ForSrgbDecode(e.b));
    }
    return e;
}

void main() {
    const vec4 c = texture(texSampler, uv);
    if (kPassThrough || pp.hdr != 0u) {
        color = c;
        return;
    }
    color = vec4(Apply(c.rgb), c.a);
}
