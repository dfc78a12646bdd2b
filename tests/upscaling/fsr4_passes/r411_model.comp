#version 460
// Test model of the 4.1.1 passes passN and passN_post (INDEX into the pass
// list): every invocation counts itself, the first adds the INT8 dot
// product of initializer words INDEX and INDEX + 32 to the accumulator and
// notes the first tensor size.
layout(local_size_x = LOCAL_X) in;
layout(binding = 0, std430) buffer ScratchBlock { uint d[]; } SCRATCH_NAME;
layout(binding = 1, std430) readonly buffer InitBlock { uint d[]; } InitializerBuffer;
layout(binding = 2, std140) uniform TensorBlock { uvec4 t[17]; } CsTensorSizes;
int Dot(uint a, uint b) {
    int sum = 0;
    for (int i = 0; i < 4; ++i) {
        sum += bitfieldExtract(int(a), 8 * i, 8) * bitfieldExtract(int(b), 8 * i, 8);
    }
    return sum;
}
void main() {
    atomicAdd(SCRATCH_NAME.d[5000000 + INDEX], 1u);
    if (gl_GlobalInvocationID == uvec3(0)) {
        atomicAdd(SCRATCH_NAME.d[5000100],
                  uint(Dot(InitializerBuffer.d[INDEX], InitializerBuffer.d[INDEX + 32])));
        SCRATCH_NAME.d[5000101] = CsTensorSizes.t[3].x;
    }
}
