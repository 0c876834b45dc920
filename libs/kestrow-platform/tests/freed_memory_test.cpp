#include "kestrow/platform/freed_memory.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kestrow::platform {
namespace {

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif

TEST(FreedMemory, FreeSpaceBetweenLiveBlocksGoesBackToTheSystem) {
    if (kOwnAllocator)
        GTEST_SKIP() << "the sanitizer's allocator keeps its own free lists";
    constexpr std::size_t kBlock = 16 * 1024;  // below the size the allocator maps on its own
    constexpr std::size_t kBlocks = 6000;      // about 94 MiB
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.reserve(kBlocks);
    for (std::size_t i = 0; i < kBlocks; ++i) {
        blocks.push_back(std::make_unique<char[]>(kBlock));
        std::memset(blocks.back().get(), 1, kBlock);
    }
    // Keep one block in 64: the freed space lies between live blocks, where the heap cannot shrink.
    for (std::size_t i = 0; i < kBlocks; ++i) {
        if (i % 64 != 63)
            blocks[i].reset();
    }
    EXPECT_GT(freed_bytes_held(), 64u * 1024 * 1024);
    EXPECT_FALSE(return_freed_memory(1024u * 1024 * 1024)) << "below the threshold nothing is done";

    const auto before = resident_bytes();
    EXPECT_TRUE(return_freed_memory(FreedMemoryReturn::kThreshold));
    const auto after = resident_bytes();
    EXPECT_LT(after + 48u * 1024 * 1024, before) << "before " << before << " after " << after;
}

TEST(FreedMemory, TheTimerStopsWithItsOwner) {
    const auto started = std::chrono::steady_clock::now();
    { const FreedMemoryReturn returning; }
    EXPECT_LT(std::chrono::steady_clock::now() - started, FreedMemoryReturn::kEvery);
}

}  // namespace
}  // namespace kestrow::platform
