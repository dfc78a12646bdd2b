// The over-budget notices and the device-loss report. Both print once per
// process, so each case runs in a child whose standard output goes to its
// standard error, where the death-test matcher reads it. The driver's fault
// query is a fake in the process-wide dispatcher.

#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/device/vk_instance.h"

namespace Vulkan {
namespace {

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;

// Text already buffered is flushed first so it still goes to the old standard output. From then on
// stdout shares the stream the death test captures. The callers flush again before `_exit`, which
// does not write out stdio buffers.
void StdoutToStderr() {
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

// The search moves on by one character after a hit, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The full line with its newline, so two of these joined match only when the notices are printed
// back to back, and a line broken up by another thread does not match.
std::string Notice(const char* kind) {
    return std::string{"GPU: video memory full: "} + kind +
           " memory allocated past the driver's budget (the driver may keep it in system memory: "
           "slower, but the game goes on). A lower output resolution or upscaler preset needs "
           "less.\n";
}

// The third call shows that "presentation frame" shares its single notice with "buffer"; the
// fourth shows that "image" is not noted again.
void NoteInTurn() {
    StdoutToStderr();
    NoteOverBudget("image");
    NoteOverBudget("buffer");
    NoteOverBudget("presentation frame");
    NoteOverBudget("image");
    std::fflush(stdout);
    _exit(0);
}

// Counts the common start of the line, so a notice of an unexpected kind is counted as well.
bool TwoNotices(const std::string& err) {
    return Count(err, "GPU: video memory full") == 2;
}

TEST(OverBudget, ImagesAndTheOtherKindsEachNoteOnce) {
    EXPECT_EXIT(NoteInTurn(), ExitedWithCode(0),
                ::testing::AllOf(HasSubstr(Notice("image") + Notice("buffer")),
                                 Not(HasSubstr("presentation frame")),
                                 ::testing::Truly(TwoNotices)));
}

/// Eight threads released at once, each noting one kind.
void NoteFromEightThreads() {
    StdoutToStderr();
    // Static, so the lambdas below can use it without capturing it.
    static const char* const kinds[] = {"image", "buffer", "presentation frame"};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&ready, i] {
            ++ready;
            // Each thread counts itself before it spins, so the loop ends once all eight are
            // running and the calls fall as close together as possible.
            while (ready.load() < 8) {
            }
            // Threads 0, 3 and 6 note an image, 1, 4 and 7 a buffer, 2 and 5 a presentation frame,
            // so both notices are raced for.
            NoteOverBudget(kinds[i % 3]);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::fflush(stdout);
    _exit(0);
}

// Either of the two other kinds may get there first, so only their sum is fixed. The count by
// prefix also catches a notice that was printed but torn, which the full-line counts would miss.
bool OneImageNoticeAndOneOther(const std::string& err) {
    const size_t images = Count(err, Notice("image"));
    const size_t others = Count(err, Notice("buffer")) + Count(err, Notice("presentation frame"));
    return images == 1 && others == 1 && Count(err, "GPU: video memory full") == 2;
}

TEST(OverBudget, EightThreadsAtOncePrintTwoNotices) {
    EXPECT_EXIT(NoteFromEightThreads(), ExitedWithCode(0),
                ::testing::Truly(OneImageNoticeAndOneOther));
}

/// A loss on one thread, then seven more on others.
void LoseTheDeviceEightTimes() {
    StdoutToStderr();
    // This call returns before a thread is started, so "submit" is certain to be the first loss.
    PrintDeviceLossReport("submit", {}, false, {});
    std::vector<std::thread> threads;
    for (int i = 0; i < 7; ++i) {
        threads.emplace_back([] { PrintDeviceLossReport("waiting for the GPU", {}, false, {}); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::fflush(stdout);
    _exit(0);
}

bool OneReport(const std::string& err) {
    return Count(err, "GPU: device lost") == 1;
}

TEST(DeviceLoss, TwoLossesPrintOneReportNamingTheFirst) {
    EXPECT_EXIT(
        LoseTheDeviceEightTimes(), ExitedWithCode(0),
        ::testing::AllOf(
            HasSubstr("GPU: device lost (submit)\n"
                      "GPU: the driver gives no fault details (VK_EXT_device_fault unavailable)\n"),
            Not(HasSubstr("waiting for the GPU")), ::testing::Truly(OneReport)));
}

// What the fake fault query answers.
struct FaultAnswer {
    // Returned by the count query only; the query that fills the arrays answers VK_SUCCESS.
    VkResult count_result = VK_SUCCESS;
    std::vector<VkDeviceFaultAddressInfoEXT> addresses;
    std::vector<VkDeviceFaultVendorInfoEXT> vendors;
    std::string description;
    bool fill_description = false;  ///< all 256 characters, no terminator
};

// Globals, because the fake must have the driver function's exact signature and has no parameter
// to carry test data. They are set in the child, so the cases don't affect each other.
FaultAnswer answer;
int fault_calls = 0;

// Follows Vulkan's two-call pattern: with a null `info` it gives the counts, and with storage it
// fills the arrays the caller sized from them.
VKAPI_ATTR VkResult VKAPI_CALL FakeFaultInfo(VkDevice, VkDeviceFaultCountsEXT* counts,
                                             VkDeviceFaultInfoEXT* info) {
    ++fault_calls;
    counts->addressInfoCount = static_cast<uint32_t>(answer.addresses.size());
    counts->vendorInfoCount = static_cast<uint32_t>(answer.vendors.size());
    if (info == nullptr) {
        return answer.count_result;
    }
    // The fake never writes this field, so the check sees the caller's own value: the report must
    // not ask for a vendor binary.
    EXPECT_EQ(counts->vendorBinarySize, 0u);
    if (answer.fill_description) {
        std::memset(info->description, 'd', sizeof(info->description));
    } else {
        std::snprintf(info->description, sizeof(info->description), "%s",
                      answer.description.c_str());
    }
    std::copy(answer.addresses.begin(), answer.addresses.end(), info->pAddressInfos);
    std::copy(answer.vendors.begin(), answer.vendors.end(), info->pVendorInfos);
    return VK_SUCCESS;
}

void ReportWithFault(const FaultAnswer& fault) {
    StdoutToStderr();
    answer = fault;
    // The pointer is not put back, since the child process ends with this function.
    VULKAN_HPP_DEFAULT_DISPATCHER.vkGetDeviceFaultInfoEXT = FakeFaultInfo;
    // The handle only has to be non-null; the fake ignores it.
    PrintDeviceLossReport("reading the GPU tick", vk::Device{reinterpret_cast<VkDevice>(0x10)},
                          true, {});
    std::fflush(stdout);
    // The exit status carries the number of queries to the parent: 2 for count and fill, 1 when
    // the report stops after the count.
    _exit(fault_calls);
}

VkDeviceFaultVendorInfoEXT Vendor(const char* text, uint64_t code, uint64_t data) {
    VkDeviceFaultVendorInfoEXT vendor{};
    std::snprintf(vendor.description, sizeof(vendor.description), "%s", text);
    vendor.vendorFaultCode = code;
    vendor.vendorFaultData = data;
    return vendor;
}

TEST(DeviceLoss, FaultAddressesOfEveryTypeAndVendorInfos) {
    FaultAnswer fault;
    fault.description = "page fault in the shader";
    // Each type gets its own address, so a name printed beside the wrong entry fails: type 3 goes
    // with 0x40000.
    for (uint32_t type = 0; type <= 6; ++type) {
        fault.addresses.push_back({static_cast<VkDeviceFaultAddressTypeEXT>(type),
                                   0x10000ull * (type + 1), 0xfffull});
    }
    // 42 is no named address type, so the report is expected to show its value in hex, 0x2a.
    fault.addresses.push_back({static_cast<VkDeviceFaultAddressTypeEXT>(42), 0xdead000, 0x10});
    // The empty description leaves two spaces before "(code" in the expected line.
    fault.vendors = {Vendor("ring timeout", 0x5, 0x1234), Vendor("", 0x7, 0x1)};
    EXPECT_EXIT(ReportWithFault(fault), ExitedWithCode(2),
                HasSubstr("GPU: device lost (reading the GPU tick)\n"
                          "GPU: fault: page fault in the shader\n"
                          "GPU: fault address None 0x10000 (+/- 0xfff)\n"
                          "GPU: fault address ReadInvalid 0x20000 (+/- 0xfff)\n"
                          "GPU: fault address WriteInvalid 0x30000 (+/- 0xfff)\n"
                          "GPU: fault address ExecuteInvalid 0x40000 (+/- 0xfff)\n"
                          "GPU: fault address InstructionPointerUnknown 0x50000 (+/- 0xfff)\n"
                          "GPU: fault address InstructionPointerInvalid 0x60000 (+/- 0xfff)\n"
                          "GPU: fault address InstructionPointerFault 0x70000 (+/- 0xfff)\n"
                          "GPU: fault address invalid ( 0x2a ) 0xdead000 (+/- 0x10)\n"
                          "GPU: fault vendor info: ring timeout (code 0x5, data 0x1234)\n"
                          "GPU: fault vendor info:  (code 0x7, data 0x1)\n"));
}

TEST(DeviceLoss, FaultWithoutAddressesStillPrintsItsDescription) {
    FaultAnswer fault;
    fault.description = "GPU hang";
    EXPECT_EXIT(ReportWithFault(fault), ExitedWithCode(2),
                ::testing::AllOf(HasSubstr("GPU: device lost (reading the GPU tick)\n"
                                           "GPU: fault: GPU hang\n"),
                                 Not(HasSubstr("fault address")), Not(HasSubstr("vendor info"))));
}

// The newline must follow straight after the 256th character, so reading beyond the unterminated
// field would break the match.
TEST(DeviceLoss, DescriptionsThatFillTheirFieldArePrintedToTheirSize) {
    FaultAnswer fault;
    fault.fill_description = true;
    EXPECT_EXIT(ReportWithFault(fault), ExitedWithCode(2),
                HasSubstr("GPU: fault: " + std::string(VK_MAX_DESCRIPTION_SIZE, 'd') + "\n"));
}

// Exit status 1 shows that no second query follows a count that failed and found nothing.
TEST(DeviceLoss, AFailedCountQueryWithNothingCountedGivesNoDetails) {
    FaultAnswer fault;
    fault.count_result = VK_ERROR_DEVICE_LOST;
    EXPECT_EXIT(ReportWithFault(fault), ExitedWithCode(1),
                ::testing::AllOf(HasSubstr("GPU: device lost (reading the GPU tick)\n"
                                           "GPU: no fault details from the driver\n"),
                                 Not(HasSubstr("GPU: fault:"))));
}

} // namespace
} // namespace Vulkan
