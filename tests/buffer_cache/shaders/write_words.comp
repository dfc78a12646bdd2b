#version 450

// Writes `count` words from word `first` of a buffer: word first + i gets
// seed + i, as a shader writing game memory through its arena does.

layout(local_size_x = 64) in;

layout(std430, set = 0, binding = 0) buffer Memory {
    uint words[];
};

layout(push_constant) uniform Range {
    uint first;
    uint count;
    uint seed;
};

void main() {
    const uint i = gl_GlobalInvocationID.x;
    if (i < count) {
        words[first + i] = seed + i;
    }
}
