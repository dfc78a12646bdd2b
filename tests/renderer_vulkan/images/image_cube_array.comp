#version 450
// The reference cube-array reads of the image checks: lane k samples cube
// k >> 6 at level 0 in the direction the guest program computes for lane
// k & 63 (the directions of the single-cube reads).
layout(local_size_x = 128) in;
layout(binding = 0) uniform textureCubeArray cubes;
layout(binding = 1) uniform sampler cube_sampler;
layout(std430, binding = 2) buffer Texels {
    vec4 texels[];
};

void main() {
    const uint lane = gl_LocalInvocationID.x & 63u;
    const float cube = float(gl_LocalInvocationID.x >> 6);
    const vec3 direction = (vec3(float(lane & 3u), float((lane >> 2) & 3u), float(lane >> 4)) + -1.5) *
                           vec3(1.0, 0.7, 0.45);
    texels[gl_LocalInvocationID.x] = textureLod(samplerCubeArray(cubes, cube_sampler), vec4(direction, cube), 0.0);
}
