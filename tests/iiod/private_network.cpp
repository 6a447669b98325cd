// Each run of the pelmor-iiod tests gets a network namespace of its own where it can (root or
// CAP_SYS_ADMIN): a loopback nobody else binds, so the servers, simulators and clients it starts
// (all inherit the namespace) neither meet other tests' ports nor reach anything outside.
// Where the namespace cannot be made the tests run on the machine's loopback, as before;
// PELMOR_TEST_SHARED_NETWORK=1 asks for that.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

bool bringLoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  ::close(fd);
  return up;
}

// Runs before main, while the process has its one thread: every thread and child started later
// inherits the namespace.
struct PrivateNetwork {
  PrivateNetwork() {
    const char* shared = std::getenv("PELMOR_TEST_SHARED_NETWORK");
    if (shared != nullptr && std::strcmp(shared, "1") == 0) return;
    const int original = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original < 0) return;
    if (::unshare(CLONE_NEWNET) == 0 && !bringLoopbackUp()) ::setns(original, CLONE_NEWNET);
    ::close(original);
  }
};

const PrivateNetwork privateNetwork;

}  // namespace
