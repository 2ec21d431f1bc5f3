/*
 * Registers a Google Test environment during static initialization, so its SetUp runs ahead of the
 * first test and its TearDown after the last. SetUp builds the server step by step and fills the
 * table description last; an exception on the way is kept as text instead. SharedTableServer hands
 * out the description, or turns the kept text into a failure of whichever test asked.
 */
#include "webrtc/table_server.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "kit/temp_dir.hpp"
#include "platform/file_util.hpp"
#include "platform/webrtc/media_server.hpp"
#include "platform/webrtc/net_namespace.hpp"

namespace zarnovel::testkit {
namespace {

using platform::webrtc::MediaServer;
using platform::webrtc::NetNamespace;

class TableServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    try {
      NetNamespace::RemoveLeftovers(kPrefix);
      namespace_ = std::make_unique<NetNamespace>(kPrefix + std::to_string(::getpid()));
      inside_ = namespace_->Enter();
      folder_ = std::make_unique<TempDir>("zv-janus");
      server_ = MediaServer::Start({.folder = folder_->path(),
                                    .address = NetNamespace::kServerAddress,
                                    .iceInterfaces = NetNamespace::kServerInterface,
                                    .secret = kSecret,
                                    .rooms = {TableServer::kRoom, TableServer::kOtherRoom}});
      // Set last, so Get returns null unless every step above succeeded.
      table_ = TableServer{.url = server_->Url(), .secret = kSecret};
    } catch (const std::exception& e) {
      error_ = e.what();
    }
  }
  void TearDown() override {
    // What the server said is the first thing to read when a table test failed.
    if (server_ && ::testing::UnitTest::GetInstance()->Failed()) {
      server_->Stop();  // it writes its log out as it ends
      std::fprintf(stderr, "--- media server log (%s) ---\n%s--- end of media server log ---\n",
                   server_->LogFile().c_str(),
                   platform::ReadFile(server_->LogFile()).value_or("").c_str());
    }
    // Reverse order of SetUp: the server ends before its folder goes, and the scope before the
    // namespace it entered. After a SetUp that threw halfway the later pointers are null, and
    // reset does nothing on them.
    server_.reset();
    folder_.reset();
    inside_.reset();
    namespace_.reset();
  }

  const TableServer* Get() const { return table_ ? &*table_ : nullptr; }
  const std::string& Error() const { return error_; }

 private:
  static constexpr const char* kSecret = "zarnovel-test-room-secret";
  static inline const std::string kPrefix = "zvtable";
  std::unique_ptr<NetNamespace> namespace_;
  std::unique_ptr<NetNamespace::Scope> inside_;
  std::unique_ptr<TempDir> folder_;
  std::unique_ptr<MediaServer> server_;
  std::optional<TableServer> table_;
  std::string error_;
};

// Google Test takes ownership of the object, so this pointer is not for deleting.
TableServerEnvironment* const environment = static_cast<TableServerEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TableServerEnvironment));

}  // namespace

// ADD_FAILURE does not leave the calling test, so the caller has to check for null itself.
const TableServer* SharedTableServer() {
  const TableServer* server = environment->Get();
  if (!server) ADD_FAILURE() << "no media server for the table tests: " << environment->Error();
  return server;
}

}  // namespace zarnovel::testkit
