#pragma once

// The co-op map screen: the areas the party reached as pictures in one
// common plane, with lamps, members, the player, the bloodstain and pings
// marked; panning, zooming, switching areas, pings and trips to lit lamps.
// Drawn by `QmRevuzadaUi::Draw` while the map screen is open; its pictures
// are prepared by `BeforeFrame`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gpu/ui/coop_overlay/map_geometry.h"
#include "gpu/ui/coop_overlay/ui_kit.h"

struct ImDrawList;
struct qmcoop_map_lamp;

namespace QmRevuzada::Map {

/// The screen's colours, RGBA 0..1 packed for the GUI.
namespace Palette {
unsigned Ivory(float a);
unsigned Parchment(float a);
unsigned Grey(float a);
unsigned Gold(float a);
unsigned Of(Ui::Colour c, float a);
} // namespace Palette

/// Draws and runs the screen for one frame (inside the GUI frame).
void Screen();

/// The area's name: the game's name of its text id, else "m%02u_%02u".
std::string AreaName(std::uint32_t map);
/// The areas the screen offers (map fog from the co-op settings).
std::vector<std::uint32_t> Areas();
/// The charts with pictures, in ascending id order.
std::vector<QmMapGeometry::PlacedChart> Charts();
/// The view of this frame from the screen's state.
QmMapGeometry::View CurrentView();
/// The screen point of an area-local point of the current view; none to leave a mark off.
std::optional<QmMapGeometry::Point> At(const QmMapGeometry::Frame& frame, std::uint32_t map, float x, float z,
                                       float height);
float TopAt(float x, float z);

/// The map frame's content: pictures, names, marks, pings and the cursor.
void DrawPicture(ImDrawList* list, const QmMapGeometry::Frame& frame, const std::vector<const qmcoop_map_lamp*>& lamps,
                 float pulse);
void LampMark(ImDrawList* list, Ui::Vec2 c, bool selected, float pulse);
void MemberMark(ImDrawList* list, Ui::Vec2 c, int member, bool with_name);

/// Where the screen's pieces were drawn in the last frame, for tests.
struct Layout {
    QmMapGeometry::Frame frame;
    float list_x = 0.0f;
    float list_top = 0.0f;
    float title_top = 0.0f;
    float title_left = 0.0f, title_right = 0.0f;
    std::string title;
    float footer_top = 0.0f;
    std::vector<std::string> guide; ///< the key guide's labels (empty while a status shows)
    std::string status;             ///< the status shown, if any
    std::vector<std::string> where; ///< each hunter row's place text
};
const Layout& LastLayout();

} // namespace QmRevuzada::Map
