/*
 * Runs the shell's avatar service against a test HTTP server and checks photo uploads, file name
 * cleaning and catalog loading. InstallAgainst writes the configuration, installs the shell,
 * stores the credentials and hands back the service, and Wait then runs the platform until a task
 * has finished. A fixture test sets the server's answer first, starts the call, and then compares
 * both the result and the requests the server recorded. Those records add up over a test, so the
 * expected counts are running totals. Tests that need another base address, or no shell at all,
 * build their own platform instead of using the fixture.
 */
#include "avatar/shell_avatar_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kit/http_server.hpp"
#include "kit/sanitized.hpp"
#include "kit/temp_dir.hpp"
#include "kit/test_platform.hpp"
#include "shell/shell.hpp"
#include "shell/shell_api_auth.hpp"
#include "zarnovel/avatar_catalog.hpp"
#include "zarnovel/services.hpp"

namespace zarnovel::avatar {
namespace {

constexpr const char* kUpload = "/api/oyun/profil/avatar/upload";
// This path lies outside /api although the fixture's base address ends in /api/, so the service
// has to go back to the site's root to reach it.
constexpr const char* kCatalog = "/games/img/avatar/catalog.json";

// Only the first four bytes look like a JPEG; the rest is filler. The copy is clipped to the
// vector's size, so Jpeg(4) is just the header and a smaller size does not write past the end.
std::vector<std::uint8_t> Jpeg(std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0x11);
  const std::uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE0};
  std::copy(head, head + std::min(size, sizeof head), bytes.begin());
  return bytes;
}

std::vector<std::uint8_t> Png(std::size_t size = 64) {
  std::vector<std::uint8_t> bytes(size, 0x22);
  const std::uint8_t head[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  std::copy(head, head + std::min(size, sizeof head), bytes.begin());
  return bytes;
}

// A literal passed here is measured up to its first zero byte, so signatures containing one would
// be cut short. Bytes above 0x7F keep their bit pattern when converted from char.
std::vector<std::uint8_t> Bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// Installs the shell's services against `apiBase`, with a stored token and client id.
ShellAvatarService* InstallAgainst(testkit::TestPlatform& platform, const std::string& apiBase) {
  // The address is pasted into the JSON without escaping, so it must not contain quotes or
  // backslashes.
  testkit::WriteFile(platform.folders().resources / "AppConfig.json",
                     R"({"apiBaseUrl":")" + apiBase + R"("})");
  Shell::Install();
  // The credentials are stored after the installation, and a test may replace them later: the
  // service uses the value present when an upload starts.
  platform.prefs().SetString(ShellApiAuth::TokenKey, "tok-123");
  platform.prefs().SetString(ShellApiAuth::WsUuidKey, "ws-9");
  // The two casts fail differently: services that lack the V2 interface throw std::bad_cast, while
  // an avatar service of another type gives a null pointer. The fixture asserts on the pointer;
  // callers outside it use the pointer unchecked.
  return dynamic_cast<ShellAvatarService*>(
      dynamic_cast<IShellServicesV2&>(Shell::Services()).Avatar());
}

template <class T>
T Wait(testkit::TestPlatform& platform, const Task<T>& task) {
  // EXPECT is used because ASSERT cannot return from a function with a value. After a timeout the
  // failure is recorded and Result() is still called on the unfinished task.
  EXPECT_TRUE(platform.RunUntilRealtime([&] { return task.IsDone(); }, 20));
  return task.Result();
}

class AvatarServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service = InstallAgainst(platform, server.url("/api/"));
    ASSERT_NE(service, nullptr);
  }

  template <class T>
  T Wait(const Task<T>& task) {
    // The qualification is required: inside the class the name Wait finds this one-argument member
    // first and hides the namespace's function.
    return avatar::Wait(platform, task);
  }
  AvatarUploadResult Upload(std::vector<std::uint8_t> bytes, std::string name = "p.jpg",
                            std::string mime = "") {
    return Wait(service->UploadAsync(std::move(bytes), std::move(name), std::move(mime)));
  }

  // Members are destroyed in reverse order, so the platform goes before the server that its
  // requests talk to. The service pointer is borrowed from the installed shell and must not be
  // deleted here.
  testkit::HttpServer server;
  testkit::TestPlatform platform;
  ShellAvatarService* service = nullptr;
};

TEST_F(AvatarServiceTest, EveryServerAnswerMapsToItsStatus) {
  struct Case {
    int http;
    std::string body;
    AvatarUploadStatus status;
    // Filled only in the rows whose server text is a dotted key such as avatar.gecersiz. Plain
    // text such as "bakım" reaches Message alone.
    std::string code;
    std::string message;
  };
  using S = AvatarUploadStatus;
  // The rows also fix which signal wins. A true "hata" beats "status":"ok" even under HTTP 200, a
  // msg object is unwrapped to its inner msg, a 401 means Unauthorized only with the user.notfound
  // body, and a 302 is a server error although its body says ok.
  const std::vector<Case> cases = {
      {200, R"({"status":"pending","msg":"Onay bekliyor"})", S::Pending, "", "Onay bekliyor"},
      {200, R"({"status":"ok","msg":{"msg":"Yayında","url":"/medya/1.jpg"}})", S::Pending, "",
       "Yayında"},
      {201, R"({"hata":"","status":"ok"})", S::Pending, "", ""},
      {200, R"({"status":"weird","msg":"?"})", S::ServerError, "", "?"},
      {200, "", S::ServerError, "", ""},
      {200, R"({"hata":1,"msg":"avatar.moderasyon.yok"})", S::ModerationUnavailable,
       "avatar.moderasyon.yok", "avatar.moderasyon.yok"},
      {200, R"({"hata":true,"msg":"avatar.gecersiz","status":"ok"})", S::InvalidImage,
       "avatar.gecersiz", "avatar.gecersiz"},
      {400, R"({"hata":1,"msg":"avatar.gecersiz"})", S::InvalidImage, "avatar.gecersiz",
       "avatar.gecersiz"},
      {413, R"({"msg":"avatar.cok.buyuk"})", S::TooLarge, "avatar.cok.buyuk", "avatar.cok.buyuk"},
      {401, R"({"msg":"user.notfound"})", S::Unauthorized, "user.notfound", "user.notfound"},
      {401, "Unauthorized", S::ServerError, "", ""},
      {403, R"({"msg":"user.banned"})", S::ServerError, "user.banned", "user.banned"},
      {500, "boom", S::ServerError, "", ""},
      {503, R"({"hata":"x","msg":{"msg":"bakım"}})", S::ServerError, "", "bakım"},
      {302, R"({"status":"ok"})", S::ServerError, "", ""},
  };
  for (const auto& c : cases) {
    server.Answer(kUpload, {.status = c.http, .body = c.body, .contentType = "application/json"});
    const auto r = Upload(Jpeg(100));
    const std::string label = std::to_string(c.http) + " " + c.body;
    EXPECT_EQ(r.Status, c.status) << label;
    EXPECT_EQ(r.ErrorCode, c.code) << label;
    EXPECT_EQ(r.Message, c.message) << label;
    EXPECT_EQ(r.HttpStatus, c.http) << label;
    EXPECT_EQ(r.Body, c.body) << label;
    EXPECT_EQ(r.IsPending(), c.status == S::Pending) << label;
  }
  // One request per row, 15 in all, shows that failures such as 500 or 503 are not retried and
  // that the local picture was accepted each time.
  EXPECT_EQ(server.requests(kUpload).size(), cases.size());
}

TEST_F(AvatarServiceTest, UploadIsOneMultipartPostWithTheStoredAuthorization) {
  server.Answer(kUpload, {.body = R"({"status":"pending"})"});
  const auto png = Png();
  // Both kinds of separator cut the path, leaving "Deniz kıyısı!.webp". The space and the
  // exclamation mark are dropped, and since .webp is not an accepted ending, the detected PNG type
  // adds .png. The caller's image/webp is still sent as the content type.
  const auto r = Upload(png, "C:\\Resimler\\tatil/Deniz kıyısı!.webp", "image/webp");
  EXPECT_EQ(r.Status, AvatarUploadStatus::Pending);
  const auto requests = server.requests(kUpload);
  ASSERT_EQ(requests.size(), 1u);
  const auto& req = requests[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.Header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(req.Header("WS-Uuid"), "ws-9");
  ASSERT_EQ(req.parts.size(), 1u);
  EXPECT_EQ(req.parts[0].name, "file");
  EXPECT_EQ(req.parts[0].fileName, "Denizkıyısı.webp.png");
  EXPECT_EQ(req.parts[0].contentType, "image/webp");
  EXPECT_EQ(req.parts[0].data, std::string(png.begin(), png.end()));

  // A caller's type that is not an image type gives way to the detected one.
  Upload(Png(), "a.png", "text/plain");
  // The bytes are a JPEG and the capitalised "IMAGE/" prefix is not accepted as an image type, so
  // the content type and the added .jpg both come from the detected signature.
  Upload(Jpeg(40), "a", "IMAGE/png");
  const auto later = server.requests(kUpload);
  ASSERT_EQ(later.size(), 3u);
  EXPECT_EQ(later[1].parts.at(0).contentType, "image/png");
  EXPECT_EQ(later[2].parts.at(0).contentType, "image/jpeg");
  EXPECT_EQ(later[2].parts.at(0).fileName, "a.jpg");
}

TEST_F(AvatarServiceTest, SizeAndSignatureAreCheckedBeforeAnyRequest) {
  // With a success answer waiting, a picture that slipped past the local checks would come back as
  // Pending and be recorded by the server.
  server.Answer(kUpload, {.body = R"({"status":"pending"})"});
  const std::string jpegSig = "\xFF\xD8\xFF";
  struct Case {
    std::vector<std::uint8_t> bytes;
    AvatarUploadStatus status;
    std::string code;
    std::string message;
  };
  using S = AvatarUploadStatus;
  // Each signature row breaks one rule. Jpeg(11) has the right start but is a byte short of the
  // minimum of 12, the first PNG row stops after seven signature bytes, and the 16-byte one is
  // long enough but has '!' as its eighth byte. When editing these literals, keep a character that
  // is not a hex digit after each \x escape, or it becomes part of the escape.
  const std::vector<Case> cases = {
      {{}, S::InvalidImage, "avatar.gecersiz", "Fotoğraf okunamadı."},
      {Jpeg(4194305), S::TooLarge, "avatar.cok.buyuk", "Fotoğraf çok büyük."},
      {Jpeg(11), S::InvalidImage, "avatar.gecersiz", "Yalnız PNG veya JPEG yüklenebilir."},
      {Bytes("\x89PNG\r\n\x1a"), S::InvalidImage, "avatar.gecersiz",
       "Yalnız PNG veya JPEG yüklenebilir."},
      {Bytes("\x89PNG\r\n\x1a!xxxxxxxx"), S::InvalidImage, "avatar.gecersiz",
       "Yalnız PNG veya JPEG yüklenebilir."},
      {Bytes("PNG image, honest"), S::InvalidImage, "avatar.gecersiz",
       "Yalnız PNG veya JPEG yüklenebilir."},
      {Bytes("\xFF\xD8 JFIF text here"), S::InvalidImage, "avatar.gecersiz",
       "Yalnız PNG veya JPEG yüklenebilir."},
      {Bytes("GIF89a........"), S::InvalidImage, "avatar.gecersiz",
       "Yalnız PNG veya JPEG yüklenebilir."},
  };
  for (const auto& c : cases) {
    const auto r = Upload(c.bytes);
    EXPECT_EQ(r.Status, c.status) << c.bytes.size();
    EXPECT_EQ(r.ErrorCode, c.code) << c.bytes.size();
    EXPECT_EQ(r.Message, c.message) << c.bytes.size();
    EXPECT_EQ(r.HttpStatus, 0);
  }
  EXPECT_TRUE(server.requests(kUpload).empty());

  // Both ends of the accepted range: 12 bytes is the shortest picture sent and 4194304 (4 * 1024 *
  // 1024) the longest, one byte below the refused row above.
  EXPECT_EQ(Upload(Jpeg(12)).Status, S::Pending);
  EXPECT_EQ(Upload(Jpeg(4194304)).Status, S::Pending);
  const auto sent = server.requests(kUpload);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].parts.at(0).data.size(), 4194304u);
  EXPECT_EQ(service->UploadMaxBytes(), 4194304);
}

TEST_F(AvatarServiceTest, TransportFailuresAreNetworkErrors) {
  // Short limits let the service give up on the stalled answer by itself, well before Wait does.
  service->SetTimeouts(0.5, 0.5);
  server.Answer(kUpload, {.stall = true});
  auto stalled = Upload(Jpeg(100));
  EXPECT_EQ(stalled.Status, AvatarUploadStatus::NetworkError);
  EXPECT_EQ(stalled.ErrorCode, "");
  EXPECT_FALSE(stalled.Message.empty());

  server.Answer(
      kUpload,
      {.status = 200, .body = R"({"status":"pending","msg":"..........."})", .dropAfter = 5});
  // The status 200 has already been sent when the connection drops, yet a body that is cut off
  // must not be read as a pending upload.
  auto cut = Upload(Jpeg(100));
  EXPECT_EQ(cut.Status, AvatarUploadStatus::NetworkError);
  EXPECT_FALSE(cut.Message.empty());
}

TEST(AvatarUploadRefusedTest, RefusedPortIsANetworkErrorWithoutAnswer) {
  testkit::TestPlatform platform;
  auto* service = InstallAgainst(
      platform, "http://127.0.0.1:" + std::to_string(testkit::HttpServer::RefusedPort()) + "/api");
  const auto r = Wait(platform, service->UploadAsync(Jpeg(100), "a.jpg", ""));
  EXPECT_EQ(r.Status, AvatarUploadStatus::NetworkError);
  EXPECT_EQ(r.ErrorCode, "");
  EXPECT_EQ(r.HttpStatus, 0);
  EXPECT_EQ(r.Body, "");
  EXPECT_FALSE(r.Message.empty());
}

TEST_F(AvatarServiceTest, AStoredTokenWithALineBreakFailsTheRequestNotTheTask) {
  // A line break inside a header value would end that header and begin another one, so the request
  // has to fail before anything is sent. The failure arrives as a normal result, not as a faulted
  // task.
  platform.prefs().SetString(ShellApiAuth::TokenKey, "tok\r\nX-Evil: 1");
  const auto r = Upload(Jpeg(100));
  EXPECT_EQ(r.Status, AvatarUploadStatus::NetworkError);
  EXPECT_TRUE(server.requests(kUpload).empty());
}

TEST(AvatarServiceNoShellTest, UploadWithoutInstalledServicesFailsItsTask) {
  testkit::TestPlatform platform;
  ShellAvatarService service;
  const auto task = service.UploadAsync(Jpeg(100), "a.jpg", "");
  // No frame has run yet: the missing services are noticed during the call itself, so the task is
  // already finished when it is returned.
  ASSERT_TRUE(task.IsDone());
  EXPECT_TRUE(task.IsFaulted());
  // Checks that need no server still answer.
  EXPECT_EQ(service.UploadAsync(Jpeg(4), "", "").Result().Status, AvatarUploadStatus::InvalidImage);
  // A picked photo's upload fails the same way, and its file still goes.
  testkit::TempDir temp;
  const auto jpeg = Jpeg(100);
  const auto file = testkit::WriteFile(temp / "a.jpg", std::string(jpeg.begin(), jpeg.end()));
  const auto picked = service.UploadAsync(PickedPhoto{file.string(), "a.jpg", "", 100, ""});
  // Here the platform has to run before the task is done, unlike the upload from memory above. The
  // fault must not skip the removal of the file.
  EXPECT_TRUE(platform.RunUntilRealtime([&] { return picked.IsDone(); }));
  EXPECT_TRUE(picked.IsFaulted());
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(AvatarServiceTest, PickedPhotoIsReadUploadedAndItsTempFileRemoved) {
  server.Answer(kUpload, {.body = R"({"status":"ok"})"});
  testkit::TempDir temp;
  const auto png = Png(5000);
  const auto file = testkit::WriteFile(temp / "secim_1.png", std::string(png.begin(), png.end()));
  PickedPhoto photo{file.string(), "ben.png", "image/png", 5000, "galeri"};

  // Passing false keeps the file, which lets the same photo be uploaded again below. By default
  // the upload removes it.
  EXPECT_EQ(Wait(service->UploadAsync(photo, false)).Status, AvatarUploadStatus::Pending);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(Wait(service->UploadAsync(photo)).Status, AvatarUploadStatus::Pending);
  EXPECT_FALSE(std::filesystem::exists(file));
  const auto sent = server.requests(kUpload);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].parts.at(0).fileName, "ben.png");
  EXPECT_EQ(sent[1].parts.at(0).data.size(), 5000u);

  // Gone now: no bytes to send.
  auto missing = Wait(service->UploadAsync(photo));
  EXPECT_EQ(missing.Status, AvatarUploadStatus::InvalidImage);
  EXPECT_EQ(missing.Message, "Fotoğraf okunamadı.");
  auto none = Wait(service->UploadAsync(std::optional<PickedPhoto>{}));
  EXPECT_EQ(none.Message, "Fotoğraf yok.");

  // Too large: refused without reading or sending it, and still cleaned up.
  const auto big = testkit::WriteFile(temp / "big.jpg", std::string(4194305, '\xFF'));
  // Only the path changes, so the photo still carries the 5000 given for the earlier PNG. The
  // refusal therefore has to come from the file's real size. Its bytes are all 0xFF, which is no
  // JPEG signature, so the size is also judged before the content.
  photo.FilePath = big.string();
  EXPECT_EQ(Wait(service->UploadAsync(photo)).Status, AvatarUploadStatus::TooLarge);
  EXPECT_FALSE(std::filesystem::exists(big));

  // A folder in place of the file cannot be read: the result says why and it stays.
  const auto folder = temp / "klasor.jpg";
  std::filesystem::create_directories(folder);
  photo.FilePath = folder.string();
  auto unreadable = Wait(service->UploadAsync(photo));
  EXPECT_EQ(unreadable.Status, AvatarUploadStatus::InvalidImage);
  EXPECT_EQ(unreadable.ErrorCode, "avatar.gecersiz");
  EXPECT_TRUE(std::filesystem::exists(folder));
  // Still the two uploads from the start of the test: the missing, absent, oversized and
  // unreadable photos sent nothing.
  EXPECT_EQ(server.requests(kUpload).size(), 2u);
}

TEST(SafeFileNameTest, KeepsASafeLastPartWithAnImageExtension) {
  const std::string sixtyFive(65, 'a');
  // The cut keeps the last 64 characters and comes before an extension is added. 65 letters plus
  // ".png" make 69, so 60 letters and the ending remain; 65 letters alone become 64 and then gain
  // ".jpg", giving 68. In the last row 66 characters are cut to two dots and 62 letters, and the
  // dots are then stripped. An accepted extension stays even when it differs from the type, as
  // with resim.jpeg.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"klasor/alt/foto.jpg", "image/jpeg", "foto.jpg"},
      {"a\\b\\foto.JPG", "image/jpeg", "foto.JPG"},
      {"  ..gizli..  ", "image/png", "gizli.png"},
      {"!!! ???", "image/jpeg", "avatar.jpg"},
      {"", "image/png", "avatar.png"},
      {"belge.pdf", "image/jpeg", "belge.pdf.jpg"},
      {"resim.jpeg", "image/png", "resim.jpeg"},
      {"Çiçek_ğ-1.PNG", "image/png", "Çiçek_ğ-1.PNG"},
      {sixtyFive + ".png", "image/png", sixtyFive.substr(0, 60) + ".png"},
      {sixtyFive, "image/jpeg", sixtyFive.substr(0, 64) + ".jpg"},
      // The cut to the last 64 characters leaves no dot in front.
      {"x..." + std::string(62, 'a'), "image/png", std::string(62, 'a') + ".png"},
  };
  for (const auto& [name, mime, expected] : cases)
    EXPECT_EQ(ShellAvatarService::SafeFileName(name, mime), expected) << name;
  // Emoji are not letters: dropped.
  EXPECT_EQ(ShellAvatarService::SafeFileName("\xF0\x9F\x98\x80x.png", "image/png"), "x.png");
}

// ---- catalog -----------------------------------------------------------------

constexpr const char* kCatalogJson = R"({"version":2,"avatars":[
  {"id":"kadin/k1.png","path":"/img/avatar/kadin/k1.png","gender":"kadin","sort_order":2,"active":true},
  {"id":"erkek/e1.png","path":"/img/avatar/erkek/e1.png","gender":"erkek","sort_order":1,"active":true}]})";

TEST_F(AvatarServiceTest, CatalogLoadsFromTheSiteAndStaysCached) {
  server.Answer(kCatalog, {.body = kCatalogJson, .contentType = "application/json"});
  auto r = Wait(service->LoadCatalogAsync());
  EXPECT_FALSE(r.IsFallback);
  EXPECT_EQ(r.Error, "");
  ASSERT_EQ(r.Avatars->size(), 2u);
  // The server lists this entry second, but its sort_order of 1 puts it ahead of the entry with 2.
  EXPECT_EQ(r.Avatars->front().Id, "erkek/e1.png");
  // Compares the pointers, not the contents: the cache and the result share one list.
  EXPECT_EQ(service->CachedCatalog(), r.Avatars);
  const auto requests = server.requests(kCatalog);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].Header("Cache-Control"), "no-cache");
  // The catalog is requested without the token, although the fixture has stored one.
  EXPECT_EQ(requests[0].Header("Authorization"), std::nullopt);

  const auto cached = service->LoadCatalogAsync();
  // A cached catalog is returned as a finished task without running a frame; passing true below
  // forces a new request.
  EXPECT_TRUE(cached.IsDone());
  EXPECT_EQ(Wait(cached).Avatars, r.Avatars);
  EXPECT_EQ(server.requests(kCatalog).size(), 1u);
  Wait(service->LoadCatalogAsync(true));
  EXPECT_EQ(server.requests(kCatalog).size(), 2u);

  // A later failure keeps the good list, reported as not read.
  server.Answer(kCatalog, {.status = 500, .body = "no"});
  auto failed = Wait(service->LoadCatalogAsync(true));
  EXPECT_FALSE(failed.IsFallback);
  EXPECT_NE(failed.Error.find("500"), std::string::npos);
  EXPECT_EQ(failed.Avatars->size(), 2u);
}

TEST_F(AvatarServiceTest, CatalogFallsBackToTheLegacyListWhenNoneWasEverRead) {
  struct Case {
    testkit::HttpAnswer answer;
    std::string error;  // a part of the error
    bool parseWarning;
  };
  // The second and third rows both end in an empty catalog, but only the body with the wrong shape
  // logs a parser warning. An entry that is merely not kept is dropped without one.
  const std::vector<Case> cases = {
      {{.status = 404, .body = "yok"}, "404", false},
      {{.body = "[1,2]"}, "katalog boş", true},
      {{.body = R"({"avatars":[{"id":"a","path":"/img/avatar/a","gender":"erkek"}]})"},
       "katalog boş",
       false},
      {{.stall = true}, "", false},
  };
  service->SetTimeouts(0.5, 0.5);
  for (const auto& c : cases) {
    // Without this, a parser warning from an earlier row would still be found in the later ones.
    platform.console().ClearCaptured();
    server.Answer(kCatalog, c.answer);
    // No forced reload is needed, because the built-in list is not put in the cache and each pass
    // therefore asks the server again.
    auto r = Wait(service->LoadCatalogAsync());
    EXPECT_TRUE(r.IsFallback) << c.error;
    EXPECT_EQ(r.Avatars->size(), 36u);
    EXPECT_NE(r.Error.find(c.error), std::string::npos) << r.Error;
    EXPECT_FALSE(r.Error.empty());
    EXPECT_TRUE(platform.console().Contains(platform::LogType::Warning,
                                            "[Avatar] katalog okunamadı: " + r.Error));
    EXPECT_EQ(platform.console().Contains("[AvatarCatalog] json: "), c.parseWarning) << c.error;
  }
  EXPECT_EQ(service->CachedCatalog(), nullptr);
}

// A catalog of 200,000 entries takes several frames' time to read; the frames
// go on meanwhile. The bound is relative to that reading time on this machine.
// (Named for the thread sanitizer's run of the concurrency tests.)
class AvatarCatalogConcurrency : public AvatarServiceTest {};

TEST_F(AvatarCatalogConcurrency, ABigCatalogIsReadWhileTheFramesGoOn) {
  std::string json = R"({"avatars":[)";
  // Under a sanitizer the run is for the threads, not the timing: fewer entries.
  constexpr int kEntries = testkit::kSanitized ? 20000 : 200000;
  for (int i = 0; i < kEntries; ++i) {
    if (i) json += ',';
    const std::string id = "erkek/a" + std::to_string(i) + ".png";
    // The sort order repeats every 97 entries, so the input is out of order and full of ties, and
    // the sorting is part of the work being measured.
    json += R"({"id":")" + id + R"(","path":"/img/avatar/)" + id +
            R"(","gender":"erkek","sort_order":)" + std::to_string(i % 97) +
            R"(,"active":true,"tags":["gül","yıldız"]})";
  }
  json += "]}";
  const auto start = std::chrono::steady_clock::now();
  // Parsing once on this thread gives the time that the longest frame is compared with.
  ASSERT_EQ(AvatarCatalog::Parse(json).size(), static_cast<std::size_t>(kEntries));
  const double parseSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  server.Answer(kCatalog, {.body = json, .contentType = "application/json"});
  auto task = service->LoadCatalogAsync();
  double longest = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A loop of its own replaces Wait because each frame has to be timed separately. The sleep falls
  // outside the measured span, and the deadline keeps a stuck load from hanging the test.
  while (!task.IsDone() && std::chrono::steady_clock::now() < deadline) {
    const auto before = std::chrono::steady_clock::now();
    platform.RunFrames(1, 0.002);
    longest = std::max(
        longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(task.IsDone());
  EXPECT_EQ(task.Result().Avatars->size(), static_cast<std::size_t>(kEntries));
  if (!testkit::kSanitized) {
    // If reading takes 0.4 s, no frame may reach 0.2 s. A catalog parsed inside a single frame
    // would need about the whole 0.4 s and fail.
    EXPECT_LT(longest, parseSeconds / 2) << "reading took " << parseSeconds << " s";
  }
}

TEST(AvatarCatalogAddressTest, AnEmptyBaseLeavesASitePathThatFallsBack) {
  testkit::TestPlatform platform;
  auto* service = InstallAgainst(platform, "");
  // The failure is expected inside the result, as the fallback list together with its reason, so
  // the caller still has avatars to show.
  const auto r = Wait(platform, service->LoadCatalogAsync());
  EXPECT_TRUE(r.IsFallback);
  EXPECT_FALSE(r.Error.empty());
}

}  // namespace
}  // namespace zarnovel::avatar
