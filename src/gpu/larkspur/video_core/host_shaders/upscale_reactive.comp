#version 450
#extension GL_EXT_shader_image_load_formatted : enable

// The reactive mask: how much transparent draws changed each pixel of the
// scene after its opaque part, relative to the brighter of the two.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0, rgba16f) uniform readonly image2D opaque;
layout(set = 0, binding = 1, rgba16f) uniform readonly image2D scene;
layout(set = 0, binding = 2) uniform writeonly image2D reactive;

layout(push_constant) uniform Push {
    float scale;
    float max_value;
    float threshold;
};

float max3(vec3 v) { return max(v.x, max(v.y, v.z)); }

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(scene);
    if (p.x >= size.x || p.y >= size.y) {
        return;
    }
    vec3 before = max(imageLoad(opaque, p).rgb, vec3(0.0));
    vec3 after = max(imageLoad(scene, p).rgb, vec3(0.0));
    float change = max3(abs(after - before)) / max(max(max3(after), max3(before)), 0.001);
    float value = change * scale;
    float r = value < threshold ? 0.0 : min(value, max_value);
    imageStore(reactive, p, vec4(r));
}
