// The media server the table runs on, and what it lets in: only a token signed with
// the room secret, not expired, and only into the room the token names.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/sim/room_token.hpp"
#include "platform/webrtc/janus_session.hpp"
#include "platform/webrtc/janus_token.hpp"
#include "webrtc/table_server.hpp"

namespace zarnovel::platform::webrtc {
namespace {

using testkit::SharedTableServer;
using testkit::TableServer;

std::string Token(const std::string& room, std::int64_t expires, const std::string& secret) {
  return MintTableToken({.identity = "Ayse", .room = room, .expires = expires}, secret);
}

// Joins `room` as a publisher with `token`; the server's refusal, or an empty text
// once it let the player in. A join is answered by an event of the handle.
std::string JoinRefusal(const TableServer& server, const std::string& token,
                        const std::string& room) {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<nlohmann::json> answer;
  const auto parts = SplitTableToken(token);
  if (!parts) return "not a table token";
  try {
    JanusSession session(
        server.url, parts->session,
        [&](const JanusSession::Event& event) {
          if (!event.body.contains("plugindata")) return;
          std::lock_guard lock(mutex);
          answer = event.body["plugindata"]["data"];
          changed.notify_all();
        },
        nullptr);
    const auto handle = session.Attach(kRoomPlugin);
    session.Message(handle, {{"request", "join"},
                             {"ptype", "publisher"},
                             {"room", room},
                             {"display", "Ayse"},
                             {"token", parts->room}});
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return answer.has_value(); }))
      return "no answer to the join";
    if (answer->contains("error_code"))
      return std::to_string(answer->value("error_code", 0)) + " " + answer->value("error", "");
    return answer->value("videoroom", "") == "joined" ? "" : "unexpected answer " + answer->dump();
  } catch (const JanusError& e) {
    return std::to_string(e.Code()) + " " + e.what();
  }
}

TEST(MediaServer, LetsInOnlyAValidTokenForItsRoom) {
  const TableServer* server = SharedTableServer();
  ASSERT_TRUE(server);
  const std::int64_t now = sim::UnixNow();
  EXPECT_EQ(JoinRefusal(*server, Token(TableServer::kRoom, now + 600, server->secret),
                        TableServer::kRoom),
            "");
  struct Case {
    const char* what;
    std::string token;
    std::string room;
  };
  const Case refused[] = {
      {"forged", Token(TableServer::kRoom, now + 600, "not-the-secret"), TableServer::kRoom},
      {"expired", Token(TableServer::kRoom, now - 5, server->secret), TableServer::kRoom},
      {"another room's", Token(TableServer::kOtherRoom, now + 600, server->secret),
       TableServer::kRoom},
      {"without its room half",
       SplitTableToken(Token(TableServer::kRoom, now + 600, server->secret))->session + ";x",
       TableServer::kRoom},
  };
  for (const auto& c : refused)
    EXPECT_NE(JoinRefusal(*server, c.token, c.room), "") << c.what << " token let in";
}

}  // namespace
}  // namespace zarnovel::platform::webrtc
