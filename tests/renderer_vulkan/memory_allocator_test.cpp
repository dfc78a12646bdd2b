// The memory allocator over fake memory tables: the type choice as a table of
// cases, and the allocator itself on a fake device whose entry points record
// what it asks of the driver and fail where a test tells them to.

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "renderer_vulkan/memory_test_support.h"
#include "video_core/renderer_vulkan/device/vk_memory_allocator.h"

namespace Vulkan {
namespace {
namespace memory_allocator_test {

// Tests GPU memory allocation without a driver, in two layers. The first builds made-up tables of
// heaps and types and compares the ordered candidates that ChooseMemoryTypes returns. The second
// hands MemoryAllocator::Create two lookup functions that return the fake entry points below, so
// its driver calls land in a FakeDevice reached through the global `fake`. Tests change that
// device's fields to steer its answers, then check both what the allocator reports and what the
// device recorded. The fixture sets the global before a test; afterwards it destroys the allocator
// first, then checks that no memory or resource remains.
constexpr VkDeviceSize MiB = 1ull << 20;
constexpr VkDeviceSize GiB = 1ull << 30;
constexpr VkMemoryPropertyFlags DL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr VkMemoryPropertyFlags HV = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
constexpr VkMemoryPropertyFlags HC = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
constexpr VkMemoryPropertyFlags CACHED = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;

// A row's position in its table becomes the memory type index. The expected lists, the type bit
// masks and failing_types all use that number, so inserting a row in the middle shifts every one
// of them.
struct TypeRow {
    VkMemoryPropertyFlags flags;
    uint32_t heap;
};

// Each heap is a size and whether it is device-local. The Vulkan structure has fixed arrays, so a
// table may hold at most VK_MAX_MEMORY_HEAPS heaps and VK_MAX_MEMORY_TYPES types; entries past the
// two counts stay zero.
VkPhysicalDeviceMemoryProperties Table(std::vector<std::pair<VkDeviceSize, bool>> heaps,
                                       std::vector<TypeRow> types) {
    VkPhysicalDeviceMemoryProperties memory{};
    memory.memoryHeapCount = static_cast<uint32_t>(heaps.size());
    for (size_t i = 0; i < heaps.size(); ++i) {
        const VkMemoryHeapFlags flags = heaps[i].second ? VK_MEMORY_HEAP_DEVICE_LOCAL_BIT : 0;
        memory.memoryHeaps[i] = {heaps[i].first, flags};
    }
    memory.memoryTypeCount = static_cast<uint32_t>(types.size());
    for (size_t i = 0; i < types.size(); ++i) {
        memory.memoryTypes[i] = {types[i].flags, types[i].heap};
    }
    return memory;
}

/// A discrete GPU: its large device-local heap, system memory, and a small
/// device-local heap that the host can write (256 MiB), plus a non-coherent
/// cached type and a protected type.
VkPhysicalDeviceMemoryProperties Discrete() {
    // By position, type 0 is plain device-local, 1 host-coherent, 2 coherent and cached, 3
    // device-local and host-visible on the small heap 2, 4 cached but not coherent, and 5
    // protected. FakeDevice starts with this table, so the allocator tests below rely on the same
    // numbers.
    return Table({{8 * GiB, true}, {16 * GiB, false}, {256 * MiB, true}},
                 {{DL, 0},
                  {HV | HC, 1},
                  {HV | HC | CACHED, 1},
                  {DL | HV | HC, 2},
                  {HV | CACHED, 1},
                  {DL | VK_MEMORY_PROPERTY_PROTECTED_BIT, 0}});
}

/// An integrated GPU: one shared device-local heap.
VkPhysicalDeviceMemoryProperties Integrated() {
    // With a single heap, candidates can differ by their flags alone and not by the heap they lie
    // on.
    return Table({{16 * GiB, true}}, {{DL, 0}, {DL | HV | HC, 0}, {DL | HV | HC | CACHED, 0}});
}

/// lavapipe: one 2 GiB heap with one type that is everything at once.
VkPhysicalDeviceMemoryProperties Lavapipe() {
    return Table({{2 * GiB, true}}, {{DL | HV | HC | CACHED, 0}});
}

// The requests of the buffer kinds and the image preferences of the caches.
using namespace AllocationFlag;
// The third value holds required flags and the fourth preferred ones. HC stands fourth in the
// three mapped requests, so it ranks types without excluding any: discrete_upload still lists the
// non-coherent type 4, at the end.
const AllocationCreateInfo DEVICE_LOCAL{0, MemoryUsage::AutoPreferDevice};
const AllocationCreateInfo UPLOAD{HostSequentialWrite | Mapped, MemoryUsage::AutoPreferHost, 0, HC};
const AllocationCreateInfo READ_BACK{HostRandomAccess | Mapped, MemoryUsage::AutoPreferHost, 0, HC};
const AllocationCreateInfo STREAM{HostSequentialWrite | Mapped, MemoryUsage::AutoPreferDevice, 0, HC};
// No host access is requested here, so types the host cannot see stay in the list:
// discrete_image_prefer_host gives 1, 2, 4 from system memory first, then the device-local 0 and
// 3.
const AllocationCreateInfo IMAGE_PREFER_HOST{WithinBudget, MemoryUsage::AutoPreferHost};

// Copies only the first `count` entries of the returned order, so whatever lies behind them in the
// array cannot affect a comparison. The default mask of all ones lets a resource live in any type.
std::vector<int> Order(const VkPhysicalDeviceMemoryProperties& memory,
                       const AllocationCreateInfo& request, uint32_t bits = ~0u) {
    const MemoryTypeOrder order = ChooseMemoryTypes(memory, bits, request);
    return {order.types.begin(), order.types.begin() + order.count};
}

struct ChoiceCase {
    const char* name;
    // A function rather than a finished table, so that each case builds its own copy when it runs.
    VkPhysicalDeviceMemoryProperties (*table)();
    AllocationCreateInfo request;
    std::vector<int> expected;
};

// Adds nothing to the base class; it exists to give the parameterised cases a fixture that carries
// a ChoiceCase.
class MemoryTypeChoice : public ::testing::TestWithParam<ChoiceCase> {};

// Compares the whole list, so an extra candidate at the end fails as surely as a wrong first
// choice. The order matters because the allocator falls back along it when a type cannot serve a
// request.
TEST_P(MemoryTypeChoice, CandidatesInOrder) {
    EXPECT_EQ(Order(GetParam().table(), GetParam().request), GetParam().expected);
}

// The lambda turns each case's name into part of the test name. GoogleTest therefore needs these
// names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tables, MemoryTypeChoice,
    ::testing::Values(
        // Device-local memory that the host never touches stays off the
        // small host-visible heap while the large one has room.
        ChoiceCase{"discrete_device_local", Discrete, DEVICE_LOCAL, {0, 3, 1, 2, 4}},
        ChoiceCase{"discrete_upload", Discrete, UPLOAD, {1, 2, 3, 4}},
        ChoiceCase{"discrete_read_back", Discrete, READ_BACK, {2, 1, 4, 3}},
        // The stream ring goes to the device-local memory the host can write.
        ChoiceCase{"discrete_stream", Discrete, STREAM, {3, 1, 2, 4}},
        ChoiceCase{"discrete_image_prefer_host", Discrete, IMAGE_PREFER_HOST, {1, 2, 4, 0, 3}},
        ChoiceCase{"integrated_device_local", Integrated, DEVICE_LOCAL, {0, 1, 2}},
        ChoiceCase{"integrated_upload", Integrated, UPLOAD, {1, 2}},
        ChoiceCase{"integrated_read_back", Integrated, READ_BACK, {2, 1}},
        ChoiceCase{"integrated_stream", Integrated, STREAM, {1, 2}},
        ChoiceCase{"integrated_image_prefer_host", Integrated, IMAGE_PREFER_HOST, {0, 1, 2}},
        ChoiceCase{"lavapipe_device_local", Lavapipe, DEVICE_LOCAL, {0}},
        ChoiceCase{"lavapipe_upload", Lavapipe, UPLOAD, {0}},
        ChoiceCase{"lavapipe_read_back", Lavapipe, READ_BACK, {0}},
        ChoiceCase{"lavapipe_stream", Lavapipe, STREAM, {0}}),
    [](const auto& info) { return info.param.name; });

// Bit n of the mask stands for type n: 0b10010 allows types 1 and 4, and 0b1 allows only type 0,
// which the host cannot map.
TEST(MemoryTypeChoice, ResourceBitsRequiredFlagsAndSpecialTypes) {
    // The resource's allowed types limit the list.
    EXPECT_EQ(Order(Discrete(), DEVICE_LOCAL, 0b10010), (std::vector<int>{1, 4}));
    // A host access on a type set without host-visible memory has no candidate.
    EXPECT_TRUE(Order(Discrete(), UPLOAD, 0b1).empty());
    // Required flags are met by every candidate.
    const AllocationCreateInfo cached{0, MemoryUsage::Unknown, CACHED};
    // Only types 2 and 4 of the discrete table have the cached flag. With no usage preference,
    // both qualify although type 4 is not coherent.
    EXPECT_EQ(Order(Discrete(), cached), (std::vector<int>{2, 4}));
    // A protected type serves only a request that requires protection.
    const AllocationCreateInfo protected_memory{0, MemoryUsage::AutoPreferDevice,
                                                VK_MEMORY_PROPERTY_PROTECTED_BIT};
    // Type 5 is the one protected type, and it is absent from every list in the table above, even
    // those that prefer device-local memory.
    EXPECT_EQ(Order(Discrete(), protected_memory), (std::vector<int>{5}));
}

// ---- The allocator on a fake device ---------------------------------------------------------

struct Memory {
    // Size and type are copied from the allocation request. Bind later checks resources against
    // the size, and MapMemory looks up the type's flags to see whether mapping is allowed.
    VkDeviceSize size = 0;
    uint32_t type = 0;
    bool device_address = false;
    // Both dedicated handles stay null unless the request chained a dedicated-allocation
    // structure. That is how tests tell memory made for one resource from a shared block.
    VkBuffer dedicated_buffer = VK_NULL_HANDLE;
    VkImage dedicated_image = VK_NULL_HANDLE;
    std::vector<uint8_t> bytes;  ///< made when mapped
    bool mapped = false;
};

// What the fake remembers of a buffer or image between its creation, the query of its requirements
// and its binding. The defaults describe a buffer, so CreateBuffer fills in only the size.
struct Resource {
    VkDeviceSize size = 0;
    VkImageTiling tiling = VK_IMAGE_TILING_OPTIMAL;
    bool is_image = false;
    VkDeviceMemory bound = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
};

/// The device the fake entry points answer for; one per test.
struct FakeDevice {
    // The entry points read these settings at the moment of each call, so a change in mid-test
    // affects the next call. A value the allocator may read just once at creation, such as the
    // granularity, has to be set before Make.
    VkPhysicalDeviceMemoryProperties memory = Discrete();
    VkDeviceSize atom_size = 64;
    VkDeviceSize granularity = 1;
    VkDeviceSize alignment = 256;
    bool requires_dedicated = false;
    // Type indices for which vkAllocateMemory reports out of device memory. Memory already
    // allocated from such a type stays usable, so a request can still succeed from an existing
    // block.
    std::set<uint32_t> failing_types;
    std::array<VkDeviceSize, VK_MAX_MEMORY_HEAPS> driver_budget{};
    std::array<VkDeviceSize, VK_MAX_MEMORY_HEAPS> driver_usage{};

    // One counter numbers memory, buffers and images alike. A buffer and an image therefore never
    // share a key in `resources`, no handle is null, and none equals the small instance and device
    // values below.
    uint64_t next_handle = 0x1000;
    std::map<VkDeviceMemory, Memory> memories;
    std::map<uint64_t, Resource> resources;
    std::vector<VkMappedMemoryRange> flushed;
    std::vector<VkMappedMemoryRange> invalidated;
    // Counts attempts, including those that fail, so an unchanged count means the driver was not
    // asked at all.
    int allocate_calls = 0;
    int memory_property_queries = 0;

    template <typename Handle>
    Handle NewHandle() {
        return reinterpret_cast<Handle>(next_handle++);
    }
};

// Vulkan entry points are plain functions without a user pointer, so this global is their only way
// to the current test's device. It is valid from SetUp to the end of TearDown, and calling an
// entry point outside that span would dereference null.
FakeDevice* fake = nullptr;
// Made-up values that are never dereferenced. The two lookup functions compare the instance and
// device they receive with these, which catches a handle passed to the wrong one.
const VkInstance INSTANCE = reinterpret_cast<VkInstance>(0x10);
const VkPhysicalDevice PHYSICAL = reinterpret_cast<VkPhysicalDevice>(0x20);
const VkDevice DEVICE = reinterpret_cast<VkDevice>(0x30);

// Walks a pNext chain and returns the first structure of the given type, or null. This works
// because every chained Vulkan structure begins with sType and pNext, as VkBaseInStructure does.
// The caller must pair T with the matching type value, since the cast checks nothing.
template <typename T>
const T* Find(const void* next, VkStructureType type) {
    for (auto* s = static_cast<const VkBaseInStructure*>(next); s != nullptr; s = s->pNext) {
        if (s->sType == type) {
            return reinterpret_cast<const T*>(s);
        }
    }
    return nullptr;
}

// Clears the structure first, so every limit other than the two set here reads as zero.
VKAPI_ATTR void VKAPI_CALL GetProperties(VkPhysicalDevice, VkPhysicalDeviceProperties* out) {
    *out = {};
    out->limits.nonCoherentAtomSize = fake->atom_size;
    out->limits.bufferImageGranularity = fake->granularity;
}

VKAPI_ATTR void VKAPI_CALL GetMemoryProperties(VkPhysicalDevice,
                                               VkPhysicalDeviceMemoryProperties* out) {
    *out = fake->memory;
}

VKAPI_ATTR void VKAPI_CALL GetMemoryProperties2(VkPhysicalDevice,
                                                VkPhysicalDeviceMemoryProperties2* out) {
    // Lets a test see when the allocator asks for fresh budget figures rather than reusing earlier
    // ones.
    ++fake->memory_property_queries;
    out->memoryProperties = fake->memory;
    // Budget figures go out only when the caller chained the budget structure. The chain has to be
    // walked without overwriting pNext, as it belongs to the caller.
    for (auto* s = static_cast<VkBaseOutStructure*>(out->pNext); s != nullptr; s = s->pNext) {
        if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT) {
            auto* budget = reinterpret_cast<VkPhysicalDeviceMemoryBudgetPropertiesEXT*>(s);
            std::copy(fake->driver_budget.begin(), fake->driver_budget.end(), budget->heapBudget);
            std::copy(fake->driver_usage.begin(), fake->driver_usage.end(), budget->heapUsage);
        }
    }
}

VKAPI_ATTR VkResult VKAPI_CALL AllocateMemory(VkDevice, const VkMemoryAllocateInfo* info,
                                              const VkAllocationCallbacks*, VkDeviceMemory* out) {
    // Counted before the failure check, so a refused type still counts as a request to the driver.
    ++fake->allocate_calls;
    if (fake->failing_types.contains(info->memoryTypeIndex)) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    // No storage is taken here: `bytes` stays empty until the memory is mapped. A test can thus
    // allocate 12 GiB at no cost, as long as it is not mapped. The size is not checked against the
    // heap either, so respecting heap sizes is left to the allocator.
    Memory memory;
    memory.size = info->allocationSize;
    memory.type = info->memoryTypeIndex;
    if (const auto* flags = Find<VkMemoryAllocateFlagsInfo>(
            info->pNext, VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO)) {
        memory.device_address = (flags->flags & VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT) != 0;
    }
    if (const auto* dedicated = Find<VkMemoryDedicatedAllocateInfo>(
            info->pNext, VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO)) {
        memory.dedicated_buffer = dedicated->buffer;
        memory.dedicated_image = dedicated->image;
    }
    *out = fake->NewHandle<VkDeviceMemory>();
    fake->memories.emplace(*out, std::move(memory));
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL FreeMemory(VkDevice, VkDeviceMemory memory,
                                      const VkAllocationCallbacks*) {
    // erase returns 1 only for a live handle, so freeing memory twice, or freeing an unknown
    // handle, fails the test.
    EXPECT_EQ(fake->memories.erase(memory), 1u);
}

VKAPI_ATTR VkResult VKAPI_CALL MapMemory(VkDevice, VkDeviceMemory memory, VkDeviceSize offset,
                                         VkDeviceSize, VkMemoryMapFlags, void** out) {
    // An unknown handle makes at() throw, which GoogleTest reports as a failure.
    Memory& m = fake->memories.at(memory);
    EXPECT_TRUE(fake->memory.memoryTypes[m.type].propertyFlags & HV);
    // Vulkan forbids mapping a memory object that is already mapped. Allocations that share a
    // block must therefore share one mapping, and this check catches a second one.
    EXPECT_FALSE(m.mapped) << "mapped twice";
    m.mapped = true;
    // The storage covers the whole memory object whatever range was asked for, so pointers to any
    // offset stay inside it. Unmapping keeps the bytes, and mapping again leaves the size
    // unchanged.
    m.bytes.resize(m.size);
    *out = m.bytes.data() + offset;
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL UnmapMemory(VkDevice, VkDeviceMemory memory) {
    fake->memories.at(memory).mapped = false;
}

VKAPI_ATTR VkResult VKAPI_CALL FlushRanges(VkDevice, uint32_t count,
                                           const VkMappedMemoryRange* ranges) {
    // Only records the ranges; no data moves. Tests compare the offsets and sizes, which count
    // from the start of the memory object and not of the allocation.
    fake->flushed.insert(fake->flushed.end(), ranges, ranges + count);
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL InvalidateRanges(VkDevice, uint32_t count,
                                                const VkMappedMemoryRange* ranges) {
    fake->invalidated.insert(fake->invalidated.end(), ranges, ranges + count);
    return VK_SUCCESS;
}

// Shared by buffers and images. Checks that the offset is aligned and that the resource fits in
// the memory, then records the place. A failed check marks the test as failed but still binds, so
// the test goes on to its own comparisons.
VkResult Bind(uint64_t resource, VkDeviceMemory memory, VkDeviceSize offset) {
    Resource& r = fake->resources.at(resource);
    const Memory& m = fake->memories.at(memory);
    EXPECT_EQ(offset % fake->alignment, 0u);
    EXPECT_LE(offset + r.size, m.size);
    r.bound = memory;
    r.offset = offset;
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL BindBuffer(VkDevice, VkBuffer buffer, VkDeviceMemory memory,
                                          VkDeviceSize offset) {
    return Bind(reinterpret_cast<uint64_t>(buffer), memory, offset);
}

VKAPI_ATTR VkResult VKAPI_CALL BindImage(VkDevice, VkImage image, VkDeviceMemory memory,
                                         VkDeviceSize offset) {
    return Bind(reinterpret_cast<uint64_t>(image), memory, offset);
}

void Requirements(uint64_t resource, VkMemoryRequirements2* out) {
    const Resource& r = fake->resources.at(resource);
    // Rounds the size up to the alignment, as 100 bytes at alignment 16 become (100 + 15) / 16 *
    // 16 = 112 and 1000 at 256 become 1024. The offsets expected in the tests follow from these
    // sizes. The all-ones mask leaves any limit on types to the request.
    out->memoryRequirements = {(r.size + fake->alignment - 1) / fake->alignment * fake->alignment,
                               fake->alignment, ~0u};
    for (auto* s = static_cast<VkBaseOutStructure*>(out->pNext); s != nullptr; s = s->pNext) {
        if (s->sType == VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS) {
            auto* dedicated = reinterpret_cast<VkMemoryDedicatedRequirements*>(s);
            // Only images can demand memory of their own, so a test that turns the setting on does
            // not affect its buffers.
            dedicated->requiresDedicatedAllocation = r.is_image && fake->requires_dedicated;
            dedicated->prefersDedicatedAllocation = dedicated->requiresDedicatedAllocation;
        }
    }
}

VKAPI_ATTR void VKAPI_CALL BufferRequirements(VkDevice, const VkBufferMemoryRequirementsInfo2* info,
                                              VkMemoryRequirements2* out) {
    Requirements(reinterpret_cast<uint64_t>(info->buffer), out);
}

VKAPI_ATTR void VKAPI_CALL ImageRequirements(VkDevice, const VkImageMemoryRequirementsInfo2* info,
                                             VkMemoryRequirements2* out) {
    Requirements(reinterpret_cast<uint64_t>(info->image), out);
}

VKAPI_ATTR VkResult VKAPI_CALL CreateBuffer(VkDevice, const VkBufferCreateInfo* info,
                                            const VkAllocationCallbacks*, VkBuffer* out) {
    *out = fake->NewHandle<VkBuffer>();
    // Sets the size alone; the remaining members keep their defaults, which mark the resource as a
    // buffer that is not yet bound.
    fake->resources[reinterpret_cast<uint64_t>(*out)] = {info->size};
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyBuffer(VkDevice, VkBuffer buffer, const VkAllocationCallbacks*) {
    EXPECT_EQ(fake->resources.erase(reinterpret_cast<uint64_t>(buffer)), 1u);
}

VKAPI_ATTR VkResult VKAPI_CALL CreateImage(VkDevice, const VkImageCreateInfo* info,
                                           const VkAllocationCallbacks*, VkImage* out) {
    *out = fake->NewHandle<VkImage>();
    // Four bytes per pixel, with no padding and no mip levels or layers counted: 25 x 1 gives 100
    // bytes, 8192 x 8192 gives 256 MiB. Widening the width first makes the whole product 64-bit.
    fake->resources[reinterpret_cast<uint64_t>(*out)] = {
        VkDeviceSize{info->extent.width} * info->extent.height * 4, info->tiling, true};
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyImage(VkDevice, VkImage image, const VkAllocationCallbacks*) {
    EXPECT_EQ(fake->resources.erase(reinterpret_cast<uint64_t>(image)), 1u);
}

// The complete set of functions this device offers; any other name looks up as null. Each function
// is stored under a generic pointer type and must be cast back to its real signature before it is
// called. No entry for importing host memory is listed, which the zero-fill test depends on.
const std::map<std::string, PFN_vkVoidFunction>& Entries() {
    static const std::map<std::string, PFN_vkVoidFunction> entries = {
        {"vkGetPhysicalDeviceProperties", reinterpret_cast<PFN_vkVoidFunction>(GetProperties)},
        {"vkGetPhysicalDeviceMemoryProperties",
         reinterpret_cast<PFN_vkVoidFunction>(GetMemoryProperties)},
        {"vkGetPhysicalDeviceMemoryProperties2",
         reinterpret_cast<PFN_vkVoidFunction>(GetMemoryProperties2)},
        {"vkAllocateMemory", reinterpret_cast<PFN_vkVoidFunction>(AllocateMemory)},
        {"vkFreeMemory", reinterpret_cast<PFN_vkVoidFunction>(FreeMemory)},
        {"vkMapMemory", reinterpret_cast<PFN_vkVoidFunction>(MapMemory)},
        {"vkUnmapMemory", reinterpret_cast<PFN_vkVoidFunction>(UnmapMemory)},
        {"vkFlushMappedMemoryRanges", reinterpret_cast<PFN_vkVoidFunction>(FlushRanges)},
        {"vkInvalidateMappedMemoryRanges", reinterpret_cast<PFN_vkVoidFunction>(InvalidateRanges)},
        {"vkBindBufferMemory", reinterpret_cast<PFN_vkVoidFunction>(BindBuffer)},
        {"vkBindImageMemory", reinterpret_cast<PFN_vkVoidFunction>(BindImage)},
        {"vkGetBufferMemoryRequirements2", reinterpret_cast<PFN_vkVoidFunction>(BufferRequirements)},
        {"vkGetImageMemoryRequirements2", reinterpret_cast<PFN_vkVoidFunction>(ImageRequirements)},
        {"vkCreateBuffer", reinterpret_cast<PFN_vkVoidFunction>(CreateBuffer)},
        {"vkDestroyBuffer", reinterpret_cast<PFN_vkVoidFunction>(DestroyBuffer)},
        {"vkCreateImage", reinterpret_cast<PFN_vkVoidFunction>(CreateImage)},
        {"vkDestroyImage", reinterpret_cast<PFN_vkVoidFunction>(DestroyImage)},
    };
    return entries;
}

// A test puts the name of an entry point here to have both lookups answer null for it. It outlives
// a single test, so TearDown clears it to keep it from affecting the next one.
std::string missing_entry;

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL InstanceProc(VkInstance instance, const char* name) {
    EXPECT_EQ(instance, INSTANCE);
    const auto it = Entries().find(name);
    // Null is how a real loader reports an unknown function, so the allocator sees a hidden entry
    // just as it would on a driver that lacks it.
    return it == Entries().end() || name == missing_entry ? nullptr : it->second;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL DeviceProc(VkDevice device, const char* name) {
    EXPECT_EQ(device, DEVICE);
    const auto it = Entries().find(name);
    return it == Entries().end() || name == missing_entry ? nullptr : it->second;
}

// Gives each test its own device and connects the allocator to it. A test calls Make first,
// creates resources through Buffer and Image, and destroys them before it ends; whatever it leaves
// is caught in TearDown.
class FakeAllocator : public ::testing::Test {
protected:
    void SetUp() override { fake = &device; }

    void TearDown() override {
        // The allocator must go first: it can free its remaining blocks only while `fake` still
        // points at the device, and the two checks below make sense only after it has done so.
        allocator.reset();
        EXPECT_TRUE(device.memories.empty()) << "memory left behind";
        EXPECT_TRUE(device.resources.empty()) << "resources left behind";
        fake = nullptr;
        missing_entry.clear();
    }

    // Overwrites the handles and lookup functions and keeps every other option the caller set.
    // Device settings read at creation must be in place before this call.
    MemoryAllocator& Make(MemoryAllocatorCreateInfo info = {}) {
        info.instance = INSTANCE;
        info.physical_device = PHYSICAL;
        info.device = DEVICE;
        info.get_instance_proc_addr = InstanceProc;
        info.get_device_proc_addr = DeviceProc;
        EXPECT_EQ(MemoryAllocator::Create(info, allocator), VK_SUCCESS);
        return *allocator;
    }

    // Gathers the result and all outputs of one creation call. It starts zeroed, so after a
    // failure a null handle means that the allocator left nothing there.
    struct Made {
        VkResult result;
        VkBuffer buffer;
        Allocation* allocation;
        AllocationInfo info;
    };

    // Does not check the result, since some tests expect a failure. A successful buffer belongs to
    // the caller, who must pass both the buffer and the allocation to DestroyBuffer.
    Made Buffer(VkDeviceSize size, const AllocationCreateInfo& request,
                VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT) {
        Made made{};
        made.result = allocator->CreateBuffer(MemoryTest::BufferInfo(size, usage), request,
                                              &made.buffer, &made.allocation, &made.info);
        return made;
    }

    struct MadeImage {
        VkResult result;
        VkImage image;
        Allocation* allocation;
        AllocationInfo info;
    };

    MadeImage Image(uint32_t width, uint32_t height, VkImageTiling tiling,
                    const AllocationCreateInfo& request = DEVICE_LOCAL) {
        MadeImage made{};
        made.result = allocator->CreateImage(
            MemoryTest::ImageInfo(width, height, tiling, VK_IMAGE_USAGE_SAMPLED_BIT), request,
            &made.image, &made.allocation, &made.info);
        return made;
    }

    // Asks for the figures of all heaps and returns one. The output array needs room for
    // VK_MAX_MEMORY_HEAPS entries. With the budget extension on, each call also queries the driver
    // again, which the driver-figures test uses on purpose.
    HeapBudget Heap(uint32_t heap) const {
        std::array<HeapBudget, VK_MAX_MEMORY_HEAPS> heaps{};
        allocator->GetHeapBudgets(heaps.data());
        return heaps[heap];
    }

    // Declared before the allocator so that it is destroyed after it.
    FakeDevice device;
    std::unique_ptr<MemoryAllocator> allocator;
};

TEST_F(FakeAllocator, FailingPreferredTypeFallsBackInOrder) {
    Make();
    // STREAM tries types 3, 1, 2, 4 on the discrete table. With 3 refused, the next in line is 1,
    // host-visible and coherent but in system memory.
    device.failing_types = {3};
    Made stream = Buffer(64 * 1024, STREAM);
    ASSERT_EQ(stream.result, VK_SUCCESS);
    EXPECT_EQ(stream.info.memory_type, 1u);
    EXPECT_EQ(allocator->GetAllocationMemoryProperties(stream.allocation), HV | HC);
    EXPECT_NE(stream.info.mapped, nullptr);

    // Too large for the block that type 1 already has, and no type gives more.
    device.failing_types = {1, 2, 3, 4};
    Made none = Buffer(40 * MiB, STREAM);
    EXPECT_EQ(none.result, VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(none.buffer, VK_NULL_HANDLE);
    EXPECT_EQ(none.allocation, nullptr);
    // The failed request must not count as live; only the first stream buffer does.
    EXPECT_EQ(allocator->LiveAllocations(), 1u);
    allocator->DestroyBuffer(stream.buffer, stream.allocation);
}

// A zero-filled request on a device that cannot import host pages (no
// alignment given, or the entry point missing) is served as a plain one.
TEST_F(FakeAllocator, ZeroFilledFallsBackToAPlainAllocation) {
    // An alignment of 0 means the device cannot import host pages. With 4096 it claims that it
    // can, but the lookup has no such function, so both rounds must end the same way.
    for (const VkDeviceSize alignment : {VkDeviceSize{0}, VkDeviceSize{4096}}) {
        SCOPED_TRACE(alignment);
        MemoryAllocatorCreateInfo info;
        info.host_import_alignment = alignment;
        Make(info);
        AllocationCreateInfo request = DEVICE_LOCAL;
        request.flags |= AllocationFlag::ZeroFilled;
        const Made made = Buffer(1 << 20, request);
        ASSERT_EQ(made.result, VK_SUCCESS);
        // Tells the caller that the contents were not cleared, although zero-filled memory was
        // requested.
        EXPECT_FALSE(made.info.zeroed);
        EXPECT_NE(made.info.memory, VK_NULL_HANDLE);
        allocator->DestroyBuffer(made.buffer, made.allocation);
        // The next round makes an allocator with other options, so this one goes first. Its buffer
        // must already be destroyed, because ending with a live allocation is fatal.
        allocator.reset();
    }
}

TEST_F(FakeAllocator, WithinBudgetSkipsAHeapPastItsBudget) {
    MemoryAllocatorCreateInfo info;
    // Lowers heap 2 from 256 MiB to 1 MiB. Heap 0 gets no limit and so reports its full 8 GiB as
    // budget.
    info.heap_size_limit[2] = 1 * MiB;
    Make(info);
    EXPECT_EQ(Heap(2).budget, 1 * MiB);
    EXPECT_EQ(Heap(0).budget, 8 * GiB);

    AllocationCreateInfo request = STREAM;
    request.flags |= WithinBudget;
    Made within = Buffer(2 * MiB, request);
    ASSERT_EQ(within.result, VK_SUCCESS);
    // The first choice, type 3, lies on heap 2, where 2 MiB would pass the 1 MiB budget. The flag
    // makes the allocator move on to type 1 in system memory.
    EXPECT_EQ(within.info.memory_type, 1u);
    // Without the flag the small heap takes it past its budget.
    Made past = Buffer(2 * MiB, STREAM);
    ASSERT_EQ(past.result, VK_SUCCESS);
    EXPECT_EQ(past.info.memory_type, 3u);
    EXPECT_GT(Heap(2).usage, Heap(2).budget);
    allocator->DestroyBuffer(within.buffer, within.allocation);
    allocator->DestroyBuffer(past.buffer, past.allocation);
}

TEST_F(FakeAllocator, NoHeapIsAskedForMoreThanItHolds) {
    Make();
    // Past the 8 GiB device-local heap, within the 16 GiB host heap.
    Made host = Buffer(12 * GiB, DEVICE_LOCAL);
    ASSERT_EQ(host.result, VK_SUCCESS);
    // The candidates are 0, 3, 1, 2, 4. Types 0 and 3 lie on heaps of 8 GiB and 256 MiB, too small
    // for 12 GiB, so the first that can hold it is on heap 1.
    EXPECT_EQ(device.memory.memoryTypes[host.info.memory_type].heapIndex, 1u);
    const int calls = device.allocate_calls;
    // Past every heap: out of device memory without asking the driver.
    Made none = Buffer(20 * GiB, {0, MemoryUsage::AutoPreferDevice});
    EXPECT_EQ(none.result, VK_ERROR_OUT_OF_DEVICE_MEMORY);
    // 20 GiB exceeds even the 16 GiB heap, and the unchanged count shows that the request was
    // turned down before any driver call.
    EXPECT_EQ(device.allocate_calls, calls);
    allocator->DestroyBuffer(host.buffer, host.allocation);
}

TEST_F(FakeAllocator, DeviceAddressBuffersGetMemoryOfTheirOwn) {
    MemoryAllocatorCreateInfo info;
    info.buffer_device_address = true;
    Make(info);
    Made address = Buffer(4096, DEVICE_LOCAL,
                          VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                              VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT);
    Made plain = Buffer(4096, DEVICE_LOCAL);
    ASSERT_EQ(address.result, VK_SUCCESS);
    ASSERT_EQ(plain.result, VK_SUCCESS);
    // std::map keeps its elements in place, so this reference stays valid while others are added;
    // it ends when the memory is freed.
    const Memory& own = device.memories.at(address.info.memory);
    EXPECT_TRUE(own.device_address);
    EXPECT_EQ(own.dedicated_buffer, address.buffer);
    EXPECT_EQ(own.size, address.info.size);
    // Other buffers share a block, which never carries the device-address flag.
    const Memory& block = device.memories.at(plain.info.memory);
    EXPECT_FALSE(block.device_address);
    EXPECT_EQ(block.dedicated_buffer, VK_NULL_HANDLE);
    // A block much larger than the 4096-byte request is what lets later buffers share it.
    EXPECT_GT(block.size, 4096u);
    allocator->DestroyBuffer(address.buffer, address.allocation);
    allocator->DestroyBuffer(plain.buffer, plain.allocation);
}

TEST_F(FakeAllocator, BlocksKeepLinearAndOptimalResourcesOffSharedPages) {
    // Pages of 1024 bytes are larger than the alignment of 16, so alignment alone would let a
    // linear and an optimal resource land on the same page.
    device.granularity = 1024;
    device.alignment = 16;
    Make();
    // Sizes are width x 4 bytes, rounded to 16; everything lands in one block.
    Made buffer = Buffer(100, DEVICE_LOCAL);
    MadeImage linear = Image(25, 1, VK_IMAGE_TILING_LINEAR);
    MadeImage optimal = Image(25, 1, VK_IMAGE_TILING_OPTIMAL);
    Made small = Buffer(100, DEVICE_LOCAL);
    // 900 bytes become 912. The gap from 336 to 1024 has only 688, and the space after the optimal
    // image begins at 1136, still on that image's page, so the next page at 2048 is the first that
    // fits.
    Made large = Buffer(900, DEVICE_LOCAL);
    ASSERT_EQ(large.result, VK_SUCCESS);
    EXPECT_EQ(buffer.info.offset, 0u);
    EXPECT_EQ(linear.info.offset, 112u);    // beside the buffer, same kind
    EXPECT_EQ(optimal.info.offset, 1024u);  // off the linear page
    EXPECT_EQ(small.info.offset, 224u);     // the room before the optimal page
    EXPECT_EQ(large.info.offset, 2048u);    // off the optimal page
    // Offsets can be compared only within one memory object, so this confirms that all five share
    // a block.
    for (const AllocationInfo& info : {linear.info, optimal.info, small.info, large.info}) {
        EXPECT_EQ(info.memory, buffer.info.memory);
    }
    for (Made* made : {&buffer, &small, &large}) {
        allocator->DestroyBuffer(made->buffer, made->allocation);
    }
    allocator->DestroyImage(linear.image, linear.allocation);
    allocator->DestroyImage(optimal.image, optimal.allocation);

    // An optimal image that starts mid-page keeps a linear resource out of
    // the room before it on that page; another optimal image may use it.
    MadeImage first = Image(25, 1, VK_IMAGE_TILING_OPTIMAL);
    MadeImage second = Image(25, 1, VK_IMAGE_TILING_OPTIMAL);
    ASSERT_EQ(second.info.offset, 112u);
    // Leaves a hole from 0 to 112, exactly the size of the next buffer. The second image still
    // occupies that page, so the buffer must move to 1024, past the image's end at 224.
    allocator->DestroyImage(first.image, first.allocation);
    Made kept_out = Buffer(100, DEVICE_LOCAL);
    MadeImage fits = Image(25, 1, VK_IMAGE_TILING_OPTIMAL);
    EXPECT_EQ(kept_out.info.offset, 1024u);
    EXPECT_EQ(fits.info.offset, 0u);
    allocator->DestroyBuffer(kept_out.buffer, kept_out.allocation);
    allocator->DestroyImage(second.image, second.allocation);
    allocator->DestroyImage(fits.image, fits.allocation);
}

TEST_F(FakeAllocator, DedicatedWhenAskedRequiredOrLarge) {
    Make();
    // Held on for the first image alone, so the two later requests must become dedicated for their
    // own reasons: size and the explicit flag.
    device.requires_dedicated = true;
    MadeImage required = Image(64, 64, VK_IMAGE_TILING_OPTIMAL);
    device.requires_dedicated = false;
    MadeImage large = Image(8192, 8192, VK_IMAGE_TILING_OPTIMAL);  // 256 MiB, over half a block
    Made asked = Buffer(1024, {Dedicated, MemoryUsage::AutoPreferDevice});
    ASSERT_EQ(required.result, VK_SUCCESS);
    ASSERT_EQ(large.result, VK_SUCCESS);
    ASSERT_EQ(asked.result, VK_SUCCESS);
    EXPECT_EQ(device.memories.at(required.info.memory).dedicated_image, required.image);
    EXPECT_EQ(device.memories.at(large.info.memory).dedicated_image, large.image);
    EXPECT_EQ(device.memories.at(asked.info.memory).dedicated_buffer, asked.buffer);
    for (const AllocationInfo& info : {required.info, large.info, asked.info}) {
        EXPECT_EQ(info.offset, 0u);
        // Memory made for one resource starts at offset 0 and is as large as the allocation, with
        // nothing left over for others.
        EXPECT_EQ(device.memories.at(info.memory).size, info.size);
    }
    allocator->DestroyImage(required.image, required.allocation);
    allocator->DestroyImage(large.image, large.allocation);
    allocator->DestroyBuffer(asked.buffer, asked.allocation);
}

TEST_F(FakeAllocator, FlushAndInvalidateWidenToTheAtomAndSkipCoherentMemory) {
    Make();
    // Type 4 is host-visible and cached but not coherent.
    AllocationCreateInfo non_coherent = READ_BACK;
    // Bit 4 leaves a single candidate, so the buffers cannot end up in coherent memory, where
    // there would be no range to check.
    non_coherent.memory_type_bits = 1u << 4;
    Made first = Buffer(1000, non_coherent);
    Made second = Buffer(1000, non_coherent);
    ASSERT_EQ(second.result, VK_SUCCESS);
    ASSERT_EQ(second.info.memory_type, 4u);
    ASSERT_EQ(second.info.offset, 1024u);
    ASSERT_NE(second.info.mapped, nullptr);
    // Equal distances in memory and in the mapped pointers show that both buffers use one mapping
    // of the block.
    EXPECT_EQ(static_cast<uint8_t*>(second.info.mapped) - static_cast<uint8_t*>(first.info.mapped),
              1024);

    // Offset 10 within an allocation at 1024 covers 1034 to 1134 of the memory. Widened to
    // multiples of 64, this is 1024 to 1152, or 128 bytes.
    EXPECT_EQ(allocator->Flush(second.allocation, 10, 100), VK_SUCCESS);
    EXPECT_EQ(allocator->Invalidate(second.allocation, 0, VK_WHOLE_SIZE), VK_SUCCESS);
    ASSERT_EQ(device.flushed.size(), 1u);
    EXPECT_EQ(device.flushed[0].offset, 1024u);  // 1034 down to the 64-byte atom
    EXPECT_EQ(device.flushed[0].size, 128u);     // up to 1152
    ASSERT_EQ(device.invalidated.size(), 1u);
    EXPECT_EQ(device.invalidated[0].offset, 1024u);
    EXPECT_EQ(device.invalidated[0].size, 1024u);  // the whole allocation

    Made coherent = Buffer(1000, UPLOAD);
    EXPECT_EQ(allocator->Flush(coherent.allocation, 0, VK_WHOLE_SIZE), VK_SUCCESS);
    // Coherent memory needs no flush, so the call succeeds and the count stays at the one range
    // recorded before.
    EXPECT_EQ(device.flushed.size(), 1u);
    for (Made* made : {&first, &second, &coherent}) {
        allocator->DestroyBuffer(made->buffer, made->allocation);
    }
}

TEST_F(FakeAllocator, EmptyBlocksGoBackExceptTheSmallestAndUsageFollows) {
    MemoryAllocatorCreateInfo info;
    info.preferred_block_size = 64 * MiB;
    Make(info);
    // Creating the allocator takes no memory by itself; the first block comes with the first
    // request.
    EXPECT_EQ(Heap(0).usage, 0u);
    // Blocks of a type grow: 12 (8 is too small for the request), 16, 32, then 64 MiB.
    std::vector<Made> made;
    // At those block sizes the six buffers spread as 1, 1, 2 and 2, because a 16 MiB block has
    // only 4 MiB left after one buffer and a 32 MiB block holds two.
    for (int i = 0; i < 6; ++i) {
        made.push_back(Buffer(12 * MiB, DEVICE_LOCAL));
        ASSERT_EQ(made.back().result, VK_SUCCESS);
    }
    HeapBudget full = Heap(0);
    EXPECT_EQ(full.allocation_count, 6u);
    EXPECT_EQ(full.allocation_bytes, 72 * MiB);
    // Without the budget extension, usage is what the blocks take from the heap, including their
    // unused room, and not the 72 MiB handed out.
    EXPECT_EQ(full.usage, full.block_bytes);
    for (const Made& m : made) {
        allocator->DestroyBuffer(m.buffer, m.allocation);
    }
    const HeapBudget empty = Heap(0);
    EXPECT_EQ(empty.allocation_count, 0u);
    EXPECT_EQ(empty.block_count, 1u);
    EXPECT_EQ(empty.usage, 12 * MiB);  // the smallest block stays
}

TEST_F(FakeAllocator, DriverFiguresWithTheBudgetExtension) {
    MemoryAllocatorCreateInfo info;
    info.memory_budget = true;
    info.heap_size_limit[1] = 1 * GiB;
    device.driver_budget = {6 * GiB, 12 * GiB, 200 * MiB};
    device.driver_usage = {1 * GiB, 2 * GiB, 0};
    Make(info);
    // Creation may query the driver too, so the test counts from here.
    const int queries = device.memory_property_queries;
    const HeapBudget heap0 = Heap(0);
    EXPECT_EQ(device.memory_property_queries, queries + 1);  // asked at every call
    EXPECT_EQ(heap0.budget, 6 * GiB);
    EXPECT_EQ(heap0.usage, 1 * GiB);
    EXPECT_EQ(Heap(1).budget, 1 * GiB);  // the limit lowers the driver's budget too

    // Between driver answers, what the allocator took counts on top.
    AllocationCreateInfo request = DEVICE_LOCAL;
    request.flags |= WithinBudget;
    // Type 0 becomes the only candidate, so a heap without room shows as a failure instead of a
    // fallback to another heap.
    request.memory_type_bits = 1u << 0;
    Made made = Buffer(4 * MiB, request);
    ASSERT_EQ(made.result, VK_SUCCESS);
    // The driver's answer changes, but the allocator still works with the 6 GiB it read before, so
    // the next buffer succeeds.
    device.driver_budget[0] = 1 * GiB;  // another process took the rest
    Made stale = Buffer(4 * MiB, request);
    EXPECT_EQ(stale.result, VK_SUCCESS);  // the allocator has not asked again yet
    allocator->DestroyBuffer(stale.buffer, stale.allocation);
    // One buffer of 4 MiB is still live, yet usage is exactly the driver's 1 GiB: a fresh answer
    // replaces the allocator's own additions rather than being added to them.
    EXPECT_EQ(Heap(0).usage, 1 * GiB);  // asked now: the driver's figure again
    EXPECT_EQ(Heap(0).budget, 1 * GiB);
    // The Heap calls above refreshed the figures, so usage now equals the budget and the same
    // request fails. Nothing was created, so there is nothing to destroy.
    EXPECT_EQ(Buffer(4 * MiB, request).result, VK_ERROR_OUT_OF_DEVICE_MEMORY);
    allocator->DestroyBuffer(made.buffer, made.allocation);
}

TEST_F(FakeAllocator, StatisticsNameHeapsTypesAndAllocations) {
    Make();
    Made named = Buffer(4096, UPLOAD);
    allocator->SetAllocationName(named.allocation, "Upload ring");
    MadeImage image = Image(16, 16, VK_IMAGE_TILING_OPTIMAL);
    allocator->SetAllocationName(image.allocation, "Image 16x16");
    // True adds a line for each allocation. The checks look for fragments rather than the full
    // text, so other parts of the report can change freely; on failure the whole report is
    // printed.
    const std::string text = allocator->BuildStatsString(true);
    EXPECT_NE(text.find("2 live allocations"), std::string::npos) << text;
    EXPECT_NE(text.find("heap 2: 256.0 MiB device-local"), std::string::npos) << text;
    EXPECT_NE(text.find("type 1 (host-visible host-coherent): 1 blocks"), std::string::npos)
        << text;
    EXPECT_NE(text.find("linear \"Upload ring\""), std::string::npos) << text;
    EXPECT_NE(text.find("optimal \"Image 16x16\""), std::string::npos) << text;
    // Without the detail, the names are left out.
    EXPECT_EQ(allocator->BuildStatsString(false).find("Upload ring"), std::string::npos);
    allocator->DestroyBuffer(named.buffer, named.allocation);
    allocator->DestroyImage(image.image, image.allocation);
}

TEST_F(FakeAllocator, NoTypeForTheRequestLeavesNothingBehind) {
    Make();
    AllocationCreateInfo impossible = UPLOAD;
    // Type 0 is not host-visible, so no type satisfies both this mask and the host access that
    // UPLOAD asks for.
    impossible.memory_type_bits = 1u << 0;
    Made made = Buffer(4096, impossible);
    // A different code from running out of memory: no allowed type fits the request, so freeing
    // memory would not help. TearDown then confirms that no buffer was left on the device.
    EXPECT_EQ(made.result, VK_ERROR_FEATURE_NOT_PRESENT);
    EXPECT_EQ(made.buffer, VK_NULL_HANDLE);
    EXPECT_EQ(device.allocate_calls, 0);
}

TEST_F(FakeAllocator, MissingEntryPointFailsCreation) {
    // The remaining entry points are still found, so a single missing one must be enough to refuse
    // creation.
    missing_entry = "vkBindImageMemory";
    MemoryAllocatorCreateInfo info;
    // The fields are filled in by hand because Make expects creation to succeed.
    info.instance = INSTANCE;
    info.physical_device = PHYSICAL;
    info.device = DEVICE;
    info.get_instance_proc_addr = InstanceProc;
    info.get_device_proc_addr = DeviceProc;
    EXPECT_EQ(MemoryAllocator::Create(info, allocator), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(allocator, nullptr);
}

TEST_F(FakeAllocator, LiveAllocationsAtTheEndAreFatal) {
    // The statement runs in a child process, which must exit with code 23 and print the message.
    // The buffer's handles are dropped on purpose, so it is still live at the reset. The parent
    // never creates an allocator, so its own TearDown finds an empty device.
    EXPECT_EXIT(
        {
            Make();
            Buffer(4096, DEVICE_LOCAL);
            allocator.reset();
        },
        ::testing::ExitedWithCode(23), "1 GPU memory allocations are still live");
}

} // namespace memory_allocator_test
} // namespace
} // namespace Vulkan
