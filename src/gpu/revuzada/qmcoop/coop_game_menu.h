#pragma once

// The game's own System menu, extended inside the game's code: "Map" and
// "Co-op Team" items after the screen-and-sound item, and the system's texts
// behind message ids of its own. Start-up hooks the game's message lookup and
// its add-item function through a 4096-byte hook page within jump range of
// the image; the game enters the two hook functions with its own (System V)
// arguments. The helpers below also serve the PC settings pages, which build
// game menu content with the same text and function objects.
//
// Game objects (little-endian, as the game's code lays them out):
//   text object (64 bytes): +0 message text pointer, +16 inline buffer or heap
//     buffer, +32 length, +40 capacity (7 while inline), +48 allocator, +56 flag;
//   text pair (128 bytes): name text (table 200), then help text (table 201);
//   callable (16 bytes): {operation table, host function};
//   function object (40 bytes): 32-byte inline buffer, then the callable pointer.

#include <cstdint>
#include <string>

extern "C" {

/// Start-up's entry, once, after relocation and the patch file, before the
/// game's code runs.
void qmrevuzada_patch_image(void* image_base, uint64_t image_size);

// The PC settings pages (pc_settings_pages.cpp). set_image right after the
// image is placed; prepare after the patch file, before qmrevuzada_patch_image;
// the other five answer the game's web-browser requests "qm:o", "qm:h",
// "qm:l", "qm:r" and "qm:y".
void qmgpu_pc_menu_set_image(void* image_base);
void qmgpu_pc_menu_prepare(void* image_base);
int32_t qmgpu_pc_menu_add_line(void* page);
int32_t qmgpu_pc_menu_hide(void* page);
int32_t qmgpu_pc_menu_button_text(void* page);
int32_t qmgpu_pc_menu_question(void* page);
int32_t qmgpu_pc_menu_yes(void* page);

} // extern "C"

class QmGameMenu {
public:
    /// Image offsets of the game's menu code and data.
    static constexpr std::uint64_t kMessageLookup = 0xF6F340;
    static constexpr std::uint64_t kAddItem = 0x1B4E2A0;
    static constexpr std::uint64_t kTextConstructor = 0x1AE8CC0;
    static constexpr std::uint64_t kCopyItemAction = 0x1B6ED90;
    static constexpr std::uint64_t kOpenPage = 0x1BB4C70;
    static constexpr std::uint64_t kCreatePage = 0x1B20900;
    static constexpr std::uint64_t kAppendChoice = 0x1B1BBD0;
    static constexpr std::uint64_t kAddChoiceLine = 0x1B78AB0;
    static constexpr std::uint64_t kItemActionTable = 0x533D120;
    static constexpr std::uint64_t kPageFactoryTable = 0x5343880;
    static constexpr std::uint64_t kMenuLayoutName = 0x4934065;
    static constexpr std::uint8_t kLookupPrologue[10] = {0x89, 0xF0, 0x48, 0x8B, 0x77,
                                                         0x08, 0x48, 0x8B, 0x34, 0xC6};
    static constexpr std::uint8_t kAddItemPrologue[6] = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57};
    static constexpr std::uint64_t kHookPageSize = 4096;
    static constexpr std::uint64_t kHookPageStep = 0x1800000;

    static constexpr std::uint32_t kStaticTextBase = 0x7F0000;
    static constexpr std::uint32_t kDynamicTextBase = 0x7F8000;
    static constexpr std::uint32_t kNameTable = 200;
    static constexpr std::uint32_t kHelpTable = 201;

    /// Installs the hooks and registers the nine texts; prints the outcome.
    static void PatchImage(void* image, std::uint64_t size);
    /// The base stored by PatchImage; null before or when switched off.
    static std::uint8_t* ImageBase();
    /// Registers a static text (start-up only); its id, 0x7F0000 + index.
    static std::uint32_t AddGameText(const char* english, const char* russian);
    /// Stores a replaceable text (slot limited to 0..7); its id, 0x7F8000 + slot.
    static std::uint32_t SetDynamicText(int slot, const char* utf8);
    /// Frees a text object's heap buffer through its allocator and empties it.
    static void DestroyGameText(std::uint64_t text);
    /// Runs the callable's destroy operation and clears the callable pointer.
    static void DestroyGameFunction(std::uint64_t function);

    /// Builds a game text object in 64 zeroed bytes at `out`.
    static void BuildText(std::uint64_t out, std::uint32_t table, std::uint32_t id);
    /// Builds the text pair (200, name) and (201, help) in 128 bytes at `out`.
    static void BuildPair(std::uint64_t out, std::uint32_t name, std::uint32_t help);
    /// Destroys both texts of a pair.
    static void DestroyPair(std::uint64_t pair);
    /// Copies the item-action callable {table, function} into the function
    /// object at `out` with the game's copy; `holder` is a second function
    /// object that holds the callable inline (the caller destroys both).
    static void BuildItemAction(std::uint64_t out, std::uint64_t holder, const void* function);
    /// A page-factory callable held inline by the function object at `out`.
    static void BuildPageFactory(std::uint64_t out, const void* function);

    /// The game's add-item function before the hook (null when not hooked).
    static void* AddOriginal();

    /// UTF-8 to UTF-16 as the game's texts hold it; continuation bytes unchecked.
    static std::u16string Utf16(const char* utf8);
};
