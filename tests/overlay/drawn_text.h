#pragma once

// The text a GUI frame drew, read back from its draw lists: each glyph quad
// is matched with the font atlas's glyph of the same texture rectangle, so
// what the vertices show is read, not what the code meant to draw. Blanks
// draw nothing and are not read back (compare with Squeezed).

#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include <imgui.h>

namespace QmOverlayTest {

inline void AppendUtf8(std::string& out, unsigned c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

/// The glyphs drawn into `list` from vertex `from` on, in drawing order.
/// Needs the GUI context whose fonts drew them.
inline std::string DrawnGlyphs(const ImDrawList& list, int from = 0) {
    using Key = std::tuple<float, float, float, float>;
    std::map<Key, unsigned> glyphs;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
        for (const ImFontGlyph& g : font->Glyphs) {
            if (g.Visible) {
                glyphs.emplace(Key{g.U0, g.V0, g.U1, g.V1}, g.Codepoint);
            }
        }
    }
    std::string text;
    // A glyph is one quad: its corners' texture coordinates are the glyph's
    // rectangle, top left first and bottom right third.
    for (int i = from; i + 3 < list.VtxBuffer.Size;) {
        const ImDrawVert& a = list.VtxBuffer[i];
        const ImDrawVert& c = list.VtxBuffer[i + 2];
        const auto it = glyphs.find(Key{a.uv.x, a.uv.y, c.uv.x, c.uv.y});
        if (it == glyphs.end()) {
            ++i;
            continue;
        }
        AppendUtf8(text, it->second);
        i += 4;
    }
    return text;
}

/// The glyphs of every list of a frame's draw data, list after list.
inline std::string DrawnGlyphs(const ImDrawData* data) {
    std::string text;
    if (data == nullptr) {
        return text;
    }
    for (int i = 0; i < data->CmdListsCount; ++i) {
        text += DrawnGlyphs(*data->CmdLists[i]);
    }
    return text;
}

/// `text` without its blanks, as DrawnGlyphs reads it back.
inline std::string Squeezed(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c != ' ') {
            out += c;
        }
    }
    return out;
}

} // namespace QmOverlayTest
