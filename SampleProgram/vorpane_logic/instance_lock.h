// One Vorpane per user and device world: a second one would open the same units and end the
// first one's recording with a USB error. The lock is an flock on a file of this user's, so the
// kernel drops it when the holder ends, however it ends: a crash leaves no stale lock.
//
// Threads: any; an object is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <string>

namespace vorpane {

class InstanceLock {
 public:
  enum class Result { Acquired, HeldElsewhere, Failed };

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // The lock file of `uid` for the device world `busName`: in `runtimeDir` when it is given (a
  // directory private to the user), else in /tmp with the user id in the name. The simulator
  // bus is a world of its own: a Vorpane on one bus (as every display test runs, many at once
  // on buses of their own) must not keep another off a different one. An empty bus name is the
  // default world (the real units, or the user's own simulator).
  static std::string pathFor(const char* runtimeDir, uid_t uid, const std::string& busName);
  // pathFor with this process's XDG_RUNTIME_DIR, user and PELMOR_SIM_BUS.
  static std::string defaultPath();

  // Takes the lock at `path` without waiting. HeldElsewhere: another process (or another
  // InstanceLock of this one) holds it. Failed: the file cannot be opened or is not this
  // user's, `error` says why.
  Result acquire(const std::string& path, std::string& error);
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace vorpane
