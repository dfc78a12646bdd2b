#pragma once

// Fake back ends of the FSR 4 front behind its host interface: each answers
// as told (succeeds, fails and heals, fails for good) and notes what it was
// asked in a journal. Shared by the front's tests and the temporal
// upscaler's, which drives the front over them on a real device.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gpu/upscaling/fsr4/front/fsr4_backend.h"

namespace Fsr4Fakes {

using Vulkan::Fsr4Backend;
using Vulkan::Fsr4Facts;
using Vulkan::Fsr4Frame;

/// How a fake back end answers.
enum class Behaviour { Succeeds, FailsAndHeals, FailsFatally };

struct Journal {
    std::map<Fsr4Backend, int> created;
    std::map<Fsr4Backend, int> recorded;
    std::map<Fsr4Backend, int> alive;
    int finishes = 0;
    int released_outputs = 0;
    /// Every frame a back end was handed, as it was handed.
    std::vector<Fsr4Frame> frames;
    /// Run by a succeeding back end on the frame it records, in place of its
    /// own answer (it may record commands or substitute the output).
    std::function<void(Fsr4Frame&)> on_record;
};

class FakeMethod final : public Vulkan::Fsr4Method {
public:
    FakeMethod(Fsr4Backend which_, Behaviour behaviour_, Journal& journal_)
        : which{which_}, behaviour{behaviour_}, journal{journal_} {
        ++journal.created[which];
        ++journal.alive[which];
    }
    ~FakeMethod() override { --journal.alive[which]; }
    bool Record(Fsr4Frame& frame) override {
        ++journal.recorded[which];
        journal.frames.push_back(frame);
        if (behaviour != Behaviour::Succeeds) {
            return false;
        }
        if (journal.on_record) {
            journal.on_record(frame);
        } else if (which == Fsr4Backend::Native) {
            frame.output.width = 1234;  // the DX12 path substitutes its shared output
        }
        return true;
    }
    std::string Error() const override {
        switch (behaviour) {
        case Behaviour::Succeeds:
            return {};
        case Behaviour::FailsAndHeals:
            return "fake refused this frame";
        case Behaviour::FailsFatally:
            return "fake broke for good";
        }
        return {};
    }
    bool Fatal() const override { return behaviour == Behaviour::FailsFatally; }
    std::string Describe() const override { return "fake model"; }
    void ReleaseOutput(VkCommandBuffer) override { ++journal.released_outputs; }

private:
    Fsr4Backend which;
    Behaviour behaviour;
    Journal& journal;
};

/// A host of fake back ends (a back end it was not told of fails fatally)
/// over a fake scheduler whose command buffers are numbered handles.
class FakeHost final : public Vulkan::Fsr4Host {
public:
    FakeHost(Fsr4Facts facts_, std::map<Fsr4Backend, Behaviour> behaviours_, Journal& journal_)
        : facts{std::move(facts_)}, behaviours{std::move(behaviours_)}, journal{journal_} {}
    Fsr4Facts Facts() override { return facts; }
    std::unique_ptr<Vulkan::Fsr4Method> Create(Fsr4Backend backend) override {
        const auto found = behaviours.find(backend);
        const Behaviour b = found != behaviours.end() ? found->second : Behaviour::FailsFatally;
        return std::make_unique<FakeMethod>(backend, b, journal);
    }
    VkCommandBuffer CommandBuffer() override {
        return reinterpret_cast<VkCommandBuffer>(static_cast<std::uintptr_t>(0x1000 + tick));
    }
    void Finish() override {
        ++journal.finishes;
        ++tick;
    }
    void WaitSubmitted() override {}
    void Wait(u64) override {}
    u64 CurrentTick() override { return tick; }
    u64 GpuTick(bool) override { return tick - 1; }
    VkPhysicalDevice PhysicalDevice() override { return VK_NULL_HANDLE; }
    VkDevice Device() override { return VK_NULL_HANDLE; }

private:
    Fsr4Facts facts;
    std::map<Fsr4Backend, Behaviour> behaviours;
    Journal& journal;
    u64 tick = 1;
};

/// The machine of the switching cases: the Vulkan provider and the DX12 path
/// both usable for 4.1.1, no 4.1.2 anywhere.
inline Fsr4Facts SwitchingFacts() {
    Fsr4Facts f;
    f.vendor_id = 0x1002;
    f.provider_ready = true;
    f.provider_code = 0;
    f.dx12_interop = true;
    f.native_available = true;
    f.fsr411_dx12_code = 0;
    f.interop_code = 0;
    f.driver412_ready = false;
    f.driver412_code = 3;
    f.dx12_412_probe = false;
    f.dx12_412_probe_code = 3;
    return f;
}

} // namespace Fsr4Fakes
