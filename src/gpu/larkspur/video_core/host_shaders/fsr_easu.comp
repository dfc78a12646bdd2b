#version 450
#extension GL_GOOGLE_include_directive : require

// FSR 1 edge-adaptive spatial upsampling: a 12-tap approximation of a
// Lanczos-2 window, rotated along the local edge and stretched by its
// strength, clamped to the four nearest input texels.
//
//      b c
//    e f g h
//    i j k l
//      n o

#include "fsr1.glsl"

void EasuSet(inout vec2 dir, inout float len, float w, float lA, float lB, float lC, float lD,
             float lE) {
    float dc = lD - lC;
    float cb = lC - lB;
    float lenX = FsrRcpLo(max(abs(dc), abs(cb)));
    float dirX = lD - lB;
    dir.x += dirX * w;
    lenX = clamp(abs(dirX) * lenX, 0.0, 1.0);
    lenX *= lenX;
    len += lenX * w;
    float ec = lE - lC;
    float ca = lC - lA;
    float lenY = FsrRcpLo(max(abs(ec), abs(ca)));
    float dirY = lE - lA;
    dir.y += dirY * w;
    lenY = clamp(abs(dirY) * lenY, 0.0, 1.0);
    lenY *= lenY;
    len += lenY * w;
}

void EasuTap(inout vec3 aC, inout float aW, vec2 off, vec2 dir, vec2 len, float lob, float clp,
             vec3 c) {
    vec2 v = vec2(off.x * dir.x + off.y * dir.y, off.x * -dir.y + off.y * dir.x);
    v *= len;
    float d2 = min(v.x * v.x + v.y * v.y, clp);
    float wB = 2.0 / 5.0 * d2 - 1.0;
    float wA = lob * d2 - 1.0;
    wB *= wB;
    wA *= wA;
    wB = 25.0 / 16.0 * wB - (25.0 / 16.0 - 1.0);
    float w = wB * wA;
    aC += c * w;
    aW += w;
}

vec3 FsrFilter(uvec2 ip) {
    vec2 pp = vec2(ip) * uintBitsToFloat(Const0.xy) + uintBitsToFloat(Const0.zw);
    vec2 fp = floor(pp);
    pp -= fp;
    // Gathers around the corners (0) above b|c, (1) e|f|i|j, (2) g|h|k|l and
    // (3) below n|o; a gather's components are bottom-left, bottom-right,
    // top-right, top-left.
    vec2 p0 = fp * uintBitsToFloat(Const1.xy) + uintBitsToFloat(Const1.zw);
    vec2 p1 = p0 + uintBitsToFloat(Const2.xy);
    vec2 p2 = p0 + uintBitsToFloat(Const2.zw);
    vec2 p3 = p0 + uintBitsToFloat(Const3.xy);
    vec4 bczzR = textureGather(FSR_INPUT, p0, 0), bczzG = textureGather(FSR_INPUT, p0, 1),
         bczzB = textureGather(FSR_INPUT, p0, 2);
    vec4 ijfeR = textureGather(FSR_INPUT, p1, 0), ijfeG = textureGather(FSR_INPUT, p1, 1),
         ijfeB = textureGather(FSR_INPUT, p1, 2);
    vec4 klhgR = textureGather(FSR_INPUT, p2, 0), klhgG = textureGather(FSR_INPUT, p2, 1),
         klhgB = textureGather(FSR_INPUT, p2, 2);
    vec4 zzonR = textureGather(FSR_INPUT, p3, 0), zzonG = textureGather(FSR_INPUT, p3, 1),
         zzonB = textureGather(FSR_INPUT, p3, 2);
    vec3 b = vec3(bczzR.x, bczzG.x, bczzB.x), c = vec3(bczzR.y, bczzG.y, bczzB.y);
    vec3 i = vec3(ijfeR.x, ijfeG.x, ijfeB.x), j = vec3(ijfeR.y, ijfeG.y, ijfeB.y);
    vec3 f = vec3(ijfeR.z, ijfeG.z, ijfeB.z), e = vec3(ijfeR.w, ijfeG.w, ijfeB.w);
    vec3 k = vec3(klhgR.x, klhgG.x, klhgB.x), l = vec3(klhgR.y, klhgG.y, klhgB.y);
    vec3 h = vec3(klhgR.z, klhgG.z, klhgB.z), g = vec3(klhgR.w, klhgG.w, klhgB.w);
    vec3 o = vec3(zzonR.z, zzonG.z, zzonB.z), n = vec3(zzonR.w, zzonG.w, zzonB.w);
    float bL = FsrLuma2(b), cL = FsrLuma2(c), eL = FsrLuma2(e), fL = FsrLuma2(f);
    float gL = FsrLuma2(g), hL = FsrLuma2(h), iL = FsrLuma2(i), jL = FsrLuma2(j);
    float kL = FsrLuma2(k), lL = FsrLuma2(l), nL = FsrLuma2(n), oL = FsrLuma2(o);

    // Direction and edge length from the four bilinear quadrants.
    vec2 dir = vec2(0.0);
    float len = 0.0;
    EasuSet(dir, len, (1.0 - pp.x) * (1.0 - pp.y), bL, eL, fL, gL, jL);
    EasuSet(dir, len, pp.x * (1.0 - pp.y), cL, fL, gL, hL, kL);
    EasuSet(dir, len, (1.0 - pp.x) * pp.y, fL, iL, jL, kL, nL);
    EasuSet(dir, len, pp.x * pp.y, gL, jL, kL, lL, oL);

    vec2 dir2 = dir * dir;
    float dirR = dir2.x + dir2.y;
    bool zro = dirR < 1.0 / 32768.0;
    dirR = zro ? 1.0 : FsrRsqLo(dirR);
    dir.x = zro ? 1.0 : dir.x;
    dir *= dirR;
    len = len * 0.5;
    len *= len;
    float stretch = (dir.x * dir.x + dir.y * dir.y) * FsrRcpLo(max(abs(dir.x), abs(dir.y)));
    vec2 len2 = vec2(1.0 + (stretch - 1.0) * len, 1.0 - 0.5 * len);
    float lob = 0.5 + ((1.0 / 4.0 - 0.04) - 0.5) * len;
    float clp = FsrRcpLo(lob);

    vec3 min4 = min(min(f, g), min(j, k));
    vec3 max4 = max(max(f, g), max(j, k));
    vec3 aC = vec3(0.0);
    float aW = 0.0;
    EasuTap(aC, aW, vec2(0.0, -1.0) - pp, dir, len2, lob, clp, b);
    EasuTap(aC, aW, vec2(1.0, -1.0) - pp, dir, len2, lob, clp, c);
    EasuTap(aC, aW, vec2(-1.0, 1.0) - pp, dir, len2, lob, clp, i);
    EasuTap(aC, aW, vec2(0.0, 1.0) - pp, dir, len2, lob, clp, j);
    EasuTap(aC, aW, vec2(0.0, 0.0) - pp, dir, len2, lob, clp, f);
    EasuTap(aC, aW, vec2(-1.0, 0.0) - pp, dir, len2, lob, clp, e);
    EasuTap(aC, aW, vec2(1.0, 1.0) - pp, dir, len2, lob, clp, k);
    EasuTap(aC, aW, vec2(2.0, 1.0) - pp, dir, len2, lob, clp, l);
    EasuTap(aC, aW, vec2(2.0, 0.0) - pp, dir, len2, lob, clp, h);
    EasuTap(aC, aW, vec2(1.0, 0.0) - pp, dir, len2, lob, clp, g);
    EasuTap(aC, aW, vec2(1.0, 2.0) - pp, dir, len2, lob, clp, o);
    EasuTap(aC, aW, vec2(0.0, 2.0) - pp, dir, len2, lob, clp, n);
    return min(max4, max(min4, aC * (1.0 / aW)));
}

#include "fsr1_main.glsl"
