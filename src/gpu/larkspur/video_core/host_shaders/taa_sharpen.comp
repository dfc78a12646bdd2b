#version 450

// Robust contrast-adaptive sharpening (the FSR 1 RCAS filter with its noise
// attenuation) of a colour image that may hold values above 1: the taps are
// scaled into 0..1 by the brightest channel of the cross, filtered, and
// scaled back. An amount above 1 extrapolates past the filter's result.
// Variants: HDR (RGBA16F result), LDR (RGBA8 result), DIRECT (RGBA16F source).

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

#if defined(DIRECT)
layout(set = 0, binding = 0, rgba16f) uniform readonly image2D resolved_img;
#else
layout(set = 0, binding = 0, rgba32f) uniform readonly image2D resolved_img;
#endif
#if defined(LDR)
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D result_img;
#else
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D result_img;
#endif

layout(push_constant) uniform Push {
    float strength;
};

const float kRcasLimit = 0.25 - 1.0 / 16.0;

vec3 load(ivec2 q) {
    ivec2 last = imageSize(resolved_img) - 1;
    return max(imageLoad(resolved_img, clamp(q, ivec2(0), last)).rgb, vec3(0.0));
}

float max3(vec3 v) { return max(v.x, max(v.y, v.z)); }
float min3(vec3 v) { return min(v.x, min(v.y, v.z)); }
float lumaOf(vec3 c) { return c.b * 0.5 + (c.r * 0.5 + c.g); }

vec3 rcas(vec3 b, vec3 d, vec3 e, vec3 f, vec3 h, float sharpness) {
    float bL = lumaOf(b), dL = lumaOf(d), eL = lumaOf(e), fL = lumaOf(f), hL = lumaOf(h);
    // Noise detection: a lone texel against its cross is attenuated.
    float nz = 0.25 * (bL + dL + fL + hL) - eL;
    float range = max(max(max(bL, dL), max(eL, fL)), hL) - min(min(min(bL, dL), min(eL, fL)), hL);
    nz = clamp(abs(nz) / max(range, 1.0 / 65536.0), 0.0, 1.0);
    nz = -0.5 * nz + 1.0;
    vec3 mn4 = min(min(b, d), min(f, h));
    vec3 mx4 = max(max(b, d), max(f, h));
    vec3 hitMin = min(mn4, e) / max(4.0 * mx4, vec3(1.0 / 65536.0));
    vec3 hitMax = (1.0 - max(mx4, e)) / min(4.0 * mn4 - 4.0, vec3(-1.0 / 65536.0));
    vec3 lobeRGB = max(-hitMin, hitMax);
    float lobe = max(-kRcasLimit, min(max3(lobeRGB), 0.0)) * sharpness;
    lobe *= nz;
    float rcpL = 1.0 / (4.0 * lobe + 1.0);
    return (lobe * (b + d + f + h) + e) * rcpL;
}

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(result_img);
    if (p.x >= size.x || p.y >= size.y) {
        return;
    }
    float amount = clamp(strength, 0.0, 2.0);
    vec3 centre = load(p);
    if (amount == 0.0) {
        imageStore(result_img, p, vec4(centre, 1.0));
        return;
    }
    vec3 b = load(p + ivec2(0, -1));
    vec3 d = load(p + ivec2(-1, 0));
    vec3 f = load(p + ivec2(1, 0));
    vec3 h = load(p + ivec2(0, 1));
    vec3 peak = max(max(max(b, d), max(f, h)), centre);
    vec3 low = min(min(min(b, d), min(f, h)), centre);
    float color_scale = max(1.0, max3(peak));
    if (max3(peak - low) <= 1e-6 * color_scale) {
        imageStore(result_img, p, vec4(centre, 1.0));
        return;
    }
    float sharpness = exp2(-2.0 * (1.0 - min(amount, 1.0)));
    vec3 s = rcas(b / color_scale, d / color_scale, centre / color_scale, f / color_scale,
                  h / color_scale, sharpness);
    vec3 outc = clamp(mix(centre, s * color_scale, amount), vec3(0.0), vec3(color_scale));
    imageStore(result_img, p, vec4(outc, 1.0));
}
