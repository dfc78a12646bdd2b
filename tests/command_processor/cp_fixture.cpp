/*
 * Gives the command processor's tests their guest memory, a rasterizer whose calls become
 * comparable lines of text, and helpers that step a task on the calling thread or synchronize with
 * the processor's own thread. The recording overrides go through one helper that appends under a
 * mutex, so a test can read the record while another thread adds to it. Callables meant to land
 * behind the host copies are parked in a separate list until asked for. Attaching and holding a
 * pass rely on interrupts, and the handler is registered before the action that raises its signal.
 */
#include "cp_fixture.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/platform/irq_controller.h"
#include "runtime_memory/test_support.h"
#include "support/test_time.h"

namespace CpTest {

// The header leaves this type incomplete, so the constructor and destructor of Guest, which need
// it complete for the unique_ptr, have to stay in this file.
struct Guest::Block {
    explicit Block(u64 size) : direct(size) {}
    MemoryTest::DirectBlock direct;
};

Guest::Guest(u64 size) : block(std::make_unique<Block>(size)), size(size) {
    base = block->direct.Map(0, size);
    if (base == nullptr) {
        // Marks the test as failed without stopping it. base stays null, which tells the
        // destructor that there is nothing to unmap.
        ADD_FAILURE() << "no guest memory";
        return;
    }
    std::memset(base, 0, size);
}

Guest::~Guest() {
    if (base != nullptr) {
        EXPECT_EQ(Runtime::Memory::direct_unmap(base, size), 0);
    }
}

// The range must fit: offset + 4 * dwords.size() may reach the mapped size but not pass it.
u64 Guest::Put(u64 offset, const std::vector<u32>& dwords) {
    std::memcpy(base + offset, dwords.data(), dwords.size() * 4);
    return Addr(offset);
}

void FakeRasterizer::Note(std::string text) {
    std::scoped_lock lock(mutex);
    calls.push_back(std::move(text));
}

std::vector<std::string> FakeRasterizer::Calls() {
    std::scoped_lock lock(mutex);
    return calls;
}

void FakeRasterizer::ClearCalls() {
    std::scoped_lock lock(mutex);
    calls.clear();
}

std::vector<std::string> FakeRasterizer::CallsOf(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& call : Calls()) {
        // A search that starts at 0 can match at position 0 alone, so this is a starts-with test.
        // A short prefix takes in longer names: "Draw" also returns the DrawIndirect lines.
        if (call.rfind(prefix, 0) == 0) {
            out.push_back(call);
        }
    }
    return out;
}

void FakeRasterizer::Draw(bool is_indexed, u32 index_offset, const Vulkan::PreparedDraw*) {
    Note(fmt::format("Draw({},{})", is_indexed, index_offset));
}

void FakeRasterizer::DrawIndirect(bool is_indexed, u64 address, u32 offset, u32 stride,
                                  u32 max_count, u64 count_address, u16 base_vertex_slot,
                                  u16 start_instance_slot) {
    Note(fmt::format("DrawIndirect({},{:#x},{},{},{},{:#x},{},{})", is_indexed, address, offset,
                     stride, max_count, count_address, base_vertex_slot, start_instance_slot));
}

void FakeRasterizer::DispatchDirect() {
    Note("DispatchDirect");
}

void FakeRasterizer::DispatchIndirect(u64 address, u32 offset, u32 size) {
    Note(fmt::format("DispatchIndirect({:#x},{},{})", address, offset, size));
}

bool FakeRasterizer::RunInOrder(InOrderCallback callback, const void* data, u32 size, u64 mask) {
    // Noted before the work is handed on, so with the pipe off whatever the callback records comes
    // after this line.
    Note(fmt::format("RunInOrder({},{:#x})", size, mask));
    return QueueingRasterizer::RunInOrder(callback, data, size, mask);
}

void FakeRasterizer::NotePendingGpuWrite(u64 address, u64 size) {
    Note(fmt::format("NotePendingGpuWrite({:#x},{})", address, size));
}

void FakeRasterizer::DrainDrawPipe(u32 reason, u32, const char*) {
    // The line and function are left out, so expectations do not depend on where the drain was
    // called.
    Note(fmt::format("Drain({})", reason));
}

void FakeRasterizer::ScopeMarkerBegin(std::string_view name, bool from_guest) {
    Note(fmt::format("MarkerBegin({},{})", name, from_guest));
}

void FakeRasterizer::ScopeMarkerEnd(bool from_guest) {
    Note(fmt::format("MarkerEnd({})", from_guest));
}

void FakeRasterizer::ScopedMarkerInsertColor(std::string_view name, u32 color, bool from_guest) {
    Note(fmt::format("MarkerColor({},{:#x},{})", name, color, from_guest));
}

void FakeRasterizer::RetireSubmission() {
    Note("RetireSubmission");
}

void FakeRasterizer::OnSubmit() {
    Note("OnSubmit");
}

void FakeRasterizer::Flush() {
    Note("Flush");
}

void FakeRasterizer::Finish() {
    Note("Finish");
}

void FakeRasterizer::SignalAfterHostCopies(Common::UniqueFunction<void> callable) {
    if (!pipe_thread) {
        callable();
        return;
    }
    deferred.push_back(std::move(callable));
}

void FakeRasterizer::WaitDeferredSignals() {
    // Moved out first, so that a signal that defers another callable appends to the emptied member
    // and not to the vector being walked. That callable then waits for the next call.
    std::vector<Common::UniqueFunction<void>> run = std::move(deferred);
    deferred.clear();
    for (auto& signal : run) {
        Note("deferred fence");
        signal();
    }
}

void FakeRasterizer::FillBuffer(u64 address, u32 bytes, u32 value, bool is_gds) {
    Note(fmt::format("FillBuffer({:#x},{},{:#x},{})", address, bytes, value, is_gds));
}

void FakeRasterizer::CopyBuffer(u64 dst, u64 src, u32 bytes, bool dst_is_gds, bool src_is_gds) {
    Note(fmt::format("CopyBuffer({:#x},{:#x},{},{},{})", dst, src, bytes, dst_is_gds,
                     src_is_gds));
}

void FakeRasterizer::WriteGds(u64 offset, const void* data, u32 bytes) {
    std::string text;
    for (u32 i = 0; i < bytes; ++i) {
        text += fmt::format("{:02x}", static_cast<const u8*>(data)[i]);
    }
    Note(fmt::format("WriteGds({:#x},{})", offset, text));
}

u32 FakeRasterizer::ReadDataFromGds(u32 gds_offset) {
    Note(fmt::format("ReadDataFromGds({})", gds_offset));
    return QueueingRasterizer::ReadDataFromGds(gds_offset);
}

void Attach(Liverpool& lp, FakeRasterizer* r) {
    // Has to register before SetRasterizer: a signal raised earlier would go uncounted and the
    // loop below would not end.
    IrqCounter idle(9);
    lp.SetRasterizer(r);
    while (idle.Count() == 0) {
        std::this_thread::yield();
    }
    if (r != nullptr) {
        r->ClearCalls();
    }
}

FakeRasterizer& CpCase::Attach(bool pipe) {
    raster = std::make_unique<FakeRasterizer>(lp);
    raster->pipe = pipe;
    CpTest::Attach(lp, raster.get());
    return *raster;
}

void CpCase::TearDown() {
    // The fixture's members are destroyed after this, raster before lp, so lp must have let go of
    // the pointer by now.
    if (raster) {
        CpTest::Attach(lp, nullptr);
    }
}

std::string Captured(const std::function<void()>& run) {
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
}

std::size_t Occurrences(const std::string& output, const std::string& text) {
    std::size_t count = 0;
    // Each search restarts one character on, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (std::size_t at = output.find(text); at != std::string::npos;
         at = output.find(text, at + 1)) {
        ++count;
    }
    return count;
}

bool Drive(Liverpool::Task& task, int turns) {
    // Done is tested before each Resume, so a finished task is not resumed again.
    for (int i = 0; i < turns && !task.Done(); ++i) {
        task.Resume();
    }
    return task.Done();
}

bool RunGraphics(Liverpool& lp, const std::vector<u32>& dcb, const std::vector<u32>& ccb) {
    Liverpool::Task task = lp.ProcessGraphics(dcb, ccb, kNoSeq, nullptr);
    return Drive(task);
}

bool WaitIdle(Liverpool& lp) {
    const auto deadline = QmTest::GiveUpTime();
    while (!lp.IsGpuIdle()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The flip handler sends the host call from inside the pass, and that call reports through inside
// and then blocks on released. The member order matters, since released takes its future from
// release.
PassHold::PassHold(Liverpool& lp)
    : lp(lp), dcb(Pm4::Stream().Packet(Op::Nop, {Pm4::kFlipMarker, 0}).Dwords()),
      released(release.get_future().share()) {
    Platform::IrqController::Instance().Register(
        Platform::InterruptId::GfxFlip,
        [this](Platform::InterruptId) {
            this->lp.SendCommand([this] {
                inside.set_value();
                released.wait();
            });
        },
        this);
}

PassHold::~PassHold() {
    Platform::IrqController::Instance().Unregister(Platform::InterruptId::GfxFlip, this);
}

void PassHold::Start() {
    lp.SubmitGfx(dcb, {});
    // Good for one Start per object: a promise hands out its future once and is set once.
    inside.get_future().wait();
}

void PassHold::Release() {
    release.set_value();
}

IrqCounter::IrqCounter(u32 id) : id(id) {
    // The address of this object is the key of the registration, so the destructor has to pass the
    // same id and pointer.
    Platform::IrqController::Instance().Register(
        static_cast<Platform::InterruptId>(id), [this](Platform::InterruptId) { ++count; },
        this);
}

IrqCounter::~IrqCounter() {
    Platform::IrqController::Instance().Unregister(static_cast<Platform::InterruptId>(id), this);
}

} // namespace CpTest
