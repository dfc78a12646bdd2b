#version 450
// The reference cube reads of the image checks: lane k samples the cube at
// level 0 in the direction the guest program computes for the same lane.
layout(local_size_x = 64) in;
layout(binding = 0) uniform textureCube cube;
layout(binding = 1) uniform sampler cube_sampler;
layout(std430, binding = 2) buffer Texels {
    vec4 texels[];
};

void main() {
    const uint lane = gl_LocalInvocationID.x;
    const vec3 direction = (vec3(float(lane & 3u), float((lane >> 2) & 3u), float(lane >> 4)) + -1.5) *
                           vec3(1.0, 0.7, 0.45);
    texels[lane] = textureLod(samplerCube(cube, cube_sampler), direction, 0.0);
}
