// Runs a compute module made by the builder on the Vulkan device and checks
// the words it wrote.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include "shader_recompiler/backend/spirv/builder/module.h"
#include "support/spirv_tools.h"

namespace {

using Spirv::Id;

// BuildShader assembles a SPIR-V module that fills a storage buffer, and the test validates it,
// runs it on the first Vulkan device and compares every word. The buffer lives in host-visible
// memory that stays mapped from before the dispatch until after the check, so no copy back is
// needed. Descriptor set 0, binding 0, the entry name and the workgroup size of 64 appear both in
// the module and in the host code and have to agree.
constexpr u32 kCount = 256;

// data[gid.x] = gid.x * 3 + 1, over 256 invocations in workgroups of 64.
std::vector<u32> BuildShader() {
    Spirv::Module m;
    m.AddCapability(spv::Capability::Shader);
    const Id void_t = m.OpTypeVoid();
    const Id u32_t = m.OpTypeInt(32, 0);
    const Id v3u = m.OpTypeVector(u32_t, 3);
    const Id rt = m.OpTypeRuntimeArray(u32_t);
    // Four bytes per element make the array tightly packed, so the host can read the buffer as
    // plain u32 words.
    m.Decorate(rt, spv::Decoration::ArrayStride, {4});
    // A runtime array cannot be the buffer's interface type by itself; it has to be the last
    // member of a struct decorated as Block.
    const Id block = m.OpTypeStruct({rt});
    m.Decorate(block, spv::Decoration::Block);
    m.MemberDecorate(block, 0, spv::Decoration::Offset, {0});
    const Id ssbo = m.AddGlobalVariable(m.OpTypePointer(spv::StorageClass::StorageBuffer, block),
                                        spv::StorageClass::StorageBuffer);
    m.Decorate(ssbo, spv::Decoration::DescriptorSet, {0});
    m.Decorate(ssbo, spv::Decoration::Binding, {0});
    const Id gid = m.AddGlobalVariable(m.OpTypePointer(spv::StorageClass::Input, v3u),
                                       spv::StorageClass::Input);
    // The GlobalInvocationId built-in must be an input vector of three 32-bit integers, which is
    // why v3u exists although only x is used.
    m.Decorate(gid, spv::Decoration::BuiltIn,
               {static_cast<u32>(spv::BuiltIn::GlobalInvocationId)});
    const Id main_fn = m.OpFunction(void_t, spv::FunctionControlMask::MaskNone,
                                    m.OpTypeFunction(void_t));
    // A function body has to begin with a label, which opens the block that OpReturn ends.
    m.AddLabel();
    const Id x = m.OpCompositeExtract(u32_t, m.OpLoad(v3u, gid), {0});
    // Invocation 5 stores 5 * 3 + 1 = 16; the largest value, at 255, is 766.
    const Id value = m.OpIAdd(u32_t, m.OpIMul(u32_t, x, m.Constant(u32_t, 3u)),
                              m.Constant(u32_t, 1u));
    // The first index, constant 0, selects the struct member and the second the array element. The
    // result type must be a pointer in the same storage class as ssbo.
    const Id ptr = m.OpAccessChain(m.OpTypePointer(spv::StorageClass::StorageBuffer, u32_t), ssbo,
                                   {m.Constant(u32_t, 0u), x});
    m.OpStore(ptr, value);
    m.OpReturn();
    m.OpFunctionEnd();
    // Input variables used by the entry point must be listed in its interface, hence gid.
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, main_fn, "main", {gid});
    m.AddExecutionMode(main_fn, spv::ExecutionMode::LocalSize, {64, 1, 1});
    return m.Assemble();
}

// ASSERT_EQ returns from the enclosing function on failure, so the macro fits only functions
// returning void. It prints the text of the call that failed.
#define VK_OK(call) ASSERT_EQ((call), VK_SUCCESS) << #call

TEST(ComputeRun, ModuleWritesTheExpectedWords) {
    const std::vector<u32> code = BuildShader();
    // The streamed message is evaluated only on failure, so a valid module is validated once.
    ASSERT_EQ(SpirvTest::Validate(code).exit_code, 0) << SpirvTest::Validate(code).output;

    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ici.pApplicationInfo = &app;
    VkInstance instance{};
    VK_OK(vkCreateInstance(&ici, nullptr, &instance));
    // The count limits the answer to one device. VK_INCOMPLETE then just means that there are
    // more, and the check on count below catches a system with none.
    uint32_t count = 1;
    VkPhysicalDevice physical{};
    const VkResult enumerated = vkEnumeratePhysicalDevices(instance, &count, &physical);
    ASSERT_TRUE(enumerated == VK_SUCCESS || enumerated == VK_INCOMPLETE);
    ASSERT_EQ(count, 1u);

    uint32_t families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, nullptr);
    std::vector<VkQueueFamilyProperties> props(families);
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, props.data());
    uint32_t family = 0;
    // Takes the first family with compute support; if there is none, family ends up equal to
    // families and the assertion after the loop fails.
    while (family < families && !(props[family].queueFlags & VK_QUEUE_COMPUTE_BIT)) {
        ++family;
    }
    ASSERT_LT(family, families);
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    qci.queueFamilyIndex = family;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    VkDevice device{};
    VK_OK(vkCreateDevice(physical, &dci, nullptr, &device));
    VkQueue queue{};
    vkGetDeviceQueue(device, family, 0, &queue);

    VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bci.size = kCount * sizeof(u32);
    bci.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    VkBuffer buffer{};
    VK_OK(vkCreateBuffer(device, &bci, nullptr, &buffer));
    VkMemoryRequirements req{};
    vkGetBufferMemoryRequirements(device, buffer, &req);
    VkPhysicalDeviceMemoryProperties mem{};
    vkGetPhysicalDeviceMemoryProperties(physical, &mem);
    uint32_t type = 0;
    // Coherent memory lets the host read the mapped words without invalidating the range first.
    const VkMemoryPropertyFlags want =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // A type qualifies only if the buffer allows it and it has both wanted properties; comparing
    // with want rejects a type that has just one of them.
    while (type < mem.memoryTypeCount &&
           !((req.memoryTypeBits & (1u << type)) && (mem.memoryTypes[type].propertyFlags & want) == want)) {
        ++type;
    }
    ASSERT_LT(type, mem.memoryTypeCount);
    VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    // The required size may be larger than the 1024 bytes of the buffer because of alignment.
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = type;
    VkDeviceMemory memory{};
    VK_OK(vkAllocateMemory(device, &mai, nullptr, &memory));
    VK_OK(vkBindBufferMemory(device, buffer, memory, 0));
    void* mapped = nullptr;
    VK_OK(vkMapMemory(device, memory, 0, bci.size, 0, &mapped));
    // The smallest expected word is 1, so a word the shader never writes stays 0 and fails the
    // check.
    std::memset(mapped, 0, bci.size);

    VkShaderModuleCreateInfo smci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // codeSize is in bytes, while the vector counts words.
    smci.codeSize = code.size() * sizeof(u32);
    smci.pCode = code.data();
    VkShaderModule shader{};
    VK_OK(vkCreateShaderModule(device, &smci, nullptr, &shader));

    VkDescriptorSetLayoutBinding binding{};
    binding.binding = 0;
    binding.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    binding.descriptorCount = 1;
    binding.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    VkDescriptorSetLayoutCreateInfo dslci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    dslci.bindingCount = 1;
    dslci.pBindings = &binding;
    VkDescriptorSetLayout set_layout{};
    VK_OK(vkCreateDescriptorSetLayout(device, &dslci, nullptr, &set_layout));
    VkPipelineLayoutCreateInfo plci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    plci.setLayoutCount = 1;
    plci.pSetLayouts = &set_layout;
    VkPipelineLayout layout{};
    VK_OK(vkCreatePipelineLayout(device, &plci, nullptr, &layout));
    VkComputePipelineCreateInfo cpci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    cpci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    cpci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    cpci.stage.module = shader;
    // This has to match the name given to AddEntryPoint.
    cpci.stage.pName = "main";
    cpci.layout = layout;
    VkPipeline pipeline{};
    VK_OK(vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &cpci, nullptr, &pipeline));

    VkDescriptorPoolSize pool_size{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1};
    VkDescriptorPoolCreateInfo dpci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    dpci.maxSets = 1;
    dpci.poolSizeCount = 1;
    dpci.pPoolSizes = &pool_size;
    VkDescriptorPool pool{};
    VK_OK(vkCreateDescriptorPool(device, &dpci, nullptr, &pool));
    VkDescriptorSetAllocateInfo dsai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    dsai.descriptorPool = pool;
    dsai.descriptorSetCount = 1;
    dsai.pSetLayouts = &set_layout;
    VkDescriptorSet set{};
    VK_OK(vkAllocateDescriptorSets(device, &dsai, &set));
    VkDescriptorBufferInfo dbi{buffer, 0, VK_WHOLE_SIZE};
    // dstBinding and dstArrayElement stay 0, which is the one binding of the layout.
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = set;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    write.pBufferInfo = &dbi;
    // The set is written before it is bound, since updating it after that would invalidate the
    // command buffer.
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);

    VkCommandPoolCreateInfo cpoolci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    cpoolci.queueFamilyIndex = family;
    VkCommandPool cmd_pool{};
    VK_OK(vkCreateCommandPool(device, &cpoolci, nullptr, &cmd_pool));
    VkCommandBufferAllocateInfo cbai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    cbai.commandPool = cmd_pool;
    cbai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cbai.commandBufferCount = 1;
    VkCommandBuffer cmd{};
    VK_OK(vkAllocateCommandBuffers(device, &cbai, &cmd));
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    VK_OK(vkBeginCommandBuffer(cmd, &begin));
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0, nullptr);
    // 256 / 64 = 4 workgroups. The count of 256 must stay a multiple of 64, or the division would
    // leave the last words unwritten.
    vkCmdDispatch(cmd, kCount / 64, 1, 1);
    // Waiting for the queue shows that the shader has finished, but its writes become visible to
    // host reads only through this barrier.
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                         1, &barrier, 0, nullptr, 0, nullptr);
    VK_OK(vkEndCommandBuffer(cmd));
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    VK_OK(vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE));
    // The host must not read the words or destroy any object below while the dispatch may still be
    // running.
    VK_OK(vkQueueWaitIdle(queue));

    const auto* words = static_cast<const u32*>(mapped);
    for (u32 i = 0; i < kCount; ++i) {
        ASSERT_EQ(words[i], i * 3 + 1) << "word " << i;
    }

    // Objects go before what they were made from, with the device and the instance last.
    // Destroying the two pools also frees the command buffer and the descriptor set.
    vkDestroyCommandPool(device, cmd_pool, nullptr);
    vkDestroyDescriptorPool(device, pool, nullptr);
    vkDestroyPipeline(device, pipeline, nullptr);
    vkDestroyPipelineLayout(device, layout, nullptr);
    vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
    vkDestroyShaderModule(device, shader, nullptr);
    vkUnmapMemory(device, memory);
    vkDestroyBuffer(device, buffer, nullptr);
    vkFreeMemory(device, memory, nullptr);
    vkDestroyDevice(device, nullptr);
    vkDestroyInstance(instance, nullptr);
}

} // namespace

#undef VK_OK
