// The fake DLSS bridge (see fake_dlss_bridge.h).

#include "upscaling/fake_dlss_bridge.h"

#include <cstring>

namespace {

using namespace FakeDlss;

// The function-local static is built from Defaults() on the first call and then lives as long as
// the library stays loaded. Slot functions and exports all go through this one record, so a value
// a test writes is seen by the next call. Nothing here locks it.
Control& State() {
    static Control control = Defaults();
    return control;
}

// Copies at most N - 1 units and always terminates, so a 1024-unit field keeps the first 1023
// units of a longer path. A null source gives an empty string, because the loop tests the pointer
// before it reads a unit.
template <std::size_t N>
void CopyText(char16_t (&to)[N], const char16_t* from) {
    std::size_t i = 0;
    for (; from != nullptr && from[i] != u'\0' && i + 1 < N; ++i) {
        to[i] = from[i];
    }
    to[i] = u'\0';
}

// Counts the call before answering, so a slot scripted to fail is counted too.
std::int32_t Answer(Slot slot) {
    ++State().calls[slot];
    return State().results[slot];
}

// Copies the text rather than the pointers, so the test can read both folders after the caller's
// strings are gone. The arguments are stored whatever the scripted result is.
std::int32_t OnConfigure(const char16_t* program_folder, const char16_t* data_folder,
                       QmDlssLogFn log) {
    CopyText(State().program_folder, program_folder);
    CopyText(State().data_folder, data_folder);
    State().log = log;
    return Answer(Slot::Configure);
}

// Hands out a pointer into the record itself, not a copy. Count and list are filled in even when
// the scripted result reports failure.
std::int32_t OnInstanceExtensionList(std::uint32_t* count, const VkExtensionProperties** list) {
    *count = State().instance_required_count;
    *list = State().instance_required;
    return Answer(Slot::InstanceExtensions);
}

std::int32_t OnDeviceExtensionList(VkInstance, VkPhysicalDevice, std::uint32_t* count,
                                 const VkExtensionProperties** list) {
    *count = State().device_required_count;
    *list = State().device_required;
    return Answer(Slot::DeviceExtensions);
}

std::int32_t OnInitialize(VkInstance, VkPhysicalDevice, VkDevice device,
                        PFN_vkGetInstanceProcAddr gipa, PFN_vkGetDeviceProcAddr gdpa) {
    // FillOutput needs this device and the device lookup below; until they are stored, OnEvaluate
    // skips the fill.
    State().initialized_device = device;
    State().get_instance_proc_addr = gipa;
    State().get_device_proc_addr = gdpa;
    return Answer(Slot::Initialize);
}

std::int32_t OnCreateFeature(VkCommandBuffer, const QmDlssFeatureDesc* desc) {
    // A byte copy of the top-level record only: pointers inside it still refer to the caller's
    // memory. desc must not be null.
    std::memcpy(State().feature_desc, desc, sizeof(*desc));
    return Answer(Slot::CreateFeature);
}

// The upscale the fake stands in for: the output cleared to one colour.
void FillOutput(VkCommandBuffer cmd, const QmDlssResource& output) {
    Control& s = State();
    // Both commands are looked up through the function the host handed over, not linked directly.
    const auto barrier = reinterpret_cast<PFN_vkCmdPipelineBarrier>(
        s.get_device_proc_addr(s.initialized_device, "vkCmdPipelineBarrier"));
    const auto clear = reinterpret_cast<PFN_vkCmdClearColorImage>(
        s.get_device_proc_addr(s.initialized_device, "vkCmdClearColorImage"));
    VkMemoryBarrier memory{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr,
                           VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT,
                           VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT};
    // The first barrier makes the clear wait for earlier work on the output, and the one after the
    // clear makes the result visible to later commands. Both are global memory barriers, so the
    // image's layout stays as it was.
    barrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1,
            &memory, 0, nullptr, 0, nullptr);
    VkClearColorValue colour{};
    std::memcpy(colour.float32, s.fill_color, sizeof(colour.float32));
    clear(cmd, output.image, VK_IMAGE_LAYOUT_GENERAL, &colour, 1, &output.subresource);
    barrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1,
            &memory, 0, nullptr, 0, nullptr);
}

std::int32_t OnEvaluate(VkCommandBuffer cmd, const QmDlssFrame* frame) {
    std::memcpy(State().frame, frame, sizeof(*frame));
    const std::int32_t result = Answer(Slot::Evaluate);
    // Non-zero means success here, so an evaluation scripted to return 0 records no commands, as
    // does one before initialisation.
    if (result != 0 && State().fill_output && State().get_device_proc_addr != nullptr) {
        FillOutput(cmd, frame->output);
    }
    return result;
}

void OnReleaseFeature() {
    Answer(Slot::ReleaseFeature);
}

void OnShutdown() {
    Answer(Slot::Shutdown);
}

std::int32_t OnFrameGenMaxCount() {
    Answer(Slot::FrameGenMaxCount);
    // The answer comes from frame_gen_max; the value in results for this slot is counted past but
    // not returned.
    return State().frame_gen_max;
}

std::int32_t OnCreateFrameGen(VkCommandBuffer, const QmDlssFrameGenDesc* desc) {
    std::memcpy(State().frame_gen_desc, desc, sizeof(*desc));
    return Answer(Slot::CreateFrameGen);
}

std::int32_t OnEvaluateFrameGen(VkCommandBuffer, const QmDlssFrameGenFrame* frame) {
    std::memcpy(State().frame_gen_frame, frame, sizeof(*frame));
    return Answer(Slot::EvaluateFrameGen);
}

void OnReleaseFrameGen() {
    Answer(Slot::ReleaseFrameGen);
}

// Static storage keeps the pointer returned by QmDlssGetApi valid after the call.
QmDlssApi table{};

} // namespace

extern "C" __attribute__((visibility("default"))) const QmDlssApi* QmDlssGetApi();
extern "C" __attribute__((visibility("default"))) FakeDlss::Control* QmFakeDlssControl();

// Counts the request under Version even when it returns null. The table is refilled on each
// successful call, so a changed version shows up at the next request, and also through pointers
// handed out earlier, since they share one object. The initialisers are positional and must follow
// the member order of QmDlssApi.
extern "C" __attribute__((visibility("default"))) const QmDlssApi* QmDlssGetApi() {
    ++State().calls[Slot::Version];
    if (State().null_table) {
        return nullptr;
    }
    table = QmDlssApi{State().version,      &OnConfigure,       &OnInstanceExtensionList,
                      &OnDeviceExtensionList, &OnInitialize,      &OnCreateFeature,
                      &OnEvaluate,            &OnReleaseFeature,  &OnShutdown,
                      &OnFrameGenMaxCount,    &OnCreateFrameGen,  &OnEvaluateFrameGen,
                      &OnReleaseFrameGen};
    return &table;
}

extern "C" __attribute__((visibility("default"))) FakeDlss::Control* QmFakeDlssControl() {
    return &State();
}
