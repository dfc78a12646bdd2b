#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/// Creates a Vulkan device, fills a 4096-byte host-visible buffer on the GPU
/// and checks it on the host. 0 on PASS, 1 on FAIL; a failing Vulkan call
/// ends the process with exit code 1.
int vulkan_smoke(void);

#ifdef __cplusplus
}
#endif
