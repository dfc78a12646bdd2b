// The camera reprojection shared by the motion pass and its debug overlay:
// the scene depth at a pixel, back to view space, into the previous view and
// onto the previous frame's screen. Depth d at view distance z satisfies
// d = P22 + P23 / z; depth 1 or more is sky, moved by rotation only.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant) uniform Constants {
    vec4 reproject[3];
    vec4 proj;
    vec4 prev_proj;
    vec2 size;
    vec2 jitter;
    vec2 previous_jitter;
    uint mode;
};

struct Reprojected {
    float depth;
    vec2 uv;
    bool sky;
    float z;
    vec2 motion;
};

Reprojected Reproject(float depth, ivec2 pixel) {
    Reprojected r;
    r.depth = depth;
    r.uv = (vec2(pixel) + 0.5) / size;
    const vec2 scene_uv = r.uv - jitter / size;
    const vec2 ndc = vec2(scene_uv.x * 2.0 - 1.0, 1.0 - scene_uv.y * 2.0);
    r.sky = depth >= 1.0;
    const float denom = min(depth - proj.z, -1e-8);
    r.z = r.sky ? 1.0 : proj.w / denom;
    const vec4 view = vec4(ndc.x * r.z / proj.x, ndc.y * r.z / proj.y, r.z, r.sky ? 0.0 : 1.0);
    const vec3 prev_view = vec3(dot(reproject[0], view), dot(reproject[1], view),
                                dot(reproject[2], view));
    const vec2 prev_ndc = vec2(prev_view.x * prev_proj.x, prev_view.y * prev_proj.y) /
                          max(prev_view.z, 1e-4);
    const vec2 prev_uv = vec2(prev_ndc.x * 0.5 + 0.5, 0.5 - prev_ndc.y * 0.5);
    r.motion = (prev_uv - scene_uv) * size;
    return r;
}
