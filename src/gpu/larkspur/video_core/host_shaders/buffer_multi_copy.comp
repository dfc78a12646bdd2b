#version 450

// The copy-shader replacement: thread group `index` copies region `index`
// ({source word, destination word, word count, 0}), its 64 invocations
// striding through the region's words. Plain loads and stores, no barrier.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(push_constant) uniform Push {
    uint count;
} push;

layout(set = 0, binding = 0, std430) readonly buffer Source {
    uint src[];
};

layout(set = 0, binding = 1, std430) writeonly buffer Destination {
    uint dst[];
};

layout(set = 0, binding = 2, std430) readonly buffer Regions {
    uvec4 regions[];
};

void main() {
    const uint index = gl_WorkGroupID.x;
    if (index >= push.count) {
        return;
    }
    const uvec4 region = regions[index];
    for (uint i = gl_LocalInvocationID.x; i < region.z; i += 64) {
        dst[region.y + i] = src[region.x + i];
    }
}
