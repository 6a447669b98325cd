// The TCP side: listens, admits peers by the allow-list and the connection limit, and serves
// each admitted connection on a thread of its own, so that a client that waits for samples or
// stops reading holds up no other.
//
// Threads: run() on one thread; requestStop() from any (it is async-signal-safe).
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peer_filter.h"
#include "session.h"
#include "unit_table.h"

namespace pelmor::iiod {

struct ServerOptions {
  ListenAddress listen{"127.0.0.1", 30431};
  std::vector<Network> allow;  // empty: every peer
  int maxClients = 32;
  SessionLimits limits;
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; false with a message in `error`.
  bool listen(std::string& error);
  // The address actually bound (the port chosen when 0 was asked).
  std::string boundAddress() const;
  std::uint16_t boundPort() const;
  // Accepts and serves until requestStop(); then ends every connection and its recordings.
  void run();
  void requestStop();

 private:
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void accept();
  void reap(bool all);

  ServerOptions options_;
  UnitTable units_;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::mutex connectionsMutex_;
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace pelmor::iiod
