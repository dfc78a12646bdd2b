// Draw preparation over the pipeline cache: kept apart from the threads'
// code so that the threads can be built on their own over another selection.

#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_prep.h"

namespace Vulkan {

DrawPreparation::DrawPreparation(PipelineCache& pipeline_cache, std::optional<u32> workers)
    : DrawPreparation(
          [](void* cache, PipelineSelection& selection) {
              return static_cast<PipelineCache*>(cache)->PrepareGraphicsPipeline(selection);
          },
          &pipeline_cache, workers) {}

} // namespace Vulkan
