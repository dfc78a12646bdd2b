#version 460
// Test model of INT8 model pass PASS: every invocation counts itself, and
// the first adds the dot product of two packed INT8 vectors of the
// initializer (words PASS and PASS + 16) to the accumulator.
layout(local_size_x = 1) in;
layout(set = 0, binding = 0, std430) readonly buffer In0 { uint scratch_in[]; };
layout(set = 0, binding = 1, std430) readonly buffer In1 { uint initializer[]; };
layout(set = 0, binding = 2, std430) buffer Out0 { uint scratch[]; };
layout(set = 0, binding = 3, std430) buffer Out1 { uint scratch_counts[]; };
int Dot(uint a, uint b) {
    int sum = 0;
    for (int i = 0; i < 4; ++i) {
        sum += bitfieldExtract(int(a), 8 * i, 8) * bitfieldExtract(int(b), 8 * i, 8);
    }
    return sum;
}
void main() {
    atomicAdd(scratch_counts[4096 + PASS], 1u + scratch_in[5000]);
    if (gl_GlobalInvocationID == uvec3(0)) {
        atomicAdd(scratch[4096], uint(Dot(initializer[PASS], initializer[PASS + 16])));
    }
}
