#pragma once

// The GPU's register file and the values in it: the 0xD000 registers as the
// command processor keeps them (`Regs`), the blocks of 32 registers that
// changed (`RegDirty`), a queue's compute program registers
// (`ComputeProgram`), the enumerations that the rasterizer and the pipelines
// translate to Vulkan, the blend and colour control words, and the register
// blocks of the colour and depth targets. Registers are named by their dword
// index, as the kernel's gfx_7_2_d.h numbers them.

#include <array>
#include <bit>

#include "common/types.h"
#include "video_core/amdgpu/pixel_format.h"

namespace AmdGpu {

/// DB_STENCIL_CONTROL / DB_STENCILREFMASK stencil operations (4-bit).
enum class StencilFunc : u32 {
    Keep = 0,
    Zero = 1,
    Ones = 2,
    ReplaceTest = 3,
    ReplaceOp = 4,
    AddClamp = 5,
    SubClamp = 6,
    Invert = 7,
    AddWrap = 8,
    SubWrap = 9,
    And = 10,
    Or = 11,
    Xor = 12,
    Nand = 13,
    Nor = 14,
    Xnor = 15,
};

/// Depth and stencil test functions (3-bit).
enum class CompareFunc : u32 {
    Never = 0,
    Less = 1,
    Equal = 2,
    LessEqual = 3,
    Greater = 4,
    NotEqual = 5,
    GreaterEqual = 6,
    Always = 7,
};

/// VGT_PRIMITIVE_TYPE (values 7, 8 and 14 to 16 are not primitive types).
enum class PrimitiveType : u32 {
    None = 0,
    PointList = 1,
    LineList = 2,
    LineStrip = 3,
    TriangleList = 4,
    TriangleFan = 5,
    TriangleStrip = 6,
    PatchPrimitive = 9,
    AdjLineList = 10,
    AdjLineStrip = 11,
    AdjTriangleList = 12,
    AdjTriangleStrip = 13,
    RectList = 17,
    LineLoop = 18,
    QuadList = 19,
    QuadStrip = 20,
    Polygon = 21,
};

/// PA_SU_SC_MODE_CNTL polygon modes (2-bit).
enum class PolygonMode : u32 {
    Point = 0,
    Line = 1,
    Fill = 2,
};

/// PA_SU_SC_MODE_CNTL cull modes.
enum class CullMode : u32 {
    None = 0,
    Front = 1,
    Back = 2,
    FrontAndBack = 3,
};

enum class FrontFace : u32 {
    CounterClockwise = 0,
    Clockwise = 1,
};

/// CB_BLENDi_CONTROL: the blend equation of one colour target.
struct BlendControl {
    enum class BlendFactor : u32 {
        Zero = 0,
        One = 1,
        SrcColor = 2,
        OneMinusSrcColor = 3,
        SrcAlpha = 4,
        OneMinusSrcAlpha = 5,
        DstAlpha = 6,
        OneMinusDstAlpha = 7,
        DstColor = 8,
        OneMinusDstColor = 9,
        SrcAlphaSaturate = 10,
        ConstantColor = 13,
        OneMinusConstantColor = 14,
        Src1Color = 15,
        OneMinusSrc1Color = 16,
        Src1Alpha = 17,
        OneMinusSrc1Alpha = 18,
        ConstantAlpha = 19,
        OneMinusConstantAlpha = 20,
    };

    enum class BlendFunc : u32 {
        Add = 0,             ///< destination plus source
        Subtract = 1,        ///< source minus destination
        Min = 2,
        Max = 3,
        ReverseSubtract = 4, ///< destination minus source
    };

    u32 raw = 0;

    BlendFactor ColorSrcFactor() const { return static_cast<BlendFactor>(raw & 0x1F); }
    BlendFunc ColorFunc() const { return static_cast<BlendFunc>((raw >> 5) & 0x7); }
    BlendFactor ColorDstFactor() const { return static_cast<BlendFactor>((raw >> 8) & 0x1F); }
    BlendFactor AlphaSrcFactor() const { return static_cast<BlendFactor>((raw >> 16) & 0x1F); }
    BlendFunc AlphaFunc() const { return static_cast<BlendFunc>((raw >> 21) & 0x7); }
    BlendFactor AlphaDstFactor() const { return static_cast<BlendFactor>((raw >> 24) & 0x1F); }
    bool SeparateAlphaBlend() const { return (raw >> 29) & 1; }
    bool Enable() const { return (raw >> 30) & 1; }
};
static_assert(sizeof(BlendControl) == 4);

/// CB_COLOR_CONTROL.
struct ColorControl {
    /// CB_COLOR_CONTROL.ROP3: a ternary raster-operation code over pattern P,
    /// source S and destination D. Bit (4P + 2S + D) of the code is the result
    /// for those inputs, so the code is the operation applied bitwise to the
    /// bytes P = 0xF0, S = 0xCC, D = 0xAA.
    enum class LogicOp : u32 {
        Clear = 0x00,
        Nor = 0x11,
        AndInverted = 0x22,
        CopyInverted = 0x33,
        AndReverse = 0x44,
        Invert = 0x55,
        PatternXor = 0x5A, ///< pattern xor destination
        Xor = 0x66,
        Nand = 0x77,
        And = 0x88,
        Equiv = 0x99,
        Noop = 0xAA,
        OrInverted = 0xBB,
        Copy = 0xCC,
        OrReverse = 0xDD,
        Or = 0xEE,
        Set = 0xFF,
    };

    u32 raw = 0;

    /// 0 switches colour output off.
    u32 Mode() const { return (raw >> 4) & 0x7; }
    LogicOp Rop3() const { return static_cast<LogicOp>((raw >> 16) & 0xFF); }
};
static_assert(sizeof(ColorControl) == 4);

/// One bit field of a 32-bit register: its first bit and its width.
struct RegisterField {
    u32 shift;
    u32 width;

    constexpr u32 Mask() const {
        return (width >= 32 ? ~0u : (1u << width) - 1u) << shift;
    }
    constexpr u32 Get(u32 value) const { return (value & Mask()) >> shift; }
    constexpr u32 Set(u32 value, u32 field) const {
        return (value & ~Mask()) | ((field << shift) & Mask());
    }
};

/// One colour target's block of 15 context registers (CB_COLORi_BASE at
/// 0xA318 + 15 × i and on).
struct ColorBuffer {
    u32 base_address = 0; ///< CB_COLORi_BASE, in 256-byte units
    u32 pitch = 0;        ///< CB_COLORi_PITCH
    u32 slice = 0;        ///< CB_COLORi_SLICE
    u32 view = 0;         ///< CB_COLORi_VIEW
    u32 info = 0;         ///< CB_COLORi_INFO
    u32 attrib = 0;       ///< CB_COLORi_ATTRIB
    u32 reserved0 = 0;
    u32 cmask_base = 0;   ///< CB_COLORi_CMASK
    u32 cmask_slice = 0;  ///< CB_COLORi_CMASK_SLICE
    u32 fmask_base = 0;   ///< CB_COLORi_FMASK
    u32 fmask_slice = 0;  ///< CB_COLORi_FMASK_SLICE
    u32 clear_word0 = 0;  ///< CB_COLORi_CLEAR_WORD0
    u32 clear_word1 = 0;  ///< CB_COLORi_CLEAR_WORD1
    u32 reserved1 = 0;
    u32 reserved2 = 0;

    /// The fields read, by register.
    struct Fields {
        static constexpr RegisterField PitchTileMax{0, 11};  ///< CB_COLORi_PITCH
        static constexpr RegisterField SliceTileMax{0, 22};  ///< CB_COLORi_SLICE
        static constexpr RegisterField SliceStart{0, 11};    ///< CB_COLORi_VIEW
        static constexpr RegisterField SliceMax{13, 11};     ///< CB_COLORi_VIEW
        static constexpr RegisterField Format{2, 5};         ///< CB_COLORi_INFO, and on
        static constexpr RegisterField LinearGeneral{7, 1};
        static constexpr RegisterField NumberType{8, 3};
        static constexpr RegisterField CompSwap{11, 2};
        static constexpr RegisterField FastClear{13, 1};
        static constexpr RegisterField Compression{14, 1};
        static constexpr RegisterField BlendBypass{16, 1};
        /// The console's alternative (Neo) tiling; the kernel's header has no such bit.
        static constexpr RegisterField AltTileMode{31, 1};
        static constexpr RegisterField TileModeIndex{0, 5};  ///< CB_COLORi_ATTRIB, and on
        static constexpr RegisterField NumFragments{15, 2};
    };

    /// CB_COLORi_INFO.FORMAT (bits 2-6).
    DataFormat GetDataFmt() const { return static_cast<DataFormat>(Fields::Format.Get(info)); }
    /// CB_COLORi_INFO.NUMBER_TYPE (bits 8-10) as the register holds it.
    u32 NumberType() const { return Fields::NumberType.Get(info); }
    /// The number format of NUMBER_TYPE: type 6 is sRGB, the others keep
    /// their value.
    NumberFormat GetNumberFmt() const {
        const u32 type = NumberType();
        return type == 6 ? NumberFormat::Srgb : static_cast<NumberFormat>(type);
    }
    /// CB_COLORi_INFO.COMP_SWAP (bits 11-12).
    u32 CompSwap() const { return Fields::CompSwap.Get(info); }
    /// CB_COLORi_INFO.BLEND_BYPASS (bit 16).
    bool BlendBypass() const { return Fields::BlendBypass.Get(info) != 0; }
    bool IsLinearGeneral() const { return Fields::LinearGeneral.Get(info) != 0; }
    bool FastClearEnabled() const { return Fields::FastClear.Get(info) != 0; }
    bool CompressionEnabled() const { return Fields::Compression.Get(info) != 0; }
    bool AltTileMode() const { return Fields::AltTileMode.Get(info) != 0; }
    u32 TileModeIndex() const { return Fields::TileModeIndex.Get(attrib); }
    /// log2 of the samples per pixel.
    u32 NumFragmentsLog2() const { return Fields::NumFragments.Get(attrib); }
    u32 PitchTileMax() const { return Fields::PitchTileMax.Get(pitch); }
    u32 SliceTileMax() const { return Fields::SliceTileMax.Get(slice); }
    u32 SliceStart() const { return Fields::SliceStart.Get(view); }
    u32 SliceMax() const { return Fields::SliceMax.Get(view); }
    u64 BaseAddress() const { return u64{base_address} << 8; }
    u64 CmaskAddress() const { return u64{cmask_base} << 8; }
    u64 FmaskAddress() const { return u64{fmask_base} << 8; }

    /// The target's component mapping: the swap mode's row of the standard
    /// swizzles for the format's component count, adjusted for formats stored
    /// in another order. A format without components selects nothing.
    CompMapping Swizzle() const;
};
static_assert(sizeof(ColorBuffer) == 15 * 4);

/// The depth target's block of nine context registers, DB_DEPTH_INFO
/// (0xA00F) to DB_DEPTH_SLICE (0xA017).
struct DepthBuffer {
    /// DB_Z_INFO.FORMAT.
    enum class ZFormat : u32 {
        Invalid = 0,
        Z16 = 1,
        Z24 = 2,
        Z32Float = 3,
    };
    /// DB_STENCIL_INFO.FORMAT.
    enum class StencilFormat : u32 {
        Invalid = 0,
        Stencil8 = 1,
    };

    u32 depth_info = 0;          ///< DB_DEPTH_INFO
    u32 z_info = 0;              ///< DB_Z_INFO
    u32 stencil_info = 0;        ///< DB_STENCIL_INFO
    u32 z_read_base = 0;         ///< DB_Z_READ_BASE, in 256-byte units
    u32 stencil_read_base = 0;   ///< DB_STENCIL_READ_BASE
    u32 z_write_base = 0;        ///< DB_Z_WRITE_BASE
    u32 stencil_write_base = 0;  ///< DB_STENCIL_WRITE_BASE
    u32 depth_size = 0;          ///< DB_DEPTH_SIZE
    u32 depth_slice = 0;         ///< DB_DEPTH_SLICE

    struct Fields {
        static constexpr RegisterField ZFormat{0, 2};             ///< DB_Z_INFO, and on
        static constexpr RegisterField NumSamples{2, 2};
        static constexpr RegisterField TileModeIndex{20, 3};
        static constexpr RegisterField TileSurfaceEnable{29, 1};
        static constexpr RegisterField StencilFormat{0, 1};       ///< DB_STENCIL_INFO
        static constexpr RegisterField PitchTileMax{0, 11};       ///< DB_DEPTH_SIZE, and on
        static constexpr RegisterField HeightTileMax{11, 11};
        static constexpr RegisterField SliceTileMax{0, 22};       ///< DB_DEPTH_SLICE
    };

    ZFormat GetZFormat() const { return static_cast<ZFormat>(Fields::ZFormat.Get(z_info)); }
    StencilFormat GetStencilFormat() const {
        return static_cast<StencilFormat>(Fields::StencilFormat.Get(stencil_info));
    }
    /// log2 of the samples per pixel.
    u32 NumSamplesLog2() const { return Fields::NumSamples.Get(z_info); }
    u32 TileModeIndex() const { return Fields::TileModeIndex.Get(z_info); }
    bool TileSurfaceEnabled() const { return Fields::TileSurfaceEnable.Get(z_info) != 0; }
    u32 PitchTileMax() const { return Fields::PitchTileMax.Get(depth_size); }
    u32 HeightTileMax() const { return Fields::HeightTileMax.Get(depth_size); }
    u32 SliceTileMax() const { return Fields::SliceTileMax.Get(depth_slice); }
    u64 ZReadAddress() const { return u64{z_read_base} << 8; }
    u64 ZWriteAddress() const { return u64{z_write_base} << 8; }
    u64 StencilReadAddress() const { return u64{stencil_read_base} << 8; }
    u64 StencilWriteAddress() const { return u64{stencil_write_base} << 8; }

    /// Bytes of one depth slice: (SLICE_TILE_MAX + 1) × 64 texels of 4 bytes
    /// (Z32Float) or 2, times the samples, in 32-bit arithmetic. An invalid Z
    /// format is a fatal assertion.
    u32 GetDepthSliceSize() const;
};
static_assert(sizeof(DepthBuffer) == 9 * 4);

/// DB_DEPTH_VIEW (0xA002): the layers a depth target covers.
struct DepthView {
    u32 raw = 0;

    struct Fields {
        static constexpr RegisterField SliceStart{0, 11};
        static constexpr RegisterField SliceMax{13, 11};
        static constexpr RegisterField ZReadOnly{24, 1};
        static constexpr RegisterField StencilReadOnly{25, 1};
    };
    u32 SliceStart() const { return Fields::SliceStart.Get(raw); }
    u32 SliceMax() const { return Fields::SliceMax.Get(raw); }
};
static_assert(sizeof(DepthView) == 4);

/// DB_DEPTH_CONTROL (0xA200).
struct DepthControl {
    u32 raw = 0;

    struct Fields {
        static constexpr RegisterField StencilEnable{0, 1};
        static constexpr RegisterField DepthEnable{1, 1};
        static constexpr RegisterField DepthWriteEnable{2, 1};
        static constexpr RegisterField DepthBoundsEnable{3, 1};
        static constexpr RegisterField DepthFunc{4, 3};
    };
    bool StencilEnabled() const { return Fields::StencilEnable.Get(raw) != 0; }
    bool DepthEnabled() const { return Fields::DepthEnable.Get(raw) != 0; }
    bool DepthWriteEnabled() const { return Fields::DepthWriteEnable.Get(raw) != 0; }
};
static_assert(sizeof(DepthControl) == 4);

/// The size of a colour or depth target as the draw gives it: width in the
/// low 16 bits, height in the high 16 bits; 0 when the registers give it.
struct CbDbExtent {
    u32 raw = 0;

    u32 Width() const { return raw & 0xFFFF; }
    u32 Height() const { return raw >> 16; }
    bool Valid() const { return raw != 0; }
};
static_assert(sizeof(CbDbExtent) == 4);

/// TA_BC_BASE_ADDR and TA_BC_BASE_ADDR_HI (0xA020, 0xA021): the guest address
/// of the border-colour table in 256-byte units. An entry of the table is four
/// 32-bit floats, red first.
struct BorderColorBuffer {
    u32 base_addr = 0;
    u32 base_addr_hi = 0;  ///< bits 0-7

    static constexpr u32 EntryBytes = 16;
    /// The table's address, within 48 bits.
    u64 Address() const {
        return ((u64{base_addr_hi & 0xFF} << 32 | base_addr) << 8) & ((u64{1} << 48) - 1);
    }
};
static_assert(sizeof(BorderColorBuffer) == 8);

/// Dword indices of the registers named outside the SET packets.
namespace Reg {
inline constexpr u32 DbDepthView = 0xA002;      ///< DB_DEPTH_VIEW
inline constexpr u32 DbDepthInfo = 0xA00F;      ///< DB_DEPTH_INFO, the depth target's block
inline constexpr u32 TaBcBaseAddr = 0xA020;     ///< TA_BC_BASE_ADDR and _HI
inline constexpr u32 CbBlend0Control = 0xA1E0;  ///< CB_BLEND0_CONTROL to CB_BLEND7_CONTROL
inline constexpr u32 VgtDmaBaseHi = 0xA1F9;     ///< index buffer base, high bits
inline constexpr u32 VgtDmaBase = 0xA1FA;       ///< index buffer base, low 32 bits
inline constexpr u32 VgtDrawInitiator = 0xA1FC;
inline constexpr u32 DbDepthControl = 0xA200;
inline constexpr u32 CbColorControl = 0xA202;
inline constexpr u32 VgtDmaMaxSize = 0xA29E;    ///< maximum index count of the index buffer
inline constexpr u32 VgtDmaIndexType = 0xA29F;
inline constexpr u32 CbColor0Base = 0xA318;     ///< colour target i's block at + 15 * i
inline constexpr u32 CbColorStride = 15;
inline constexpr u32 CpStrmoutCntl = 0xC03F;    ///< bit 0: the streamout flush event came
inline constexpr u32 VgtNumIndices = 0xC24C;
inline constexpr u32 VgtNumInstances = 0xC24D;
/// COMPUTE_DISPATCH_INITIATOR: the first of the 80 compute program
/// registers, which a queue keeps in its `ComputeProgram`, not in the file.
inline constexpr u32 ComputeDispatchInitiator = 0x2E00;
} // namespace Reg

/// The 80 compute program registers of one queue, SH offsets 0x200 to 0x24F
/// (COMPUTE_DISPATCH_INITIATOR on).
struct ComputeProgram {
    static constexpr u32 NumRegs = 80;
    static constexpr u32 ShOffset = 0x200;

    std::array<u32, NumRegs> regs{};

    u32 DispatchInitiator() const { return regs[0]; }
    /// Bit 0 of the initiator: the dispatch runs the compute shader.
    bool ComputeShaderEnabled() const { return (regs[0] & 1) != 0; }
    u32 DimX() const { return regs[1]; }
    u32 DimY() const { return regs[2]; }
    u32 DimZ() const { return regs[3]; }
};
static_assert(sizeof(ComputeProgram) == 80 * 4);

/// The register file: 0xD000 32-bit registers by dword index. It starts all
/// zero; `SetDefaults` gives the state after CLEAR_STATE.
struct Regs {
    static constexpr u32 NumRegs = 0xD000;

    std::array<u32, NumRegs> reg_array{};

    u32& operator[](u32 index) { return reg_array[index]; }
    u32 operator[](u32 index) const { return reg_array[index]; }

    /// Every register 0, then the defaults of CLEAR_STATE.
    void SetDefaults();

    /// Colour target i's block (0 to 7).
    ColorBuffer ColorTarget(u32 i) const {
        return Block<ColorBuffer>(Reg::CbColor0Base + Reg::CbColorStride * i);
    }
    DepthBuffer DepthTarget() const { return Block<DepthBuffer>(Reg::DbDepthInfo); }
    DepthView GetDepthView() const { return Block<DepthView>(Reg::DbDepthView); }
    DepthControl GetDepthControl() const { return Block<DepthControl>(Reg::DbDepthControl); }
    ColorControl GetColorControl() const { return Block<ColorControl>(Reg::CbColorControl); }
    /// Colour target i's blend equation (0 to 7).
    BlendControl Blend(u32 i) const { return Block<BlendControl>(Reg::CbBlend0Control + i); }
    BorderColorBuffer BorderColors() const { return Block<BorderColorBuffer>(Reg::TaBcBaseAddr); }

    /// The registers from index on as a T (a block of whole registers).
    template <typename T>
    T Block(u32 index) const {
        static_assert(sizeof(T) % 4 == 0);
        std::array<u32, sizeof(T) / 4> words;
        for (u32 i = 0; i < words.size(); ++i) {
            words[i] = reg_array[index + i];
        }
        return std::bit_cast<T>(words);
    }
};
static_assert(sizeof(Regs) == 0x34000);

/// The 85 defaults of context registers 0xA080 to 0xA0D4.
extern const std::array<u32, 85> REG_ARRAY_DEFAULT;

/// Which blocks of 32 registers changed (bit b: registers 32b to 32b + 31),
/// and whether everything did. The rasterizer reads and clears it.
struct RegDirty {
    static constexpr u32 NumBlocks = Regs::NumRegs / 32;  // 1664

    std::array<u64, NumBlocks / 64> bits{};
    bool all = false;

    void Set(u32 block) { bits[block / 64] |= u64{1} << (block % 64); }
    bool Test(u32 block) const { return (bits[block / 64] >> (block % 64)) & 1; }
    /// Blocks first to last, both included.
    void SetRange(u32 first, u32 last) {
        for (u32 b = first; b <= last; ++b) {
            Set(b);
        }
    }
    void Clear() {
        bits.fill(0);
        all = false;
    }
    bool Any() const {
        for (const u64 word : bits) {
            if (word != 0) {
                return true;
            }
        }
        return all;
    }
};
static_assert(RegDirty::NumBlocks == 1664);

} // namespace AmdGpu
