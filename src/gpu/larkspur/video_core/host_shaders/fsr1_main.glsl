// The entry of an FSR 1 pass: each invocation filters its pixel in each of
// the four 8 x 8 quarters of the group's block with the pass's FsrFilter.

void FsrStore(uvec2 ip) {
    ivec2 size = imageSize(OutputTexture);
    if (ip.x >= uint(size.x) || ip.y >= uint(size.y)) {
        return;
    }
    vec3 c = FsrFilter(ip);
    if (Sample.x == 1u) {
        c *= c;
    }
    imageStore(OutputTexture, ivec2(ip), vec4(c, 1.0));
}

void main() {
    uvec2 gxy = FsrRemap8x8(gl_LocalInvocationID.x) + gl_WorkGroupID.xy * 16u;
    FsrStore(gxy);
    gxy.x += 8u;
    FsrStore(gxy);
    gxy.y += 8u;
    FsrStore(gxy);
    gxy.x -= 8u;
    FsrStore(gxy);
}
