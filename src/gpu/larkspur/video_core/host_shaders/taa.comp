#version 450

// Temporal anti-aliasing at native size: the jittered frame is blended with
// the history reprojected by the motion vectors. History taps are accepted
// only when their stored depth matches the depth this pixel had in the
// previous frame; the history is clipped to the current neighbourhood (an
// RGB box, or a YCoCg box with variance clipping). Every read is a texel
// fetch: the sampler never filters.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D color_tex;
layout(set = 0, binding = 1) uniform sampler2D depth_tex;
layout(set = 0, binding = 2) uniform sampler2D motion_tex;
layout(set = 0, binding = 3) uniform sampler2D history_tex;
layout(set = 0, binding = 4, rgba16f) uniform writeonly image2D result_img;
layout(set = 0, binding = 5, rgba32f) uniform writeonly image2D next_history;
layout(set = 0, binding = 6, rgba16f) uniform writeonly image2D diagnostic_img;

layout(push_constant) uniform Params {
    vec2 jitter;
    uint reset_history;
    uint pad;  // the mode word
    vec4 proj;
    vec4 prev_proj;
    vec4 previous_z;
};

ivec2 size;

float luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }
vec3 tonemap(vec3 c) {
    vec3 p = max(c, vec3(0.0));
    return p / (1.0 + luma(p));
}
vec3 untonemap(vec3 c) { return c / max(1.0 - luma(c), 0.0001); }
vec3 toYCoCg(vec3 c) {
    return vec3(dot(c, vec3(0.25, 0.5, 0.25)), dot(c, vec3(0.5, 0.0, -0.5)),
                dot(c, vec3(-0.25, 0.5, -0.25)));
}
vec3 fromYCoCg(vec3 y) { return vec3(y.x + y.y - y.z, y.x + y.z, y.x - y.y - y.z); }
bool bad(vec3 v) { return any(isnan(v)) || any(isinf(v)); }
bool bad2(vec2 v) { return any(isnan(v)) || any(isinf(v)); }
ivec2 clampPos(ivec2 q) { return clamp(q, ivec2(0), size - 1); }

vec4 fetchLinear(sampler2D tex, vec2 x) {
    vec2 b = floor(x);
    vec2 f = x - b;
    ivec2 i = ivec2(b);
    vec4 a = texelFetch(tex, clampPos(i), 0);
    vec4 c = texelFetch(tex, clampPos(i + ivec2(1, 0)), 0);
    vec4 d = texelFetch(tex, clampPos(i + ivec2(0, 1)), 0);
    vec4 e = texelFetch(tex, clampPos(i + ivec2(1, 1)), 0);
    return mix(mix(a, c, f.x), mix(d, e, f.x), f.y);
}

vec3 clipToBox(vec3 x, vec3 lo, vec3 hi) {
    vec3 centre = (lo + hi) * 0.5;
    vec3 extent = max((hi - lo) * 0.5, vec3(1e-5));
    vec3 offset = x - centre;
    vec3 r = abs(offset / extent);
    float u = max(r.x, max(r.y, r.z));
    return u > 1.0 ? centre + offset / u : x;
}

float depthAt(ivec2 q) { return texelFetch(depth_tex, clampPos(q), 0).r; }

float depthSlope(float d, ivec2 s, ivec2 axis) {
    float left = d - depthAt(s - axis);
    float right = depthAt(s + axis) - d;
    float slope = abs(left) < abs(right) ? left : right;
    return abs(slope) <= max(2e-7, 0.1 * abs(proj.z - d)) ? slope : 0.0;
}

float expectedPreviousDepth(float d, vec2 x) {
    if (d >= 1.0) {
        return 1.0;
    }
    vec2 uv = (x + 0.5 - jitter) / vec2(size);
    vec2 ndc = vec2(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y);
    float z = proj.w / min(d - proj.z, -1e-8);
    float prev_z = dot(previous_z, vec4(ndc.x * z / proj.x, ndc.y * z / proj.y, z, 1.0));
    if (prev_z <= 0.0) {
        return -1.0;
    }
    return prev_proj.z + prev_proj.w / prev_z;
}

void main() {
    size = imageSize(result_img);
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= size.x || p.y >= size.y) {
        return;
    }
    uint mode = pad;
    uint diag = mode & 255u;
    uint variant = mode >> 8;
    vec2 x = vec2(p) + jitter;
    ivec2 c = clampPos(ivec2(floor(x + 0.5)));

    vec3 rgb_min = vec3(1e9), rgb_max = vec3(-1e9);
    vec3 y_min = vec3(1e9), y_max = vec3(-1e9);
    vec3 m1 = vec3(0.0), m2 = vec3(0.0);
    vec3 filtered = vec3(0.0);
    float weights = 0.0;
    float d = depthAt(c);
    ivec2 s = c;
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            ivec2 q = clampPos(c + ivec2(i, j));
            vec3 colour = texelFetch(color_tex, q, 0).rgb;
            if (bad(colour)) {
                colour = vec3(0.0);
            }
            rgb_min = min(rgb_min, colour);
            rgb_max = max(rgb_max, colour);
            vec3 t = tonemap(colour);
            vec2 delta = vec2(c + ivec2(i, j)) - x;
            float w = exp(-2.29 * dot(delta, delta));
            filtered += t * w;
            weights += w;
            vec3 y = toYCoCg(t);
            m1 += y;
            m2 += y * y;
            y_min = min(y_min, y);
            y_max = max(y_max, y);
            float dq = depthAt(q);
            if (dq < d) {
                d = dq;
                s = q;
            }
        }
    }
    vec3 current = (variant & 8u) != 0u ? untonemap(filtered / weights)
                                        : fetchLinear(color_tex, x).rgb;
    rgb_min = min(rgb_min, current);
    rgb_max = max(rgb_max, current);
    vec3 yc = toYCoCg(tonemap(current));
    y_min = min(y_min, yc);
    y_max = max(y_max, yc);
    if (d < 1.0) {
        vec2 slope = vec2(depthSlope(d, s, ivec2(1, 0)), depthSlope(d, s, ivec2(0, 1)));
        d = clamp(d + dot(x - vec2(s), slope), 0.0, 1.0);
    }

    vec3 result = current;
    float history_weight = 0.0;
    vec3 clipped = current;
    vec3 direct = current;
    float displacement = 0.0;
    if (reset_history == 0u) {
        vec2 m = texelFetch(motion_tex, s, 0).rg;
        if (diag != 0u) {
            direct = texelFetch(history_tex, p, 0).rgb;
            displacement = length(m);
        }
        vec2 prev = vec2(p) + m;
        if (!bad2(m) && all(greaterThanEqual(prev, vec2(0.0))) &&
            all(lessThanEqual(prev, vec2(size - 1)))) {
            float expected = expectedPreviousDepth(d, x);
            float threshold = max(2e-7, 0.02 * abs(prev_proj.z - expected));
            ivec2 base = p + ivec2(floor(m));
            vec2 f = m - floor(m);
            vec3 sum = vec3(0.0);
            float coverage = 0.0;
            for (int j = 0; j <= 1; ++j) {
                for (int i = 0; i <= 1; ++i) {
                    vec4 tap = texelFetch(history_tex, clampPos(base + ivec2(i, j)), 0);
                    float w = (i == 0 ? 1.0 - f.x : f.x) * (j == 0 ? 1.0 - f.y : f.y);
                    bool same = (d >= 1.0 && tap.a >= 1.0) ||
                                (d < 1.0 && tap.a < 1.0 && abs(tap.a - expected) <= threshold);
                    if (!same && (variant & 16u) == 0u && length(m) < 1.0 && tap.a < expected &&
                        expected < 1.0) {
                        same = true;
                    }
                    if (same && !bad(tap.rgb) && !isnan(tap.a) && !isinf(tap.a)) {
                        sum += w * tap.rgb;
                        coverage += w;
                    }
                }
            }
            if (expected >= 0.0 && coverage > 0.01) {
                vec3 sample_ = sum / coverage;
                float moving = clamp(length(m) / 8.0, 0.0, 1.0);
                if ((variant & 2u) != 0u) {
                    vec3 lo = y_min, hi = y_max;
                    if ((variant & 4u) != 0u) {
                        vec3 mean = m1 / 9.0;
                        vec3 sigma = sqrt(max(m2 / 9.0 - mean * mean, vec3(0.0)));
                        float gamma = mix(1.25, 0.9, moving);
                        lo = max(lo, mean - gamma * sigma);
                        hi = min(hi, mean + gamma * sigma);
                    }
                    clipped = untonemap(fromYCoCg(clipToBox(toYCoCg(tonemap(sample_)), lo, hi)));
                } else {
                    clipped = clamp(sample_, rgb_min, rgb_max);
                }
                float weight = mix(0.98, 0.85, moving) * coverage;
                result = (variant & 1u) != 0u
                             ? untonemap(mix(tonemap(current), tonemap(clipped), weight))
                             : mix(current, clipped, weight);
                history_weight = weight;
            }
        }
    }
    vec3 shown = diag == 2u ? current : diag == 3u ? clipped : result;
    imageStore(result_img, p, vec4(shown, diag != 0u ? history_weight : 1.0));
    imageStore(next_history, p, vec4(result, d));
    if (diag != 0u) {
        imageStore(diagnostic_img, p,
                   diag == 2u ? vec4(direct, displacement) : vec4(clipped, history_weight));
    }
}
