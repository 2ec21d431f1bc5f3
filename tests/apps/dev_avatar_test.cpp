/*
 * Drives the development server's avatar endpoints over loopback, first with a plain HTTP client
 * and then with the shell's own avatar service. Each test calls Start with the token and
 * moderation setting it needs, sends photos, and checks the answer, the console lines and what
 * lies in the media folder. The console lines arrive through a callback on the server's side, so
 * they are read under the mutex.
 */
#include "pack/dev_avatar.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "avatar/shell_avatar_service.hpp"
#include "kit/temp_dir.hpp"
#include "kit/test_platform.hpp"
#include "pack/dev_server.hpp"
#include "platform/file_util.hpp"
#include "shell/shell.hpp"
#include "shell/shell_api_auth.hpp"
#include "zarnovel/avatar_catalog.hpp"
#include "zarnovel/services.hpp"

namespace zarnovel::pack::testing {
namespace {

// Opens with the JPEG signature and goes on as plain text: enough to be accepted as a photo here,
// though no decoder could read it.
const std::string kJpeg = "\xFF\xD8\xFF\xE0 a development photo";

class DevAvatarTest : public ::testing::Test {
 protected:
  void Start(std::optional<std::string> token, bool moderation = true) {
    std::filesystem::create_directories(dir.path() / "tree");
    ServeOptions options;
    options.tree = dir.path() / "tree";
    options.port = 0;
    options.api = true;
    options.avatar.token = std::move(token);
    // A user name with path characters in it: its uploads must land in medya/aysex, with the
    // slashes and dots dropped, and not climb out of the media folder.
    options.avatar.user = "ayse/../x";
    options.avatar.media = dir.path() / "medya";
    options.avatar.moderation = moderation;
    server = std::make_unique<DevServer>(options, [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    });
    // The port chosen by the system; Upload and the tests' own clients read it, so Start has to
    // come before them.
    port = server->Start();
  }
  httplib::Result Upload(const std::string& bytes, const std::string& token,
                         const std::string& part = "file", const std::string& name = "ben.jpg") {
    httplib::Client client("127.0.0.1", port);
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    // The declared type is image/jpeg whatever the bytes are, so a refusal of text has to come
    // from looking at the content.
    const httplib::MultipartFormDataItems items = {{part, bytes, name, "image/jpeg"}};
    return client.Post("/api/oyun/profil/avatar/upload", headers, items);
  }

  // The mutex, the lines and the folder are declared before the server and so outlive it; its
  // callback uses the first two until it is destroyed.
  std::mutex mutex;
  std::vector<std::string> lines;
  testkit::TempDir dir{"zv-dev-avatar"};
  std::unique_ptr<DevServer> server;
  int port = 0;
};

TEST_F(DevAvatarTest, UploadsAreCheckedAndRefusedInTheApisWords) {
  Start("gizli-token");
  struct Case {
    std::string name, bytes, token, part;
    int status;
    std::string msg;
  };
  // The wrong token has the right length and differs in its last letter only. The large photo is 4
  // MiB of filler plus the JPEG bytes, so it is just over 4 MiB.
  const std::vector<Case> cases = {
      {"no token", kJpeg, "", "file", 401, "user.notfound"},
      {"wrong token", kJpeg, "gizli-tokem", "file", 401, "user.notfound"},
      {"no file part", kJpeg, "gizli-token", "foto", 400, "avatar.gecersiz"},
      {"text", "PNG but text only", "gizli-token", "file", 400, "avatar.gecersiz"},
      {"too large", kJpeg + std::string(4194304, 'x'), "gizli-token", "file", 413,
       "avatar.cok.buyuk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = Upload(c.bytes, c.token, c.part);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    const auto body = nlohmann::json::parse(res->body);
    EXPECT_EQ(body["msg"], c.msg);
    EXPECT_NE(body["hata"], 0);
  }
  // Checked before the accepted upload below, which creates this folder.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "medya" / "aysex"));

  auto ok = Upload(kJpeg, "gizli-token");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  const auto body = nlohmann::json::parse(ok->body);
  EXPECT_EQ(body["status"], "pending");
  const std::string url = body["msg"]["url"];
  ASSERT_TRUE(url.starts_with("/medya/aysex/")) << url;
  // Stored under a name of the server's making, and served back.
  httplib::Client client("127.0.0.1", port);
  // The returned address is relative to /api/oyun, so /medya/aysex/... is fetched as
  // /api/oyun/medya/aysex/...
  auto back = client.Get("/api/oyun" + url);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->status, 200);
  EXPECT_EQ(back->body, kJpeg);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("[api] avatar uploaded: user=ayse/../x file=ben.jpg");
  }));
}

// A file name is the client's text: an escape code in it must not reach the
// console as such (a cleared screen, a forged colour or title).
TEST_F(DevAvatarTest, TheClientsFileNameIsPrintedEscaped) {
  Start("gizli-token");
  const std::string name = "x\x1b[2J\x1b]0;t\x07.jpg\x9b";
  // One accepted photo and one refused: the name is printed on both paths, and each must escape
  // it.
  for (const std::string& bytes : {kJpeg, std::string("not an image")}) {
    auto res = Upload(bytes, "gizli-token", "file", name);
    ASSERT_TRUE(res);
  }
  std::lock_guard lock(mutex);
  int named = 0;
  for (const auto& line : lines) {
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x07'), std::string::npos) << line;
    // Adds one for each line holding the escaped name, so the two uploads must give exactly 2; a
    // path that stopped printing the name would fail too.
    named += line.find("x\\x1b[2J\\x1b]0;t\\x07.jpg\\x9b") != std::string::npos;
  }
  EXPECT_EQ(named, 2);
}

TEST_F(DevAvatarTest, WithoutATokenOrModerationNothingIsStored) {
  // With no token configured there is nothing a client could match, so any bearer token gets 401.
  Start(std::nullopt);
  auto res = Upload(kJpeg, "anything");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  // Ends the first server before the second is built; the assignment in Start alone would
  // construct the new one while the old still ran.
  server.reset();
  Start("t", false);
  auto refused = Upload(kJpeg, "t");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(nlohmann::json::parse(refused->body)["msg"], "avatar.moderasyon.yok");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "medya" / "aysex"));
}

// The shell's own service against the development server: catalog and upload.
TEST_F(DevAvatarTest, TheShellLoadsTheCatalogAndUploadsAgainstIt) {
  Start("t-42");
  testkit::TestPlatform platform;
  // The configuration needs the server's port, so the server is started first, and the file is in
  // place before the shell is installed.
  testkit::WriteFile(platform.folders().resources / "AppConfig.json",
                     R"({"apiBaseUrl":"http://127.0.0.1:)" + std::to_string(port) + R"(/api"})");
  Shell::Install();
  platform.prefs().SetString(ShellApiAuth::TokenKey, "t-42");
  // A cast to a reference throws std::bad_cast if the services lack the V2 interface, so the test
  // fails here and not on a null pointer.
  auto* avatar = dynamic_cast<IShellServicesV2&>(Shell::Services()).Avatar();

  auto catalog = avatar->LoadCatalogAsync();
  ASSERT_TRUE(platform.RunUntilRealtime([&] { return catalog.IsDone(); }));
  const auto& list = catalog.Result();
  // Without this check a built-in list could stand in for the server's and hide a failed download.
  EXPECT_FALSE(list.IsFallback);
  ASSERT_EQ(list.Avatars->size(), 40u);
  EXPECT_EQ(avatar::AvatarCatalog::Search(*list.Avatars, "ILIK").size(), 8u);
  // Every picture the catalog names loads.
  httplib::Client client("127.0.0.1", port);
  for (const auto& a : *list.Avatars) {
    // The server keeps the pictures under /games, while a.Path starts below it; Src is the full
    // address with the version query added.
    auto picture = client.Get("/games" + a.Path);
    ASSERT_TRUE(picture) << a.Id;
    EXPECT_EQ(picture->status, 200) << a.Id;
    EXPECT_TRUE(a.Src().ends_with(a.Path + "?v=1")) << a.Src();
  }

  const std::vector<std::uint8_t> bytes(kJpeg.begin(), kJpeg.end());
  auto upload = avatar->UploadAsync(bytes, "ben.jpg", "image/jpeg");
  ASSERT_TRUE(platform.RunUntilRealtime([&] { return upload.IsDone(); }));
  EXPECT_EQ(upload.Result().Status, AvatarUploadStatus::Pending);
  EXPECT_EQ(upload.Result().Message, "Fotoğrafın incelemeye alındı.");
  // Counts the folder's entries: one upload leaves exactly one file, with no temporary file beside
  // it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "medya" / "aysex"),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace zarnovel::pack::testing
