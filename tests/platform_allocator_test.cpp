#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace telvar::platform {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

// The C library raises its mapping threshold to the size of a mapped block once that is freed;
// after the setting, a large block allocated again after such a free still gets a mapping of its
// own (and goes back to the system when freed) instead of staying in the heap.
TEST(PlatformAllocator, LargeBlocksKeepTheirOwnMappingsAfterAFree) {
#if defined(__GLIBC__)
  if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator has no such threshold";
  keep_large_allocations_mapped();
  for (size_t size : {size_t{256} << 10, size_t{1} << 20, size_t{4} << 20}) {
    void* first = std::malloc(size);
    ASSERT_NE(first, nullptr);
    std::memset(first, 1, size);
    std::free(first);
    const size_t mapped = mallinfo2().hblks;
    void* second = std::malloc(size);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(mallinfo2().hblks, mapped + 1) << size << " bytes came from the heap";
    std::free(second);
    EXPECT_EQ(mallinfo2().hblks, mapped) << size << " bytes were not given back";
  }
#else
  GTEST_SKIP() << "the threshold is the GNU C library's";
#endif
}

}  // namespace
}  // namespace telvar::platform
