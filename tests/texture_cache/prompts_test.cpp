// The button prompts through the texture cache on the installed driver:
// synthetic prompt textures (tables hashed from them) recognised at upload,
// the Xbox set written into guest memory and uploaded again, a draw sampling
// the BC7 texture through the driver's decoder, the game's blocks restored,
// and hostile changes between recognition and installation.

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <xxhash.h>

#include <gtest/gtest.h>

#include "gpu/shim/prompts/qmport_prompts.h"
#include "gpu/shim/settings/qm_settings.h"
#include "gpu/ui/game_art.h"
#include "gpu/ui/overlay/font_data.h"
#include "texture_cache_fixture.h"
#include "support/colour_pipeline.h"

namespace TextureCacheTest {
namespace {

namespace Shaders {
#include "host_shaders/fetch_texel_frag.h"
#include "host_shaders/fs_tri_vert.h"
} // namespace Shaders

using AmdGpu::TileMode;
using Bytes = std::vector<u8>;
using QmPromptIcons::Picture;
using F = vk::Format;

constexpr u64 kIconAt = 0x10000;
constexpr u64 kOtherIconAt = 0x20000;
constexpr u64 kAtlasAt = 0x100000;
constexpr u64 kSecondAtlasAt = 0x200000;
constexpr u64 kTargetAt = 0x400000;

Picture Pad(int icon, int pad) {
    Picture p{};
    EXPECT_TRUE(QmPromptIcons::DrawPad(icon, pad, p));
    return p;
}

u64 Hash(const Bytes& bytes) {
    return XXH3_64bits(bytes.data(), bytes.size());
}

/// The game's stand-ins: its cross icon and an atlas whose three areas hold
/// its circle, cross and L3, over filler blocks of mode 6.
struct GameTextures {
    Bytes cross;
    Bytes atlas;
    QmPrompts::Tables tables;

    GameTextures() : atlas(1024 * 512) {
        cross = QmPromptIcons::Encode(Pad(QmPromptIcons::kCancel, QmPromptIcons::kPadPlayStation));
        for (size_t k = 0; k < atlas.size(); k += 16) {
            atlas[k] = 0x40;
            atlas[k + 1] = static_cast<u8>(k >> 4);
            atlas[k + 2] = static_cast<u8>(k >> 12);
        }
        for (int a = 0; a < 3; ++a) {
            const Bytes area = QmPromptIcons::RenderIconArea(
                Pad(QmPromptIcons::HudIcon[a], QmPromptIcons::kPadPlayStation),
                QmPromptIcons::HudAreas[a]);
            const std::vector<u32> offsets = QmPrompts::BlockOffsets(a);
            for (size_t k = 0; k < offsets.size(); ++k) {
                std::memcpy(&atlas[offsets[k]], &area[k * 16], 16);
            }
            tables.hud[a] = Hash(area);
        }
        for (int i = 0; i < QmPromptIcons::kIconCount; ++i) {
            tables.icons[i] = 0x1000 + i;  // no other icon of the game is here
        }
        tables.icons[QmPromptIcons::kCancel] = Hash(cross);
    }
};

/// A draw of the test's own: the texel under each pixel of a 32 x 32 target,
/// fetched through the driver's decoder.
class TexelPass {
public:
    explicit TexelPass(vk::Device device_) : device{device_} {
        const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eSampledImage, 1,
                                                     vk::ShaderStageFlagBits::eFragment};
        set_layout = device
                         .createDescriptorSetLayout(
                             {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, binding})
                         .value;
        layout = device.createPipelineLayout({{}, set_layout}).value;
        vertex = device.createShaderModule({{}, sizeof(Shaders::FS_TRI_VERT), Shaders::FS_TRI_VERT})
                     .value;
        fragment = device
                       .createShaderModule(
                           {{}, sizeof(Shaders::FETCH_TEXEL_FRAG), Shaders::FETCH_TEXEL_FRAG})
                       .value;
        pipeline =
            QmTest::ColourPipeline(device, layout, vertex, fragment, vk::Format::eR8G8B8A8Unorm);
    }
    ~TexelPass() {
        device.destroyPipeline(pipeline);
        device.destroyShaderModule(vertex);
        device.destroyShaderModule(fragment);
        device.destroyPipelineLayout(layout);
        device.destroyDescriptorSetLayout(set_layout);
    }

    void Record(Vulkan::Scheduler& scheduler, vk::ImageView source, vk::ImageView target) {
        scheduler.Record([=, this](vk::CommandBuffer cmdbuf) {
            const vk::RenderingAttachmentInfo color{target,
                                                    vk::ImageLayout::eColorAttachmentOptimal,
                                                    vk::ResolveModeFlagBits::eNone,
                                                    {},
                                                    vk::ImageLayout::eUndefined,
                                                    vk::AttachmentLoadOp::eDontCare,
                                                    vk::AttachmentStoreOp::eStore};
            cmdbuf.beginRendering(vk::RenderingInfo{{}, {{0, 0}, {32, 32}}, 1, 0, color});
            const vk::DescriptorImageInfo image{{}, source, vk::ImageLayout::eShaderReadOnlyOptimal};
            const vk::WriteDescriptorSet write{{}, 0, 0, 1, vk::DescriptorType::eSampledImage,
                                               &image};
            cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, layout, 0, write);
            cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
            cmdbuf.setViewportWithCount(vk::Viewport{0.0f, 0.0f, 32.0f, 32.0f, 0.0f, 1.0f});
            cmdbuf.setScissorWithCount(vk::Rect2D{{0, 0}, {32, 32}});
            cmdbuf.draw(3, 1, 0, 0);
            cmdbuf.endRendering();
        });
    }

private:
    vk::Device device;
    vk::DescriptorSetLayout set_layout;
    vk::PipelineLayout layout;
    vk::ShaderModule vertex;
    vk::ShaderModule fragment;
    vk::Pipeline pipeline;
};

class Prompts : public TextureCacheFixture {
protected:
    void SetUp() override {
        TextureCacheFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        saved_mode = QmSettings::Get().button_prompts.load();
        QmSettings::Get().button_prompts.store(0);
        prompts = std::make_unique<QmPrompts::Prompts>(game.tables);
        QmPrompts::Use(prompts.get());
        std::memcpy(Guest(kIconAt), game.cross.data(), game.cross.size());
        std::memcpy(Guest(kOtherIconAt), game.cross.data(), game.cross.size());
        std::memcpy(Guest(kAtlasAt), game.atlas.data(), game.atlas.size());
    }

    void TearDown() override {
        if (pass) {
            scheduler->Finish();
            pass.reset();
        }
        QmPrompts::Use(nullptr);
        prompts.reset();
        QmSettings::Get().button_prompts.store(saved_mode);
        TextureCacheFixture::TearDown();
    }

    /// A BC7 texture as the game describes it: 128 bits per 4 x 4 block.
    ImageInfo Bc7At(u64 offset, u32 width, u32 height) const {
        ImageInfo info =
            Describe(F::eBc7UnormBlock, width, height, At(offset), 1, TileMode::Thin1DThin, 128);
        info.props |= ImageInfo::Props::BlockCoded;
        info.UpdateSize();
        return info;
    }
    ImageInfo IconAt(u64 offset) const { return Bc7At(offset, 32, 32); }
    ImageInfo AtlasAt(u64 offset) const { return Bc7At(offset, 1024, 512); }

    /// Finds the image and brings it up to date, as a draw binding it would.
    SlotId Upload(const ImageInfo& info) {
        const SlotId id = Find(info);
        textures->UpdateImage(id);
        return id;
    }

    /// The 20 keyboard texts and identity pad names of the default bindings.
    void Configure() {
        const char* texts[20] = {"space", "q", "1", "r", "w a s d", "x", "z c", "v", "v x",
                                 "i k j l", "e", "lshift", "f", "t", "mouse", "lctrl+e", "g",
                                 "escape", "tab", "m"};
        const char* pads[20] = {"cross", "l1", "l2", "l3", "", "pad_down", "", "pad_up", "", "",
                                "circle", "r1", "r2", "r3", "", "square", "triangle", "options",
                                "back", ""};
        prompts->Configure(texts, 20);
        prompts->ConfigurePad(pads, 20);
    }

    Bytes GuestBytes(u64 offset, size_t size) const {
        return Bytes(Guest(offset), Guest(offset) + size);
    }
    /// The game's own blocks of a HUD area.
    Bytes Area(int area) const {
        Bytes out;
        for (const u32 at : QmPrompts::BlockOffsets(area)) {
            out.insert(out.end(), game.atlas.begin() + at, game.atlas.begin() + at + 16);
        }
        return out;
    }
    Bytes GuestArea(u64 offset, int area) const {
        Bytes out;
        for (const u32 at : QmPrompts::BlockOffsets(area)) {
            out.insert(out.end(), Guest(offset + at), Guest(offset + at) + 16);
        }
        return out;
    }

    /// The texture as a draw sampling it sees it, 32 x 32 RGBA.
    Bytes Sampled(SlotId id) {
        Image& image = ImageOf(id);
        VideoCore::ImageView& view = textures->FindTexture(id, Request(image.info), nullptr);
        const ImageInfo target_info = Describe(F::eR8G8B8A8Unorm, 32, 32, At(kTargetAt));
        const SlotId target_id = Find(target_info, BindingType::RenderTarget);
        VideoCore::ImageView& target =
            textures->FindRenderTarget(target_id, Request(target_info, BindingType::RenderTarget));
        runtime->Transit(ImageOf(id), vk::ImageLayout::eShaderReadOnlyOptimal,
                         vk::PipelineStageFlagBits2::eFragmentShader,
                         vk::AccessFlagBits2::eShaderSampledRead);
        runtime->Transit(ImageOf(target_id), vk::ImageLayout::eColorAttachmentOptimal,
                         vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                         vk::AccessFlagBits2::eColorAttachmentWrite);
        runtime->FlushBarriers();
        if (!pass) {
            pass = std::make_unique<TexelPass>(instance->GetDevice());
        }
        pass->Record(*scheduler, view.Handle(), target.Handle());
        Bytes read = ReadImage(ImageOf(target_id));
        read.resize(32 * 32 * 4);
        return read;
    }

    /// The decoded picture of an encoded icon (the game-art decoder).
    static Bytes Decoded(const Bytes& encoded) {
        const Bytes linear = QmGameArt::DeswizzleBlocks(encoded, 8, 8, 16);
        Bytes rgba(32 * 32 * 4);
        for (int by = 0; by < 8; ++by) {
            for (int bx = 0; bx < 8; ++bx) {
                const QmGameArt::Block block = QmGameArt::DecodeBc7Block(&linear[(by * 8 + bx) * 16]);
                for (int k = 0; k < 16; ++k) {
                    std::copy_n(&block[k * 4], 4,
                                &rgba[((by * 4 + k / 4) * 32 + bx * 4 + k % 4) * 4]);
                }
            }
        }
        return rgba;
    }

    static int MaxDifference(const Bytes& a, const Bytes& b) {
        int most = 0;
        for (size_t k = 0; k < std::min(a.size(), b.size()); ++k) {
            most = std::max(most, std::abs(int{a[k]} - int{b[k]}));
        }
        return most;
    }

    GameTextures game;
    std::unique_ptr<QmPrompts::Prompts> prompts;
    std::unique_ptr<TexelPass> pass;
    int saved_mode = 0;
};

TEST_F(Prompts, RecognisedOncePerAddressAndTheAtlasExaminedOnce) {
    // The atlas at an address first uploaded with other content: examined
    // then, and never again, whatever is uploaded there later.
    std::memset(Guest(kSecondAtlasAt), 0x40, 1024 * 512);
    Upload(AtlasAt(kSecondAtlasAt));
    std::memcpy(Guest(kSecondAtlasAt), game.atlas.data(), game.atlas.size());
    Upload(AtlasAt(kSecondAtlasAt));
    EXPECT_TRUE(prompts->Entries().empty());

    const SlotId icon = Upload(IconAt(kIconAt));
    Upload(AtlasAt(kAtlasAt));
    // Uploaded again (the game rewrote the same bytes): still one entry each.
    std::memcpy(Guest(kIconAt), game.cross.data(), game.cross.size());
    textures->UpdateImage(icon);
    Upload(IconAt(kOtherIconAt));
    const std::vector<QmPrompts::EntryView> entries = prompts->Entries();
    ASSERT_EQ(IconAt(kIconAt).mips_layout[0].size, 1024u);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].address, At(kIconAt));
    EXPECT_EQ(entries[0].icon, QmPromptIcons::kCancel);
    EXPECT_EQ(entries[0].area, -1);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(entries[1 + a].address, At(kAtlasAt));
        EXPECT_EQ(entries[1 + a].area, a);
        EXPECT_EQ(entries[1 + a].icon, -1);
        EXPECT_EQ(entries[1 + a].hash, game.tables.hud[a]);
    }
    EXPECT_EQ(entries[4].address, At(kOtherIconAt));
    EXPECT_TRUE(prompts->Dirty());
}

TEST_F(Prompts, TheXboxSetIsWrittenUploadedAndSampledThenTheGameBlocksReturn) {
    const SlotId icon = Upload(IconAt(kIconAt));
    Upload(AtlasAt(kAtlasAt));
    ASSERT_EQ(prompts->Entries().size(), 4u);
    const Bytes sampled_before = Sampled(icon);
    EXPECT_LE(MaxDifference(sampled_before, Decoded(game.cross)), 1);

    Configure();
    prompts->OnInput(QmPrompts::kXbox);
    prompts->Apply();
    EXPECT_EQ(prompts->Shown(), QmPrompts::kXbox);
    const Bytes xbox_a =
        QmPromptIcons::Encode(Pad(QmPromptIcons::kCancel, QmPromptIcons::kPadXbox));
    EXPECT_EQ(GuestBytes(kIconAt, 1024), xbox_a);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(GuestArea(kAtlasAt, a),
                  QmPromptIcons::RenderIconArea(Pad(QmPromptIcons::HudIcon[a], QmPromptIcons::kPadXbox),
                                                QmPromptIcons::HudAreas[a]))
            << a;
    }
    // The texture cache took the write: the image is uploaded again and a
    // draw sampling it shows the Xbox A, as the driver decodes BC7.
    EXPECT_TRUE(ImageOf(icon).flags & ImageFlagBits::CpuDirty);
    textures->UpdateImage(icon);
    const Bytes sampled = Sampled(icon);
    EXPECT_LE(MaxDifference(sampled, Decoded(xbox_a)), 1);
    const Picture drawn = Pad(QmPromptIcons::kCancel, QmPromptIcons::kPadXbox);
    long off = 0;
    for (size_t k = 0; k < sampled.size(); ++k) {
        off += std::abs(int{sampled[k]} - int{drawn[k]});
    }
    EXPECT_LT(static_cast<double>(off) / sampled.size(), 6.0) << "close to the drawn picture";
    EXPECT_GT(MaxDifference(sampled, sampled_before), 100);

    // Nothing changed: Apply does nothing.
    prompts->Apply();
    EXPECT_FALSE(ImageOf(icon).flags & ImageFlagBits::CpuDirty);

    // Back to the PlayStation pad: the game's own blocks, byte for byte.
    prompts->OnInput(QmPrompts::kPlayStation);
    prompts->Apply();
    EXPECT_EQ(GuestBytes(kIconAt, 1024), game.cross);
    EXPECT_EQ(GuestBytes(kAtlasAt, game.atlas.size()), game.atlas);
    textures->UpdateImage(icon);
    EXPECT_LE(MaxDifference(Sampled(icon), sampled_before), 0);
    EXPECT_EQ(prompts->Entries().size(), 4u);

    // The keyboard: the cap of "space".
    prompts->OnInput(QmPrompts::kKeyboard);
    prompts->Apply();
    EXPECT_EQ(GuestBytes(kIconAt, 1024), QmPromptIcons::Encode(QmPromptIcons::Draw({"space"})));
}

TEST_F(Prompts, ARearrangedButtonShowsTheGamesOwnPictureOfIt) {
    // The atlas's circle area holds the game's circle; with cross on the
    // pad's circle button, the cross area shows it under the PlayStation set.
    Upload(AtlasAt(kAtlasAt));
    Upload(IconAt(kIconAt));
    Configure();
    const char* pads[20] = {"circle", "", "", "", "", "", "", "", "", "",
                            "", "", "", "", "", "", "", "", "", ""};
    prompts->ConfigurePad(pads, 20);
    QmSettings::Get().button_prompts.store(1);
    prompts->Apply();
    EXPECT_EQ(GuestArea(kAtlasAt, 1), GuestArea(kAtlasAt, 0));
    EXPECT_EQ(GuestArea(kAtlasAt, 0), Area(0)) << "the circle area stays the game's";
    EXPECT_EQ(GuestArea(kAtlasAt, 2), Area(2));
    // KG_OK was never recognised: the cross texture shows the drawn circle.
    EXPECT_EQ(GuestBytes(kIconAt, 1024),
              QmPromptIcons::Encode(Pad(QmPromptIcons::kOk, QmPromptIcons::kPadPlayStation)));
    // Under the Xbox set the cross area shows the Xbox drawing of circle.
    QmSettings::Get().button_prompts.store(3);
    prompts->Apply();
    EXPECT_EQ(GuestArea(kAtlasAt, 1),
              QmPromptIcons::RenderIconArea(Pad(QmPromptIcons::kOk, QmPromptIcons::kPadXbox),
                                            QmPromptIcons::HudAreas[1]));
    EXPECT_EQ(GuestBytes(kIconAt, 1024),
              QmPromptIcons::Encode(Pad(QmPromptIcons::kOk, QmPromptIcons::kPadXbox)));
    EXPECT_EQ(prompts->Entries().size(), 4u);
}

TEST_F(Prompts, HostileChangesDropTheEntryAndWriteNothing) {
    Upload(IconAt(kIconAt));
    Upload(IconAt(kOtherIconAt));
    ASSERT_EQ(prompts->Entries().size(), 2u);
    Configure();
    // The game puts other content at the first texture; the second is unmapped.
    Bytes other(1024, 0x40);
    std::memcpy(Guest(kIconAt), other.data(), other.size());
    ASSERT_EQ(Runtime::Memory::direct_unmap(Guest(kOtherIconAt), MemoryTest::kPage), 0);
    prompts->OnInput(QmPrompts::kXbox);
    prompts->Apply();
    EXPECT_EQ(GuestBytes(kIconAt, 1024), other);
    EXPECT_TRUE(prompts->Entries().empty());
}

// The texture path again with the validation layer on: the cache's uploads
// of the written blocks and the sampling draw raise nothing.
TEST(PromptsValidation, TheTexturePathIsCleanUnderTheValidationLayer) {
    Vulkan::DeviceTest::ExpectCleanValidationRun("Prompts.*", 4, {{"QM_READBACKS", "2"}});
}

TEST(PromptState, ConfigureInputAndConnections) {
    QmPrompts::Prompts prompts{QmPrompts::Tables::Game()};
    std::vector<const char*> texts(21, "e");
    prompts.Configure(texts.data(), 19);
    prompts.Configure(texts.data(), 21);
    EXPECT_FALSE(prompts.Dirty()) << "19 or 21 texts are ignored";
    EXPECT_EQ(prompts.ConfiguredTexts()[0], "");
    prompts.Configure(texts.data(), 20);
    EXPECT_TRUE(prompts.Dirty());
    EXPECT_EQ(prompts.ConfiguredTexts()[0], "e");

    const int saved = QmSettings::Get().button_prompts.load();
    QmSettings::Get().button_prompts.store(0);
    prompts.Apply();  // automatic mode before any input: the keyboard set
    EXPECT_EQ(prompts.Shown(), QmPrompts::kKeyboard);
    EXPECT_FALSE(prompts.Dirty());

    const char* names[20] = {"cross", "l1", "l2", "l3", "", "pad_down", "", "pad_up", "", "",
                             "circle", "r1", "r2", "r3", "", "square", "triangle", "options",
                             "back", "pad_left"};
    prompts.ConfigurePad(names, 20);
    EXPECT_FALSE(prompts.Dirty()) << "identity names leave every source alone";
    names[0] = "circle";
    prompts.ConfigurePad(names, 20);
    EXPECT_TRUE(prompts.Dirty());
    prompts.Apply();
    prompts.ConfigurePad(names, 20);
    EXPECT_FALSE(prompts.Dirty()) << "the same names again";
    prompts.ConfigurePad(names, 19);
    EXPECT_FALSE(prompts.Dirty());

    // The first pad connected before any input selects its kind; a second
    // pad after input changes nothing.
    QmPrompts::Prompts fresh{QmPrompts::Tables::Game()};
    fresh.OnControllerConnected(QmPrompts::kSwitch);
    EXPECT_EQ(fresh.DeviceUsed(), QmPrompts::kSwitch);
    EXPECT_TRUE(fresh.Dirty());
    prompts.OnInput(QmPrompts::kXbox);
    EXPECT_TRUE(prompts.Dirty());
    prompts.Apply();
    prompts.OnControllerConnected(QmPrompts::kPlayStation);
    EXPECT_EQ(prompts.DeviceUsed(), QmPrompts::kXbox);
    EXPECT_FALSE(prompts.Dirty());
    prompts.OnInput(QmPrompts::kXbox);
    EXPECT_FALSE(prompts.Dirty()) << "the same device again";
    QmSettings::Get().button_prompts.store(saved);
}

} // namespace
} // namespace TextureCacheTest
