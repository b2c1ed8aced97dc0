// The contract cases on the fake platform: a device COM1 whose far side is
// the fake's input queue and its record of written bytes, on the virtual
// clock.
#include "fake_platform.h"
#include "platform_contract.h"

namespace {

bool waitedForever = false;

class FakeUnderTest : public PlatformUnderTest {
  public:
    void SetUp() override {
        fake::Reset();
        device_ = &fake::AddDevice("COM1");
    }
    void TearDown() override { fake::Reset(); }
    std::string Port() const override { return "COM1"; }
    std::string MissingPort() const override { return "COM9"; }
    void Send(const Bytes& bytes) override { fake::Queue(*device_, bytes); }
    void SendAfter(std::uint64_t ms, const Bytes& bytes) override { fake::QueueAfter(*device_, ms, bytes); }
    Bytes Received(std::size_t count) override {
        const std::size_t n = std::min(count, device_->output.size());
        return Bytes(device_->output.begin(), device_->output.begin() + static_cast<long>(n));
    }
    bool ReadEndsOnItsOwn(HANDLE handle, DWORD count) override {
        waitedForever = false;
        fake::OnWaitForever([] { waitedForever = true; });
        Bytes buffer(count + 1);
        DWORD got = 0;
        ReadFile(handle, buffer.data(), count, &got, nullptr);
        fake::OnWaitForever(nullptr);
        return !waitedForever;
    }

  private:
    fake::Device* device_ = nullptr;
};

}  // namespace

std::shared_ptr<PlatformUnderTest> LinkedPlatform() { return std::make_shared<FakeUnderTest>(); }

INSTANTIATE_PLATFORM_CONTRACT(Fake);
