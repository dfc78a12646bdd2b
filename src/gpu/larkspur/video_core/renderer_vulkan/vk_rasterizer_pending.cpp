// The draw recorder's steps that are not built yet, in their least form: no
// attachments, no dynamic state, every draw passes the filters, no markers.
// Each moves to its own file when it is built.

#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {






void Rasterizer::UpdateDynamicState(const GraphicsPipeline*, bool) const {}

bool Rasterizer::FilterDraw() {
    return true;
}

bool Rasterizer::FilterDrawPasses() const {
    return true;
}

bool Rasterizer::SkipOutputlessDraw(const GraphicsPipeline*) {
    return false;
}

void Rasterizer::MarkPass(const GraphicsPipeline*, const RenderState&) {}

bool Rasterizer::HostMarkersEnabled() const {
    return false;
}

void Rasterizer::ScopeMarkerBegin(std::string_view, bool) {}

void Rasterizer::ScopeMarkerEnd(bool) {}

void Rasterizer::ScopedMarkerInsert(std::string_view, bool) {}

void Rasterizer::ScopedMarkerInsertColor(std::string_view, u32, bool) {}

} // namespace Vulkan
