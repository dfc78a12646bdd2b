#version 450

// Sets the fault bits of `count` pages: first, first + stride, ... as a
// shader that reached unmirrored pages does.

layout(local_size_x = 64) in;

layout(std430, set = 0, binding = 0) buffer FaultBuffer {
    uint fault_buffer[];
};

layout(push_constant) uniform Pages {
    uint first;
    uint count;
    uint stride;
};

void main() {
    const uint i = gl_GlobalInvocationID.x;
    if (i >= count) {
        return;
    }
    const uint page = first + i * stride;
    atomicOr(fault_buffer[page / 32u], 1u << (page % 32u));
}
