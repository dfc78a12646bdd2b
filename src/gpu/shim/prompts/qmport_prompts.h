#pragma once

// Button prompts that match the player's device. QmPromptIcons draws the
// 32 x 32 replacement icons in software (key caps, the mouse, the Xbox,
// Switch and PlayStation buttons) and encodes them to BC7 in the console's
// tiled block order; QmPrompts recognises the game's prompt textures while
// the texture cache uploads them and writes the wanted set into guest memory.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace QmPromptIcons {

/// The game's 20 prompt textures.
enum Icon : int {
    kCancel = 0,
    kL1,
    kL2,
    kL3,
    kLS,
    kLDown,
    kLLeftRight,
    kLUp,
    kLUpDown,
    kLPad,
    kOk,
    kR1,
    kR2,
    kR3,
    kRS,
    kRLeft,
    kRUp,
    kStart,
    kTouchLeft,
    kTouchRight,
};
inline constexpr int kIconCount = 20;

/// The drawn pad sets.
enum Pad : int { kPadXbox = 0, kPadSwitch = 1, kPadPlayStation = 2 };

/// A rectangle of the HUD atlas in texels; every edge a multiple of 4.
struct Area {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

/// 32 rows of 32 RGBA pixels.
using Picture = std::array<std::uint8_t, 32 * 32 * 4>;

/// The texture name of each icon ("KG_Cancel", ...).
extern const std::array<std::string_view, kIconCount> Names;
/// XXH3-64 of the game's own content of each icon texture.
extern const std::array<std::uint64_t, kIconCount> PlayStationHash;
/// The prompt areas of the 1024 x 512 HUD atlas, the icon each shows and
/// the XXH3-64 of the game's own blocks of each.
extern const std::array<Area, 3> HudAreas;
extern const std::array<int, 3> HudIcon;
extern const std::array<std::uint64_t, 3> HudPlayStationHash;

/// Takes a TrueType font (the bytes must outlive every drawing); true when
/// stb_truetype accepts it. Until then, and after a rejected font, text is
/// not drawn, shapes are.
bool SetFont(std::span<const unsigned char> font);
/// The label printed on a key cap for a key name of the input bindings.
std::string KeyLabel(std::string_view key);
/// The keyboard icon for the key names of one prompt.
Picture Draw(const std::vector<std::string>& words);
/// The pad picture of one prompt; false, `out` untouched, when the pad set
/// has none for it.
bool DrawPad(int icon, int pad, Picture& out);

/// 64 BC7 blocks in the tiled order of a 32 x 32 texture (1024 bytes).
std::vector<std::uint8_t> Encode(const Picture& picture);
/// Byte offset of block (bx, by) in a tiled texture `width` texels wide.
std::uint32_t TiledBlockOffset(int bx, int by, int width);
/// The icon of the words shrunk into the area, row-major BC7 blocks.
std::vector<std::uint8_t> RenderArea(const std::vector<std::string>& words, Area area);
std::vector<std::uint8_t> RenderIconArea(const Picture& picture, Area area);

} // namespace QmPromptIcons

namespace QmPrompts {

/// The device whose prompts are wanted; the same numbers name the set shown.
enum Device : int { kKeyboard = 0, kPlayStation = 1, kXbox = 2, kSwitch = 3 };

/// What recognition compares uploads with: the XXH3-64 of each icon
/// texture's whole content and of each HUD area's blocks.
struct Tables {
    std::array<std::uint64_t, QmPromptIcons::kIconCount> icons{};
    std::array<std::uint64_t, 3> hud{};
    /// The game's own textures.
    static Tables Game();
};

/// One recognised texture or HUD area as the prompts last left it.
struct EntryView {
    std::uint64_t address = 0;
    int icon = -1;  ///< -1 for a HUD-atlas area
    int area = -1;  ///< -1 for a whole icon texture
    std::uint64_t hash = 0;
};

/// The block offsets of a whole icon texture (area -1) or of a HUD area (0..2).
std::vector<std::uint32_t> BlockOffsets(int area);

/// The prompts' state: what the bindings name, what was recognised, the
/// device last used and the set installed. The program keeps one (Process).
class Prompts {
public:
    explicit Prompts(const Tables& tables);
    ~Prompts();
    Prompts(const Prompts&) = delete;
    Prompts& operator=(const Prompts&) = delete;

    void OnInput(int device);
    void OnControllerConnected(int device);
    void OnUpload(std::uint64_t address, std::uint64_t size, std::uint32_t width,
                  std::uint32_t height, std::uint32_t levels, std::uint32_t bits);
    void Apply();
    void Configure(const char* const* texts, int count);
    void ConfigurePad(const char* const* names, int count);

    std::array<std::string, QmPromptIcons::kIconCount> ConfiguredTexts() const;
    std::array<std::string, QmPromptIcons::kIconCount> ConfiguredPadNames() const;
    std::vector<EntryView> Entries() const;
    /// The device last used, -1 before any.
    int DeviceUsed() const;
    /// The set last installed (PlayStation, the game's own, at first).
    int Shown() const;
    bool Dirty() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// The program's prompts, over the game's tables unless Use named others.
Prompts& Process();
/// Makes `prompts` the program's prompts (null: the game's again); for a host
/// whose textures are not the game's. The caller keeps it alive meanwhile.
void Use(Prompts* prompts);

// The calls of the window thread, the texture cache and the input bindings,
// on the program's prompts.
void OnInput(int device);
void OnControllerConnected(int device);
/// Looks at an upload for button-prompt textures (before the cache's checks).
void OnUpload(std::uint64_t address, std::uint64_t size, std::uint32_t width,
              std::uint32_t height, std::uint32_t levels, std::uint32_t bits);
/// Installs the wanted set where something changed; once per window pass.
void Apply();
/// The keyboard-and-mouse texts of the 20 prompts (any other count is ignored).
void Configure(const char* const* texts, int count);
/// The controller button names of the 20 prompts.
void ConfigurePad(const char* const* names, int count);
/// The texts last configured (20 each, empty before any).
std::array<std::string, QmPromptIcons::kIconCount> ConfiguredTexts();
std::array<std::string, QmPromptIcons::kIconCount> ConfiguredPadNames();

} // namespace QmPrompts
