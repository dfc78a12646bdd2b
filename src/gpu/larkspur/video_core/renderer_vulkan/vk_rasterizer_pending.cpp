// The draw recorder's steps that are not built yet, in their least form: no
// attachments, no dynamic state, every draw passes the filters, no markers.
// Each moves to its own file when it is built.

#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

void Rasterizer::PrepareRenderState(const GraphicsPipeline*) {}

RenderState Rasterizer::BeginRendering(const GraphicsPipeline*) {
    return {};
}

void Rasterizer::UpdateUiTransform() {}




} // namespace Vulkan
