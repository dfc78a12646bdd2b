#pragma once

// The pictures a GUI frame drew, read back from its draw lists: every quad
// drawn with a given texture, with its screen rectangle and the rectangle of
// the texture it shows.

#include <algorithm>
#include <vector>

#include <imgui.h>

namespace QmOverlayTest {

struct DrawnImage {
    ImVec2 min, max;        ///< on the screen
    ImVec2 uv_min, uv_max;  ///< in the texture, 0 to 1
};

/// The quads of `texture` in a frame's draw data, in drawing order. A picture
/// is drawn as one quad of four vertices and six indices.
inline std::vector<DrawnImage> DrawnImages(const ImDrawData* data, ImTextureID texture) {
    std::vector<DrawnImage> images;
    if (data == nullptr || texture == nullptr) {
        return images;
    }
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList& list = *data->CmdLists[l];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback != nullptr || cmd.TextureId != texture) {
                continue;
            }
            for (unsigned i = 0; i + 6 <= cmd.ElemCount; i += 6) {
                DrawnImage image{{1e9f, 1e9f}, {-1e9f, -1e9f}, {1e9f, 1e9f}, {-1e9f, -1e9f}};
                for (unsigned k = 0; k < 6; ++k) {
                    const ImDrawVert& v = list.VtxBuffer[static_cast<int>(
                        cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i + k)])];
                    image.min = {std::min(image.min.x, v.pos.x), std::min(image.min.y, v.pos.y)};
                    image.max = {std::max(image.max.x, v.pos.x), std::max(image.max.y, v.pos.y)};
                    image.uv_min = {std::min(image.uv_min.x, v.uv.x), std::min(image.uv_min.y, v.uv.y)};
                    image.uv_max = {std::max(image.uv_max.x, v.uv.x), std::max(image.uv_max.y, v.uv.y)};
                }
                images.push_back(image);
            }
        }
    }
    return images;
}

} // namespace QmOverlayTest
