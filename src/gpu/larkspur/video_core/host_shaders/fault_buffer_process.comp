#version 450

// Packs the set bits of the GPU fault buffer (one bit per caching page) into
// a list of page addresses in a download slot, and clears the bits it read.
// Slot layout in 32-bit words: [0] count of pages the parser tried to store,
// [1] zero, then entry i (1 <= i < MAX_PAGE_FAULTS) as a 64-bit little-endian
// address in words 2i and 2i + 1.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(constant_id = 0) const uint CACHING_PAGEBITS = 12;
layout(constant_id = 1) const uint MAX_PAGE_FAULTS = 1024;

layout(std430, set = 0, binding = 0) buffer FaultBuffer {
    uint fault_buffer[];
};

layout(std430, set = 0, binding = 1) buffer DownloadBuffer {
    uint download_buffer32[];
};

void main() {
    const uint id = gl_GlobalInvocationID.x;
    // The dispatch covers whole groups of 64: invocations past the last word
    // have nothing to read.
    if (id >= uint(fault_buffer.length())) {
        return;
    }
    uint word = fault_buffer[id];
    if (word == 0u) {
        return;
    }
    fault_buffer[id] = 0u;
    const uint base = id * 32u;
    while (word != 0u) {
        const uint index = atomicAdd(download_buffer32[0], 1u) + 1u;
        if (index >= MAX_PAGE_FAULTS) {
            return;
        }
        const uint bit = findLSB(word);
        word &= word - 1u;
        const uint page = base + bit;
        download_buffer32[2u * index] = page << CACHING_PAGEBITS;
        download_buffer32[2u * index + 1u] =
            CACHING_PAGEBITS == 0u ? 0u : page >> (32u - CACHING_PAGEBITS);
    }
}
