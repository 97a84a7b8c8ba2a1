#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mirl::http::test {

// The loopback server of tests/server.py, started on a free port and stopped (by its
// process id) when this object goes away.
class TestServer {
 public:
  explicit TestServer(std::vector<std::string> extra_args = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by path.
  std::string url(const std::string& path) const;

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace mirl::http::test
