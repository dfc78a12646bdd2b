// Creates the renderer's Vulkan device on the game window, as start-up does,
// and exits: the device line shows which GPU and driver the renderer gets.
// Switches: QM_GPU_ID, QM_VK_VALIDATION and the device layer's others.

#include "video_core/renderer_vulkan/device/vk_instance.h"

int main() {
    Vulkan::ShowDevice();
    return 0;
}
