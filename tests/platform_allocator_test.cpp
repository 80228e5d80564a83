#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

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

// The value of GLIBC_TUNABLES a program started now is given, as `env` prints it; nullopt when
// it has none.
std::optional<std::string> tunables_of_a_child() {
  Platform platform;
  auto r = platform.run_captured("env", {});
  EXPECT_TRUE(r.ok());
  if (!r.ok()) return std::nullopt;
  std::istringstream lines(r->out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("GLIBC_TUNABLES=", 0) == 0) return line.substr(std::strlen("GLIBC_TUNABLES="));
  }
  return std::nullopt;
}

// Programs started while the setting lives get the threshold after the tunables already set;
// those started afterwards get the environment as it was.
TEST(PlatformAllocator, ProgramsStartedMeanwhileKeepLargeBlocksMappedAndLaterOnesDoNot) {
  const char* outer = std::getenv("GLIBC_TUNABLES");
  const std::optional<std::string> saved = outer ? std::optional<std::string>(outer) : std::nullopt;
  struct Case {
    std::optional<std::string> before;
    std::string meanwhile;
  };
  const Case cases[] = {
      {std::nullopt, "glibc.malloc.mmap_threshold=131072"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=131072"},
      {"", "glibc.malloc.mmap_threshold=131072"},
  };
  for (const auto& c : cases) {
    const std::string label = c.before ? "'" + *c.before + "'" : "unset";
    if (c.before) {
      ::setenv("GLIBC_TUNABLES", c.before->c_str(), 1);
    } else {
      ::unsetenv("GLIBC_TUNABLES");
    }
    {
      const LargeAllocationsMappedInChildren children;
      EXPECT_EQ(tunables_of_a_child(), std::optional<std::string>(c.meanwhile)) << label;
    }
    EXPECT_EQ(tunables_of_a_child(), c.before) << label;
  }
  if (saved) {
    ::setenv("GLIBC_TUNABLES", saved->c_str(), 1);
  } else {
    ::unsetenv("GLIBC_TUNABLES");
  }
}

}  // namespace
}  // namespace telvar::platform
