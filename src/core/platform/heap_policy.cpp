#include "core/platform/heap_policy.h"

#include <malloc.h>

namespace tolvi {

namespace {

constexpr int kOwnMappingFrom = 1 << 20;

} // namespace

void UsePageSizedBufferHeap()
{
    // A fixed threshold also stops the library from moving it (and the trim threshold with it).
    mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
}

void ReturnFreedMemory()
{
    malloc_trim(0);
}

} // namespace tolvi
