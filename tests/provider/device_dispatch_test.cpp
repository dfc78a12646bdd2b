// The device function tables: name order by API version and the texts of a
// missing entry point, on a scripted lookup and on the installed driver.

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_dispatch.h"

namespace {

// A device whose vkGetDeviceProcAddr resolves the listed names and records
// every name it is asked for. The VkDevice handle is the object itself.
struct ScriptedDevice {
    // Names that resolve. A test fills this before loading, and leaving a name out makes that
    // entry point missing.
    std::set<std::string> offered;
    // Keeps the order of the lookups and includes names that were refused, so comparing it checks
    // both the order of attempts and where loading stopped.
    std::vector<std::string> asked;

    // The handle is this object's address, so it must be taken from the variable that stays alive
    // during the load, not from a copy.
    VkDevice handle() { return reinterpret_cast<VkDevice>(this); }

    // Supplies a non-null address to return. The tests compare the loaded pointers but never call
    // through them.
    static void stub() {}

    // Has the signature and calling convention of vkGetDeviceProcAddr, so it can be passed in its
    // place. It is static because a plain function pointer carries no object; the object is
    // recovered from the handle.
    static PFN_vkVoidFunction VKAPI_CALL lookup(VkDevice device, const char* name) {
        auto* self = reinterpret_cast<ScriptedDevice*>(device);
        self->asked.emplace_back(name);
        return self->offered.count(name) ? reinterpret_cast<PFN_vkVoidFunction>(&stub) : nullptr;
    }
};

// The names in these two lists pair up by position, with the KHR suffix as the only difference.
const std::vector<std::string> kSync2Core = {"vkCmdPipelineBarrier2", "vkCmdSetEvent2",
                                              "vkCmdWriteTimestamp2", "vkQueueSubmit2"};
const std::vector<std::string> kSync2Khr = {"vkCmdPipelineBarrier2KHR", "vkCmdSetEvent2KHR",
                                             "vkCmdWriteTimestamp2KHR", "vkQueueSubmit2KHR"};

// Offers both spellings of each function, so the first name tried succeeds and the recorded names
// show the preferred spelling alone.
ScriptedDevice everything() {
    ScriptedDevice device;
    for (const auto& list : {kSync2Core, kSync2Khr}) {
        device.offered.insert(list.begin(), list.end());
    }
    device.offered.insert({"vkGetBufferDeviceAddress", "vkGetBufferDeviceAddressKHR"});
    return device;
}

// A core name is tried first only from the version that made the function core: 1.2 for the buffer
// device address, 1.3 for synchronization 2. That is why the 1.2 case mixes a core name with KHR
// names. Since the first name resolves, the second must not appear in the record.
TEST(DeviceDispatchTest, ApiVersionDecidesWhichNameIsTriedFirst) {
    struct Case {
        uint32_t api;
        std::vector<std::string> asked;  // one name per slot, all offered
    };
    // The first macro argument is the variant and the second the major version. Version 2.0 has a
    // minor of 0 and must still count as newer than 1.3, so the minor number cannot be compared
    // alone.
    const Case cases[] = {
        {VK_MAKE_API_VERSION(0, 1, 1, 0),
         {"vkCmdPipelineBarrier2KHR", "vkCmdSetEvent2KHR", "vkCmdWriteTimestamp2KHR",
          "vkGetBufferDeviceAddressKHR", "vkQueueSubmit2KHR"}},
        {VK_MAKE_API_VERSION(0, 1, 2, 0),
         {"vkCmdPipelineBarrier2KHR", "vkCmdSetEvent2KHR", "vkCmdWriteTimestamp2KHR",
          "vkGetBufferDeviceAddress", "vkQueueSubmit2KHR"}},
        {VK_MAKE_API_VERSION(0, 1, 3, 0),
         {"vkCmdPipelineBarrier2", "vkCmdSetEvent2", "vkCmdWriteTimestamp2",
          "vkGetBufferDeviceAddress", "vkQueueSubmit2"}},
        {VK_MAKE_API_VERSION(0, 2, 0, 0),
         {"vkCmdPipelineBarrier2", "vkCmdSetEvent2", "vkCmdWriteTimestamp2",
          "vkGetBufferDeviceAddress", "vkQueueSubmit2"}},
        // A major of 0 is older than every 1.x, whatever its minor.
        {VK_MAKE_API_VERSION(0, 0, 5, 0),
         {"vkCmdPipelineBarrier2KHR", "vkCmdSetEvent2KHR", "vkCmdWriteTimestamp2KHR",
          "vkGetBufferDeviceAddressKHR", "vkQueueSubmit2KHR"}},
    };
    for (const auto& c : cases) {
        // A new device per case keeps the record free of names from earlier cases.
        ScriptedDevice device = everything();
        fsr4vk::DeviceDispatch table;
        // The last argument asks for queueSubmit2 as well, which adds the fifth name at the end of
        // the record.
        table.load(device.handle(), &ScriptedDevice::lookup, c.api, true);
        EXPECT_EQ(device.asked, c.asked) << std::hex << c.api;
        EXPECT_NE(table.cmdPipelineBarrier2, nullptr);
        EXPECT_NE(table.getBufferDeviceAddress, nullptr);
        EXPECT_NE(table.queueSubmit2, nullptr);
    }
}

// Version 1.3 prefers the core names, but this device offers only the KHR ones. Four slots are
// loaded and each needs two lookups, so eight names are recorded, core before KHR within each
// pair.
TEST(DeviceDispatchTest, SecondNameIsTheFallback) {
    ScriptedDevice device;
    device.offered = {kSync2Khr.begin(), kSync2Khr.end()};
    device.offered.insert("vkGetBufferDeviceAddressKHR");
    fsr4vk::DeviceDispatch table;
    table.load(device.handle(), &ScriptedDevice::lookup, VK_API_VERSION_1_3, false);
    const std::vector<std::string> asked = {
        "vkCmdPipelineBarrier2", "vkCmdPipelineBarrier2KHR", "vkCmdSetEvent2",
        "vkCmdSetEvent2KHR", "vkCmdWriteTimestamp2", "vkCmdWriteTimestamp2KHR",
        "vkGetBufferDeviceAddress", "vkGetBufferDeviceAddressKHR"};
    EXPECT_EQ(device.asked, asked);
    EXPECT_NE(table.cmdWriteTimestamp2, nullptr);
    // Not asked for: null although the device offers it, and never looked up.
    EXPECT_EQ(table.queueSubmit2, nullptr);
}

// The first slot fails under both names, which ends the load with an exception. Version 1.2 puts
// the KHR name first, and the message lists the names in the order they were tried.
TEST(DeviceDispatchTest, MissingBarrierNamesBothTriesAndTheHint) {
    ScriptedDevice device;  // offers nothing
    fsr4vk::DeviceDispatch table;
    try {
        table.load(device.handle(), &ScriptedDevice::lookup, VK_API_VERSION_1_2, false);
        // Reached only if load returns. FAIL records the failure and leaves the test without
        // throwing, so the handler below does not see it.
        FAIL() << "loaded";
    } catch (const std::runtime_error& e) {
        // what() returns a C string, so the text is compared with STREQ; EXPECT_EQ on two char
        // pointers would compare addresses.
        EXPECT_STREQ(e.what(),
                     "FSR4VK_ERROR_MISSING_DEVICE_FEATURES: missing Vulkan device entry point: "
                     "vkCmdPipelineBarrier2KHR or vkCmdPipelineBarrier2; required API=Vulkan 1.3 "
                     "or extension VK_KHR_synchronization2; required "
                     "feature=VkPhysicalDeviceSynchronization2Features.synchronization2=VK_TRUE "
                     "(or VkPhysicalDeviceVulkan13Features.synchronization2); enable at "
                     "vkCreateDevice, then recreate the device. Missing entry point is observed; "
                     "the loader does not reveal which feature bit was disabled");
    }
    // Later slots are not attempted.
    EXPECT_EQ(device.asked, (std::vector<std::string>{"vkCmdPipelineBarrier2KHR",
                                                       "vkCmdPipelineBarrier2"}));
}

// The hint between the names and the common ending is picked by function. Buffer device address
// points to Vulkan 1.2, the synchronization functions to 1.3, and descriptor buffers to an
// extension with no core version. A name without a hint, such as vkCreateEvent, is followed
// directly by the ending.
TEST(DeviceDispatchTest, HintFollowsTheFirstName) {
    const std::string tail =
        "; enable at vkCreateDevice, then recreate the device. Missing entry point is observed; "
        "the loader does not reveal which feature bit was disabled";
    const std::string prefix =
        "FSR4VK_ERROR_MISSING_DEVICE_FEATURES: missing Vulkan device entry point: ";
    EXPECT_EQ(fsr4vk::missing_entry_point_text({"vkGetBufferDeviceAddress",
                                                "vkGetBufferDeviceAddressKHR"}),
              prefix +
                  "vkGetBufferDeviceAddress or vkGetBufferDeviceAddressKHR; required API=Vulkan "
                  "1.2 or extension VK_KHR_buffer_device_address; required "
                  "feature=VkPhysicalDeviceBufferDeviceAddressFeatures.bufferDeviceAddress="
                  "VK_TRUE (or VkPhysicalDeviceVulkan12Features.bufferDeviceAddress)" + tail);
    EXPECT_EQ(fsr4vk::missing_entry_point_text({"vkQueueSubmit2KHR", "vkQueueSubmit2"}),
              prefix + "vkQueueSubmit2KHR or vkQueueSubmit2; required API=Vulkan 1.3 or "
                       "extension VK_KHR_synchronization2; required "
                       "feature=VkPhysicalDeviceSynchronization2Features.synchronization2="
                       "VK_TRUE (or VkPhysicalDeviceVulkan13Features.synchronization2)" + tail);
    EXPECT_EQ(fsr4vk::missing_entry_point_text({"vkCmdBindDescriptorBuffersEXT"}),
              prefix + "vkCmdBindDescriptorBuffersEXT; required extension=VK_EXT_descriptor_"
                       "buffer; required feature=VkPhysicalDeviceDescriptorBufferFeaturesEXT."
                       "descriptorBuffer=VK_TRUE" + tail);
    EXPECT_EQ(fsr4vk::missing_entry_point_text({"vkCreateEvent"}), prefix + "vkCreateEvent" + tail);
}

// Null arguments give std::invalid_argument, which is not a std::runtime_error, so callers can
// tell them from a missing entry point. The three ways in, the device table, the descriptor table
// and the descriptor check, share one text.
TEST(DeviceDispatchTest, NullDeviceOrLookupFailsBeforeAnyLookup) {
    ScriptedDevice device = everything();
    // The label tells the four calls apart in the output. Only invalid_argument is caught, so
    // another exception type leaves the lambda and fails the test.
    const auto expect_null_dispatch = [&](auto&& call, const char* label) {
        try {
            call();
            ADD_FAILURE() << label << ": loaded";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "missing Vulkan device dispatch") << label;
        }
    };
    fsr4vk::DeviceDispatch table;
    // The refusal must come before the first lookup: the scripted lookup would turn a null handle
    // into a null ScriptedDevice and write through it.
    expect_null_dispatch([&] { table.load(VK_NULL_HANDLE, &ScriptedDevice::lookup, VK_API_VERSION_1_3, false); },
                         "device table, null device");
    expect_null_dispatch([&] { table.load(device.handle(), nullptr, VK_API_VERSION_1_3, false); },
                         "device table, null lookup");
    expect_null_dispatch([&] { fsr4vk::DescriptorDispatch{VK_NULL_HANDLE, &ScriptedDevice::lookup}; },
                         "descriptor table");
    expect_null_dispatch(
        [&] { fsr4vk::validate_descriptor_commands(VK_NULL_HANDLE, &ScriptedDevice::lookup); },
        "descriptor check");
    EXPECT_TRUE(device.asked.empty());
}

// Listed in the order in which DescriptorDispatch fills its slots. The tests compare the record
// with this list, so the order matters here.
const std::vector<std::string> kDescriptorTable = {
    "vkGetDescriptorSetLayoutSizeEXT", "vkGetDescriptorSetLayoutBindingOffsetEXT",
    "vkGetDescriptorEXT", "vkCmdBindDescriptorBuffersEXT", "vkCmdSetDescriptorBufferOffsetsEXT",
    "vkCmdBindDescriptorBufferEmbeddedSamplersEXT"};

// The table and the check ask for the same six names in different orders. The check starts with
// vkGetDescriptorEXT, so on a device without the extension that is the name its error reports.
TEST(DescriptorDispatchTest, TableLoadsInSlotOrderAndTheCheckAsksForGetDescriptorFirst) {
    ScriptedDevice device;
    device.offered = {kDescriptorTable.begin(), kDescriptorTable.end()};
    const fsr4vk::DescriptorDispatch table{device.handle(), &ScriptedDevice::lookup};
    EXPECT_EQ(device.asked, kDescriptorTable);
    EXPECT_NE(table.cmdBindDescriptorBufferEmbeddedSamplers, nullptr);

    // Drops the names recorded by the table, so the next comparison sees only those of the check.
    device.asked.clear();
    fsr4vk::validate_descriptor_commands(device.handle(), &ScriptedDevice::lookup);
    EXPECT_EQ(device.asked,
              (std::vector<std::string>{"vkGetDescriptorEXT", "vkGetDescriptorSetLayoutSizeEXT",
                                        "vkGetDescriptorSetLayoutBindingOffsetEXT",
                                        "vkCmdBindDescriptorBuffersEXT",
                                        "vkCmdSetDescriptorBufferOffsetsEXT",
                                        "vkCmdBindDescriptorBufferEmbeddedSamplersEXT"}));

    ScriptedDevice partial;
    // Offers the list without its last name. The first five slots load and the sixth throws, so
    // the record still holds the full list.
    partial.offered = {kDescriptorTable.begin(), kDescriptorTable.end() - 1};
    EXPECT_THROW((fsr4vk::DescriptorDispatch{partial.handle(), &ScriptedDevice::lookup}),
                 std::runtime_error);
    EXPECT_EQ(partial.asked, kDescriptorTable);
}

// The installed driver (lavapipe here), with a device created without
// VK_EXT_descriptor_buffer: the check fails at its first name, and the
// synchronization-2 functions of a 1.3 device load under their core names.
class InstalledDeviceTest : public ::testing::Test {
protected:
    // Creates the smallest usable device. A machine without a driver skips the tests, while a
    // driver that lists no device or cannot create one fails them.
    void SetUp() override {
        VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
        app.apiVersion = VK_API_VERSION_1_3;
        VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
        info.pApplicationInfo = &app;
        if (vkCreateInstance(&info, nullptr, &instance_) != VK_SUCCESS) {
            GTEST_SKIP() << "no Vulkan driver";
        }
        // The count is the array's capacity on input and the number written on output. With more
        // than one device, Vulkan fills the single slot and returns VK_INCOMPLETE, which is why
        // that result is accepted below.
        uint32_t count = 1;
        VkPhysicalDevice physical = VK_NULL_HANDLE;
        const VkResult listed = vkEnumeratePhysicalDevices(instance_, &count, &physical);
        ASSERT_TRUE(listed == VK_SUCCESS || listed == VK_INCOMPLETE);
        ASSERT_EQ(count, 1u);
        VkPhysicalDeviceProperties properties{};
        vkGetPhysicalDeviceProperties(physical, &properties);
        // Takes the lower of the device's version and the 1.3 the application asked for, so a
        // newer driver is still treated as 1.3.
        api_ = properties.apiVersion < VK_API_VERSION_1_3 ? properties.apiVersion : VK_API_VERSION_1_3;
        const float priority = 1.0f;
        VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        queue.queueCount = 1;
        queue.pQueuePriorities = &priority;
        // No extension names and no feature structs are set. The tests on this device therefore
        // only look at function pointers and do not call them.
        VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
        device_info.queueCreateInfoCount = 1;
        device_info.pQueueCreateInfos = &queue;
        ASSERT_EQ(vkCreateDevice(physical, &device_info, nullptr, &device_), VK_SUCCESS);
    }
    // GoogleTest runs this even when SetUp skipped or failed halfway, so each handle is checked
    // first. The device has to go before the instance it was created from.
    void TearDown() override {
        if (device_ != VK_NULL_HANDLE) {
            vkDestroyDevice(device_, nullptr);
        }
        if (instance_ != VK_NULL_HANDLE) {
            vkDestroyInstance(instance_, nullptr);
        }
    }

    // Null until creation succeeds, which is what the checks in TearDown rely on.
    VkInstance instance_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    uint32_t api_ = 0;
};

// vkGetDeviceProcAddr returns null for functions of an extension that was not enabled, so the
// check stops at its first name and reports only that one.
TEST_F(InstalledDeviceTest, DescriptorBufferAbsenceIsReportedAtGetDescriptor) {
    try {
        fsr4vk::validate_descriptor_commands(device_, vkGetDeviceProcAddr);
        FAIL() << "the device offers descriptor buffers without the extension";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string{e.what()},
                  "FSR4VK_ERROR_MISSING_DEVICE_FEATURES: missing Vulkan device entry point: "
                  "vkGetDescriptorEXT; required extension=VK_EXT_descriptor_buffer; required "
                  "feature=VkPhysicalDeviceDescriptorBufferFeaturesEXT.descriptorBuffer=VK_TRUE; "
                  "enable at vkCreateDevice, then recreate the device. Missing entry point is "
                  "observed; the loader does not reveal which feature bit was disabled");
    }
}

TEST_F(InstalledDeviceTest, CoreSynchronization2Loads) {
    // Below 1.3 the core names need not resolve, and the KHR names would need an extension this
    // device was created without.
    if (api_ < VK_API_VERSION_1_3) {
        GTEST_SKIP() << "driver below Vulkan 1.3";
    }
    fsr4vk::DeviceDispatch table;
    table.load(device_, vkGetDeviceProcAddr, api_, false);
    EXPECT_NE(table.cmdPipelineBarrier2, nullptr);
    EXPECT_NE(table.cmdSetEvent2, nullptr);
    EXPECT_NE(table.cmdWriteTimestamp2, nullptr);
    EXPECT_NE(table.getBufferDeviceAddress, nullptr);
    // The last argument of load was false, so the slot stays null although a 1.3 driver has the
    // function.
    EXPECT_EQ(table.queueSubmit2, nullptr);
    // Compares with a direct lookup of the core name, which shows that the slot holds the driver's
    // own pointer for that name and not merely something non-null.
    EXPECT_EQ(reinterpret_cast<PFN_vkVoidFunction>(table.cmdPipelineBarrier2),
              vkGetDeviceProcAddr(device_, "vkCmdPipelineBarrier2"));
}

} // namespace
