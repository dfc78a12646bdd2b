#version 450
#extension GL_GOOGLE_include_directive : require

// FSR 1 robust contrast-adaptive sharpening over the cross of five texels,
// the negative lobe limited so that the result stays inside the ring's range.
//
//      b
//    d e f
//      h

#include "fsr1.glsl"

const float kRcasLimit = 0.25 - 1.0 / 16.0;

vec3 Load(ivec2 p) {
    ivec2 last = textureSize(FSR_INPUT, 0) - 1;
    return texelFetch(FSR_INPUT, clamp(p, ivec2(0), last), 0).rgb;
}

vec3 FsrFilter(uvec2 ip) {
    ivec2 sp = ivec2(ip);
    vec3 b = Load(sp + ivec2(0, -1));
    vec3 d = Load(sp + ivec2(-1, 0));
    vec3 e = Load(sp);
    vec3 f = Load(sp + ivec2(1, 0));
    vec3 h = Load(sp + ivec2(0, 1));
    vec3 mn4 = min(min(b, d), min(f, h));
    vec3 mx4 = max(max(b, d), max(f, h));
    // Black and white rings would divide zero by zero: their limit is 0.
    vec3 hitMin = min(mn4, e) / max(4.0 * mx4, vec3(1.0 / 65536.0));
    vec3 hitMax = (1.0 - max(mx4, e)) / min(4.0 * mn4 - 4.0, vec3(-1.0 / 65536.0));
    vec3 lobeRGB = max(-hitMin, hitMax);
    float lobe = max(-kRcasLimit, min(max(lobeRGB.r, max(lobeRGB.g, lobeRGB.b)), 0.0)) *
                 uintBitsToFloat(Const0.x);
    float rcpL = FsrRcpMed(4.0 * lobe + 1.0);
    return (lobe * (b + d + f + h) + e) * rcpL;
}

#include "fsr1_main.glsl"
