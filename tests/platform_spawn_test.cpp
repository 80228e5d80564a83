#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/settings_fixtures.h"
#include "support/test_core.h"
#include "support/wait.h"

namespace telvar::test {
namespace {

// Descriptors of the kinds the web engine leaves open without close-on-exec, each put at a
// number of its own: a listening socket (its debugging port), the write end of a pipe (a channel
// to one of its processes) and a file opened for writing (a file of its profile).
class OpenDescriptors {
 public:
  static constexpr int kListener = 40, kChannel = 41, kFile = 42;

  explicit OpenDescriptors(const fs::path& file) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    int channel[2];
    EXPECT_EQ(::pipe(channel), 0);
    read_end_ = channel[0];
    int f = ::open(file.c_str(), O_WRONLY | O_CREAT, 0600);
    // dup2 gives the copy no close-on-exec, whatever the original had.
    for (auto [from, to] : {std::pair{listener, kListener}, {channel[1], kChannel}, {f, kFile}}) {
      EXPECT_EQ(::dup2(from, to), to);
      ::close(from);
    }
  }
  ~OpenDescriptors() {
    for (int fd : {kListener, kChannel, kFile, read_end_}) ::close(fd);
  }

 private:
  int read_end_ = -1;
};

// Writes to `result` which of the descriptors above it found open in itself.
platform::SpawnSpec reporting_child(const fs::path& result) {
  platform::SpawnSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c",
               "for n in 40 41 42; do if [ -e /proc/$$/fd/$n ]; then printf '%s ' $n; fi; done > \"$1.part\" && "
               "mv \"$1.part\" \"$1\"",
               "sh", result.string()};
  return spec;
}

// Every way the launcher starts a program (the installer on its own, the game and the tools
// with their output read, the desktop's opener with its output dropped): the child gets the
// standard streams and none of the launcher's other descriptors, so nothing of the launcher
// lives on in it after the launcher has ended.
TEST(PlatformSpawn, ChildrenGetNoDescriptorBeyondTheStandardStreams) {
  TempDir dir;
  OpenDescriptors open(dir / "profile-file");
  struct Case {
    const char* name;
    bool detached, pipes, null_output;
  };
  for (const Case& c : std::vector<Case>{{"detached", true, false, false},
                                         {"output piped", false, true, false},
                                         {"output dropped", false, false, true}}) {
    SCOPED_TRACE(c.name);
    const fs::path result = dir / (std::string("fds-") + c.name);
    platform::SpawnSpec spec = reporting_child(result);
    spec.detached = c.detached;
    spec.pipe_stdout = spec.pipe_stderr = c.pipes;
    spec.null_output = c.null_output;
    platform::Platform p;
    auto child = p.spawn(spec);
    ASSERT_TRUE(child.ok()) << child.error();
    ASSERT_TRUE(wait_for_file(result));
    EXPECT_EQ(read_bytes(result), "");
    if (!c.detached) {
      EXPECT_EQ((*child)->wait().code, 0);
    }
  }
}

}  // namespace
}  // namespace telvar::test
