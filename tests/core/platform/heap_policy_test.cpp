#include "core/platform/heap_policy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <malloc.h>

using namespace tolvi;

namespace {

// Through a volatile pointer, so that the compiler keeps every allocation and its free.
void* volatile g_block = nullptr;

size_t OwnMappings()
{
    return mallinfo2().hblks;
}

} // namespace

// A freed page buffer must not move the C library's mapping threshold above the next pages: each
// still gets a mapping of its own, which goes back to the system as soon as it is freed.
TEST(HeapPolicy, PageSizedBuffersKeepMappingsOfTheirOwnAfterLargerOnesWereFreed)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own heaps";
#endif
    UsePageSizedBufferHeap();
    g_block = std::malloc(24 << 20);
    std::free(g_block);
    for (const size_t size : {size_t{1} << 20, size_t{8} << 20, size_t{16} << 20}) {
        const size_t before = OwnMappings();
        g_block = std::malloc(size);
        EXPECT_EQ(OwnMappings(), before + 1) << size;
        std::free(g_block);
        EXPECT_EQ(OwnMappings(), before) << size;
    }
    g_block = std::malloc(512 << 10);
    const size_t small = OwnMappings();
    std::free(g_block);
    EXPECT_EQ(OwnMappings(), small) << "a buffer under 1 MB comes from the heap";
    ReturnFreedMemory();
}
