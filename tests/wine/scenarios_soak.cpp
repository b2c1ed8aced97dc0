// The soak: a run of mixed reads and writes against a simulator that loses
// and garbles replies at random (the run script starts it with seeded
// --fault rules). The host owns data block 1 (64 words, all 0 in the
// built-in image), keeps its own copy of what it wrote there, and checks
// every value that a read returns against that copy. A wrong value is a
// fault of the driver whatever the line did; a request that fails in all
// five attempts is possible (rarely) and only leaves the word it wrote
// unknown until the next successful read of it.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "host_context.h"
#include "scenarios.h"
#include "station.h"

namespace wine_host {
namespace {

constexpr std::int32_t kBlock = 1;
constexpr std::int32_t kWords = 64;
constexpr int kRequests = 120;
constexpr unsigned kHostSeed = 7;

struct Tally {
    int requests = 0;
    int failed = 0;    // answered 2: every attempt failed
    int refused = 0;   // answered anything but 0 or 2
    int compared = 0;  // values checked against the host's copy
    int wrong = 0;
};

class Soak {
  public:
    explicit Soak(HostContext& context) : context_(context), copy_(kWords, 0), known_(kWords, true) {}

    void Run() {
        for (int n = 0; n < kRequests; ++n) {
            const unsigned kind = Pick(100);
            if (kind < 30) {
                WriteWord();
            } else if (kind < 45) {
                WriteBit();
            } else if (kind < 75) {
                ReadSingle();
            } else {
                ReadBlock();
            }
        }
    }

    const Tally& Result() const { return tally_; }

    void RecordExpectedImage() const {
        for (std::int32_t w = 0; w < kWords; ++w) {
            if (known_[w]) ExpectInPlc(kBlock, w, copy_[w]);
        }
    }

  private:
    unsigned Pick(unsigned below) { return std::uniform_int_distribution<unsigned>(0, below - 1)(random_); }

    // Half of the values are made of the protocol's control bytes, so that
    // most frames carry doubled DLEs.
    std::uint16_t Value() {
        static const std::uint8_t control[] = {0x10, 0x10, 0x02, 0x03, 0x04, 0x06, 0x12, 0x16, 0x00, 0xFF};
        if (Pick(2) == 0) return static_cast<std::uint16_t>(Pick(0x10000));
        return static_cast<std::uint16_t>(control[Pick(sizeof control)] << 8 | control[Pick(sizeof control)]);
    }

    bool Done(std::int32_t code) {
        ++tally_.requests;
        if (code == OXA_DONE) return true;
        if (code == OXA_FAILED) {
            ++tally_.failed;
        } else {
            ++tally_.refused;
        }
        return false;
    }

    void Compare(std::int32_t word, std::uint16_t got, const char* how) {
        if (!known_[word]) {
            copy_[word] = got;
            known_[word] = true;
            return;
        }
        ++tally_.compared;
        if (got != copy_[word]) {
            ++tally_.wrong;
            std::printf("    %s of DB1.%d gave 0x%04X, the host wrote 0x%04X\n", how, static_cast<int>(word), got,
                        copy_[word]);
        }
    }

    void WriteWord() {
        const std::int32_t word = static_cast<std::int32_t>(Pick(kWords));
        const std::uint16_t value = Value();
        const bool done = Done(SingleWrite(context_, kBlock, word, -1, value));
        copy_[word] = value;
        known_[word] = done;
    }

    void WriteBit() {
        const std::int32_t word = static_cast<std::int32_t>(Pick(kWords));
        const std::int32_t bit = static_cast<std::int32_t>(Pick(16));
        const bool set = Pick(2) == 0;
        const bool done = Done(SingleWrite(context_, kBlock, word, bit, set ? 1 : 0));
        const std::uint16_t mask = static_cast<std::uint16_t>(1u << bit);
        copy_[word] =
            set ? static_cast<std::uint16_t>(copy_[word] | mask) : static_cast<std::uint16_t>(copy_[word] & ~mask);
        known_[word] = known_[word] && done;
    }

    void ReadSingle() {
        const std::int32_t word = static_cast<std::int32_t>(Pick(kWords));
        const bool oneBit = Pick(3) == 0;
        const std::int32_t bit = oneBit ? static_cast<std::int32_t>(Pick(16)) : -1;
        const ReadResult read = SingleRead(context_, kBlock, word, bit);
        if (!Done(read.code)) return;
        if (!oneBit) {
            Compare(word, read.value, "SingleRead");
        } else if (known_[word]) {
            ++tally_.compared;
            const std::uint16_t expected = (copy_[word] >> bit) & 1u;
            if (read.value != expected) {
                ++tally_.wrong;
                std::printf("    SingleRead of DB1.%d bit %d gave %u, the host wrote 0x%04X\n", static_cast<int>(word),
                            static_cast<int>(bit), read.value, copy_[word]);
            }
        }
    }

    void ReadBlock() {
        const std::int32_t first = static_cast<std::int32_t>(Pick(kWords));
        const std::int32_t count = 1 + static_cast<std::int32_t>(Pick(static_cast<unsigned>(kWords - first)));
        std::vector<std::uint16_t> words;
        if (!Done(BlockRead(context_, kBlock, first, count, words))) return;
        for (std::int32_t k = 0; k < count; ++k) Compare(first + k, words[k], "BlockRead");
    }

    HostContext& context_;
    std::mt19937 random_{kHostSeed};
    std::vector<std::uint16_t> copy_;
    std::vector<bool> known_;
    Tally tally_;
};

int CountLines(const std::string& log, const std::string& text) {
    int count = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
}

}  // namespace

void SoakReadsReturnWhatWasWritten(HostContext& context) {
    TakeLog(context);
    const auto start = std::chrono::steady_clock::now();
    Soak soak(context);
    soak.Run();
    soak.RecordExpectedImage();
    const Tally& tally = soak.Result();
    const std::string log = TakeLog(context);
    const int retried = CountLines(log, "# of retries");
    const int attemptsFailed = CountLines(log, " (r=");
    std::printf(
        "    %d requests in %.1f s: %d failed in every attempt, %d refused; %d values compared, %d wrong; "
        "%d failed attempts logged, %d reads retried\n",
        tally.requests, MillisecondsSince(start) / 1000.0, tally.failed, tally.refused, tally.compared, tally.wrong,
        attemptsFailed, retried);
    EXPECT_EQ(tally.wrong, 0);
    EXPECT_EQ(tally.refused, 0);
    EXPECT_EQ(tally.requests, kRequests);
    // The faults reached the driver, and it recovered from nearly all of them.
    EXPECT_TRUE(retried > 0);
    EXPECT_TRUE(tally.failed * 20 <= tally.requests);
    EXPECT_TRUE(tally.compared >= kRequests);
}

}  // namespace wine_host
