#pragma once

// The console's audio job manager (sceAjm...): contexts, ATRAC9 decoder
// instances and batches of jobs that run synchronously while the batch is
// started. Functions return 0 or a 0x8093xxxx code unless noted.

#include <stddef.h>
#include <stdint.h>

#include "runtime/library_table.h"

extern "C" {

/// One {address, size} entry of a split job's inputs or outputs.
struct AjmBuffer {
    void* address;
    uint64_t size;
};

/// What a malformed batch reports.
struct AjmBatchError {
    int32_t error;
    uint32_t unused0;
    const void* entry;
    uint32_t offset;
    uint32_t unused1;
    uint64_t zero;
};

int32_t sceAjmInitialize(int64_t reserved, uint32_t* out_context);
int32_t sceAjmFinalize(uint32_t context);
int32_t sceAjmModuleRegister(uint32_t context, uint32_t codec, int64_t reserved);
int32_t sceAjmModuleUnregister(uint32_t context, uint32_t codec);
int32_t sceAjmInstanceCreate(uint32_t context, uint32_t codec, uint64_t flags, uint32_t* out_instance);
int32_t sceAjmInstanceDestroy(uint32_t context, uint32_t instance);
uint32_t sceAjmInstanceCodecType(uint32_t instance);

/// The job builders write one job at position and return the position after it.
void* sceAjmBatchJobControlBufferRa(void* position, uint32_t instance, uint64_t flags, const void* control_in,
                                    size_t control_in_size, void* sideband, size_t sideband_size,
                                    const void* return_address);
void* sceAjmBatchJobRunBufferRa(void* position, uint32_t instance, uint64_t flags, const void* input,
                                size_t input_size, void* output, size_t output_size, void* sideband,
                                size_t sideband_size, const void* return_address);
void* sceAjmBatchJobRunSplitBufferRa(void* position, uint32_t instance, uint64_t flags, const AjmBuffer* inputs,
                                     size_t input_count, const AjmBuffer* outputs, size_t output_count,
                                     void* sideband, size_t sideband_size, const void* return_address);
void* sceAjmBatchJobInlineBuffer(void* position, const void* data, size_t size, const void** out_address);

int32_t sceAjmBatchStartBuffer(uint32_t context, const void* buffer, size_t size, int32_t priority,
                               AjmBatchError* error, uint32_t* out_batch);
int32_t sceAjmBatchWait(uint32_t context, uint32_t batch, uint32_t timeout, AjmBatchError* error);
int32_t sceAjmBatchCancel(uint32_t context, uint32_t batch);
int32_t sceAjmBatchErrorDump(void);
int32_t sceAjmMemoryRegister(uint32_t context, void* memory, size_t pages);

/// The library table (16 entries) that import binding looks names up in.
const runtime_export* runtime_ajm_table(size_t* count);
void* runtime_ajm_resolve(const char* import_name);
/// "Runtime: Ajm batches=..., jobs=..., ATRAC9 frames decoded=..." on stdout.
void runtime_ajm_report(void);

} // extern "C"
