#pragma once
// The real media server the table tests share: one per test process, in a network
// namespace of its own, made before the first test and removed after the last. The
// test process's main thread enters the namespace first, so the server, the clients
// and every thread they start live in it. When the namespace cannot be made, every
// test that needs the server fails with the reason.

#include <string>

namespace zarnovel::testkit {

struct TableServer {
  std::string url;     // the server's HTTP API
  std::string secret;  // signs the table tokens
  // Rooms that exist on it.
  static constexpr const char* kRoom = "masa-1";
  static constexpr const char* kOtherRoom = "masa-2";
};

// The shared server; fails the calling test (and returns null) when it is not there.
const TableServer* SharedTableServer();

}  // namespace zarnovel::testkit
