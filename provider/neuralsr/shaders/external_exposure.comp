#version 450
#extension GL_EXT_samplerless_texture_functions : require
// The exposure pass when the host supplies its own 1x1 exposure image:
// texel 0 of the exposure pair takes the current exposure, texel 1 the
// previous one (the current one again after a history reset).
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;

layout(set = 1, binding = 1) uniform texture2D sourceImages[128];
layout(set = 1, binding = 1, r32f) uniform image2D destinationImages[128];

layout(push_constant) uniform ExternalExposureControl {
    uint resetHistory;
};

bool usable(float value) {
    return !isnan(value) && !isinf(value) && value > 0.0;
}

void main() {
    float e = texelFetch(sourceImages[93], ivec2(0, 0), 0).x;
    if (!usable(e)) {
        e = 1.0;
    }
    float p = imageLoad(destinationImages[92], ivec2(0, 0)).x;
    if (resetHistory != 0u || !usable(p)) {
        p = e;
    }
    imageStore(destinationImages[92], ivec2(1, 0), vec4(p));
    imageStore(destinationImages[92], ivec2(0, 0), vec4(e));
}
