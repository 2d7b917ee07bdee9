#include "engine/sql/front/qxsqlNodeMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace qxsqlNodeMemory_test {

// Blocks of the given sizes, each checked zero-filled and aligned, then
// filled with aFill.
std::vector<void*> take(const std::vector<size_t>& aSizes, unsigned char aFill) {
    std::vector<void*> blocks;
    for (size_t size : aSizes) {
        auto* block = static_cast<unsigned char*>(qxSqlNodeAlloc(size));
        // Nodes cut from chunks lie on 16 bytes, the rest as the engine
        // allocator gives them.
        const uintptr_t alignment = qxSqlNodeChunksUsed() && size <= 1000 ? 16 : 8;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u) << size;
        for (size_t i = 0; i < size; ++i)
            if (block[i] != 0) {
                ADD_FAILURE() << "byte " << i << " of a block of " << size << " is not zero";
                break;
            }
        std::memset(block, aFill, size);
        blocks.push_back(block);
    }
    return blocks;
}

void giveBack(const std::vector<void*>& aBlocks) {
    for (void* block : aBlocks)
        qxSqlNodeFree(block);
}

// Node sizes as a tree has them, one beyond a chunk's share, enough for
// several chunks.
std::vector<size_t> treeSizes() {
    std::vector<size_t> sizes;
    for (int i = 0; i < 3000; ++i)
        sizes.push_back(i % 97 == 0 ? 5000 : size_t(72 + (i * 40) % 600));
    return sizes;
}

TEST(NodeMemory, BlocksComeZeroedAlignedAndDistinctAfterReuse) {
    const std::vector<size_t> sizes = treeSizes();
    for (int round = 0; round < 3; ++round) {
        std::vector<void*> blocks = take(sizes, static_cast<unsigned char>(0xA5 + round));
        // Every block holds its own fill: no two overlap.
        for (size_t i = 0; i < blocks.size(); ++i)
            ASSERT_EQ(*static_cast<unsigned char*>(blocks[i]), 0xA5 + round) << i;
        // Freed in another order than made, half first.
        for (size_t i = 0; i < blocks.size(); i += 2)
            qxSqlNodeFree(blocks[i]);
        for (size_t i = 1; i < blocks.size(); i += 2)
            qxSqlNodeFree(blocks[i]);
    }
    qxSqlNodeFree(nullptr);
}

TEST(NodeMemory, AStatementFreedLeavesItsChunkForTheNext) {
    if (!qxSqlNodeChunksUsed())
        GTEST_SKIP() << "nodes come from the engine allocator in this build";
    // On a thread of its own, whose chunks hold nothing else.
    std::thread([] {
    std::vector<void*> first = take({120, 160, 96}, 1);
    giveBack(first);
    void* start = qxSqlNodeAlloc(120);
    EXPECT_EQ(qxSqlNodeMemoryState().CurrentLive, 1);
    qxSqlNodeFree(start);
    EXPECT_EQ(qxSqlNodeMemoryState().CurrentLive, 0);
    // The same memory again, from the start of the chunk.
    std::vector<void*> second = take({120, 160, 96}, 2);
    EXPECT_EQ(second[0], start);
    EXPECT_EQ(qxSqlNodeMemoryState().CurrentLive, 3);
    giveBack(second);
    // A tree of several chunks: the free chunks are kept, up to a bound.
    giveBack(take(treeSizes(), 3));
    const TqxSqlNodeMemoryState state = qxSqlNodeMemoryState();
    EXPECT_TRUE(state.HasCurrent);
    EXPECT_EQ(state.CurrentLive, 0);
    EXPECT_GT(state.FreeChunks, 0);
    EXPECT_LE(state.FreeChunks, 16);
    }).join();
}

TEST(NodeMemory, NodesFreedOnOtherThreadsThanTheirs) {
    // A tree made on a thread that ends before it is freed here, a tree
    // made here and freed on threads of their own (half each), and blocks
    // made and freed on several threads at once.
    std::vector<void*> fromThread;
    std::thread([&] { fromThread = take(treeSizes(), 7); }).join();
    giveBack(fromThread);

    std::vector<void*> mine = take(treeSizes(), 8);
    std::vector<void*> half1(mine.begin(), mine.begin() + std::ptrdiff_t(mine.size() / 2));
    std::vector<void*> half2(mine.begin() + std::ptrdiff_t(mine.size() / 2), mine.end());
    std::thread t1([&] { giveBack(half1); });
    std::thread t2([&] { giveBack(half2); });
    t1.join();
    t2.join();

    std::vector<std::thread> threads;
    std::vector<std::vector<void*>> made(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&made, t] {
            for (int round = 0; round < 20; ++round)
                giveBack(take(treeSizes(), static_cast<unsigned char>(t + 1)));
            made[size_t(t)] = take(treeSizes(), static_cast<unsigned char>(t + 1));
        });
    for (std::thread& thread : threads)
        thread.join();
    // Each thread's last tree, freed crosswise while the others run.
    threads.clear();
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&made, t] { giveBack(made[size_t((t + 1) % 4)]); });
    for (std::thread& thread : threads)
        thread.join();
    // This thread goes on cutting its own chunk.
    giveBack(take({64, 64}, 9));
}

} // namespace qxsqlNodeMemory_test
