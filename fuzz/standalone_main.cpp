// Runs a fuzz target without libFuzzer, for the ordinary build's tests: every file of the seed
// folders first, then random mutations of them for the given number of seconds. A crash leaves
// the input that caused it in "crash-input" in the working folder.
//
//   fuzz_<target>_brief [-seconds=N] [-seed=N] FOLDER...

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// Stands in for the fuzzing engine around the linked target, whose entry point is declared here.
// main loads each seed file into memory, installs SaveAndDie for the fatal signals, runs the seeds
// unchanged, then runs mutated copies until the time is up. Run copies an input into the global
// buffer before calling the target, so the signal handler can write out exactly what was being
// processed. That buffer and its size are the only state shared with the handler.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Seeds are cut to this length when loaded, mutated inputs after each change, and Run clamps once
// more because g_current cannot grow.
constexpr std::size_t kMaxInput = 4096;
// The input being run, for the crash handler to save.
std::uint8_t g_current[kMaxInput];
std::size_t g_currentSize = 0;

// Restricts itself to open, write, close, signal and raise, which may be called in a signal
// handler; allocating or using stdio here could hang after heap damage. Restoring the default
// action and raising the signal again makes the process end by the original signal, so whoever
// started it sees a crash and not a normal exit.
void SaveAndDie(int signalNumber) {
    const int fd = ::open("crash-input", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, g_current, g_currentSize);
        ::close(fd);
    }
    static const char kSaid[] = "fuzz target crashed; the input is in crash-input\n";
    // Minus one leaves out the terminating zero.
    [[maybe_unused]] const ssize_t n = ::write(2, kSaid, sizeof kSaid - 1);
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

// The copy must be complete before the target is called, or a crash would save the previous input.
void Run(const std::vector<std::uint8_t>& input) {
    g_currentSize = std::min(input.size(), kMaxInput);
    std::memcpy(g_current, input.data(), g_currentSize);
    LLVMFuzzerTestOneInput(g_current, g_currentSize);
}

// One random change of the kinds that find parser faults: flipped bits, special bytes, bytes
// inserted, removed or repeated, and pieces of another seed spliced in.
void Mutate(std::vector<std::uint8_t>& input, const std::vector<std::vector<std::uint8_t>>& seeds,
            std::mt19937_64& random) {
    static const std::uint8_t kSpecial[] = {0,   '\n', '\r', ',', '=', '"',  '\'', ':',
                                            '#', '-',  '0',  '9', ' ', 0x7F, 0x80, 0xFF};
    // A position in 0 to n-1; the test for zero avoids a division by zero.
    const auto pick = [&random](std::size_t n) {
        return n == 0 ? 0 : static_cast<std::size_t>(random() % n);
    };
    switch (random() % 6) {
        case 0:
            // An empty input has no byte to change, so this round does nothing; only the insertion
            // and splice cases can make it grow.
            if (!input.empty()) {
                input[pick(input.size())] ^= static_cast<std::uint8_t>(1U << (random() % 8));
            }
            break;
        case 1:
            if (!input.empty()) {
                input[pick(input.size())] = kSpecial[pick(sizeof kSpecial)];
            }
            break;
        case 2:
            // Size plus one allows insertion at the very end, and at position 0 of an empty input.
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)),
                         kSpecial[pick(sizeof kSpecial)]);
            break;
        case 3:
            if (!input.empty()) {
                const std::size_t at = pick(input.size());
                // With 20 bytes and at = 15, five remain, so count is 1 to 5 and the erase stays
                // inside the input.
                const std::size_t count = 1 + pick(std::min<std::size_t>(16, input.size() - at));
                input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
                            input.begin() + static_cast<std::ptrdiff_t>(at + count));
            }
            break;
        case 4:
            if (!input.empty()) {
                const std::size_t at = pick(input.size());
                const std::size_t count = 1 + pick(std::min<std::size_t>(64, input.size() - at));
                // Copied out first because a vector must not insert a range of its own elements.
                const std::vector<std::uint8_t> piece(
                    input.begin() + static_cast<std::ptrdiff_t>(at),
                    input.begin() + static_cast<std::ptrdiff_t>(at + count));
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)),
                             piece.begin(), piece.end());
            }
            break;
        default: {
            const auto& other = seeds[pick(seeds.size())];
            if (!other.empty()) {
                const std::size_t at = pick(other.size());
                const std::size_t count = 1 + pick(other.size() - at);
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)),
                             other.begin() + static_cast<std::ptrdiff_t>(at),
                             other.begin() + static_cast<std::ptrdiff_t>(at + count));
            }
            break;
        }
    }
    if (input.size() > kMaxInput) {
        input.resize(kMaxInput);
    }
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3;
    std::uint64_t seed = std::random_device{}();
    std::vector<std::vector<std::uint8_t>> seeds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-seconds=", 0) == 0) {
            seconds = std::stod(arg.substr(9));
        } else if (arg.rfind("-seed=", 0) == 0) {
            seed = std::stoull(arg.substr(6));
        } else {
            const QDir folder(QString::fromLocal8Bit(argv[i]));
            // Sorted by name, so the same folders give the same seed order and a repeated -seed
            // picks the same inputs.
            for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
                QFile file(folder.filePath(name));
                if (file.open(QIODevice::ReadOnly)) {
                    const QByteArray bytes = file.readAll().left(kMaxInput);
                    seeds.emplace_back(bytes.begin(), bytes.end());
                }
            }
        }
    }
    // The mutation loop takes a remainder by seeds.size(), so one empty seed stands in when no
    // file was loaded.
    if (seeds.empty()) {
        seeds.emplace_back();
    }
    for (int signalNumber : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        ::signal(signalNumber, SaveAndDie);
    }
    for (const auto& input : seeds) {
        Run(input);
    }
    std::mt19937_64 random(seed);
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
    std::uint64_t runs = seeds.size();
    std::vector<std::uint8_t> input;
    while (std::chrono::steady_clock::now() < end) {
        // The clock is read once per 64 inputs, so a run may go slightly over its time.
        for (int batch = 0; batch < 64; ++batch) {
            input = seeds[static_cast<std::size_t>(random() % seeds.size())];
            const int changes = 1 + static_cast<int>(random() % 8);
            for (int change = 0; change < changes; ++change) {
                Mutate(input, seeds, random);
            }
            Run(input);
            ++runs;
        }
    }
    // Prints the seed, random or given, so that the same sequence can be started again with -seed.
    std::printf("%llu runs (seed %llu, %zu seed inputs), no finding\n",
                static_cast<unsigned long long>(runs), static_cast<unsigned long long>(seed),
                seeds.size());
    return 0;
}
