// The program's allocator with the program's settings (jemalloc_settings.cpp is linked in here too).
#include <jemalloc/jemalloc.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace {

std::size_t resident_bytes_now() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

template <class T>
T allocator_option(const char* name) {
    T value{};
    std::size_t length = sizeof value;
    EXPECT_EQ(::mallctl(name, &value, &length, nullptr, 0), 0) << name;
    return value;
}

TEST(ProgramAllocator, StartsWithTheProgramsSettings) {
    EXPECT_TRUE(allocator_option<bool>("opt.background_thread"));
    EXPECT_TRUE(allocator_option<bool>("background_thread")) << "the purging threads run";
    EXPECT_GT(allocator_option<ssize_t>("opt.dirty_decay_ms"), 0);
    EXPECT_EQ(allocator_option<ssize_t>("opt.muzzy_decay_ms"), 0);
}

// The allocator hands freed space back by itself (no trim call): under load it keeps what is reused,
// and what stays unused for a few seconds goes, even between blocks that are still live and with no
// further allocation to trigger it.
TEST(ProgramAllocator, FreeSpaceBetweenLiveBlocksGoesBackToTheSystemByItself) {
    constexpr std::size_t kBlock = 16 * 1024;
    constexpr std::size_t kBlocks = 6000;  // about 94 MiB
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.reserve(kBlocks);
    for (std::size_t i = 0; i < kBlocks; ++i) {
        blocks.push_back(std::make_unique<char[]>(kBlock));
        std::memset(blocks.back().get(), 1, kBlock);
    }
    const auto before = resident_bytes_now();
    // Keep one block in 64: the freed space lies between live blocks.
    for (std::size_t i = 0; i < kBlocks; ++i) {
        if (i % 64 != 63)
            blocks[i].reset();
    }
    auto after = resident_bytes_now();
    for (int waited = 0; waited < 300 && after + 48u * 1024 * 1024 >= before; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = resident_bytes_now();
    }
    EXPECT_LT(after + 48u * 1024 * 1024, before) << "before " << before << " after " << after;
}

}  // namespace
