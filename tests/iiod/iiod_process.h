// pelmor-iiod run the way a service manager runs it, in the background with its log collected,
// and a raw client for it. (The real libiio clients run to their end through runProgram.)
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace pelmor::testing {

// pelmor-iiod on a free loopback port, serving the simulator at `busName`.
class IiodServer {
 public:
  IiodServer(const std::string& busName, const std::vector<std::string>& extraArgs = {});
  ~IiodServer();
  IiodServer(const IiodServer&) = delete;
  IiodServer& operator=(const IiodServer&) = delete;

  bool started() const { return port_ != 0; }
  int port() const { return port_; }
  std::string uri() const { return "ip:127.0.0.1:" + std::to_string(port_); }

  // Blocks until the log holds `text` (true) or the safety net passes (false).
  bool waitForLog(const std::string& text,
                  std::chrono::seconds safetyNet = std::chrono::seconds(20));
  std::string log();

  // SIGTERM, then the exit status.
  int stop();

 private:
  void collect(int fd);

  std::unique_ptr<ChildProcess> child_;
  int port_ = 0;
  std::thread logReader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string log_;
};

// A raw connection to the server, for what no well-behaved client sends.
class RawClient {
 public:
  explicit RawClient(int port, int receiveBuffer = 0);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(const std::string& bytes);
  // One line without its "\n"; empty optional-like "" with closed()==true at the end.
  std::string line(std::chrono::seconds safetyNet = std::chrono::seconds(20));
  std::string bytes(std::size_t count, std::chrono::seconds safetyNet = std::chrono::seconds(20));
  // True when the server closed the connection (seen within the safety net).
  bool closedByServer(std::chrono::seconds safetyNet = std::chrono::seconds(20));
  void close();

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  std::string buffered_;
  bool eof_ = false;
};

}  // namespace pelmor::testing
