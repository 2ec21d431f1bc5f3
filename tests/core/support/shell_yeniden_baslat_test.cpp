/*
 * Exercises the delayed shutdown: a request marks the app as closing at once, shows its message on
 * the patch screen and quits about two seconds of real time later. The tests call Kapat, advance
 * the simulated platform with Gecir, then read the quit flag, the console, the boot log and the
 * telemetry request. The closing state is static, so a test that needs several first calls has to
 * reset the statics in between.
 */
#include "core/support/shell_yeniden_baslat.hpp"

#include <gtest/gtest.h>

#include "core/boot/patch_screen.hpp"
#include "core/package/paket_telemetri.hpp"
#include "destek_ortam.hpp"
#include "shell/shell_runtime.hpp"

namespace zarnovel::core::test {
namespace {

constexpr const char* kKapanis = "[Restart] uygulama kapatılıyor (kurtarma isteği uygulanacak).";

class ShellYenidenBaslatTest : public DestekOrtami {
 protected:
  // Counts lines, not occurrences, and only among the lines SonSatirlar gives for a limit of 300.
  std::size_t BootSatirSayisi(std::string_view kod) {
    std::size_t n = 0;
    for (const auto& s : ShellLog::SonSatirlar("boot", 300))
      if (s.find(kod) != std::string::npos) ++n;
    return n;
  }
  // Runs frames of real time `saniye` in 1/60 s steps.
  void Gecir(double saniye) { platform.RunFrames(static_cast<int>(saniye * 60 + 0.5)); }
};

// The game's time scale: running, slowed down, paused.
class ShellYenidenBaslatOlcek : public ShellYenidenBaslatTest,
                                public ::testing::WithParamInterface<double> {};

TEST_P(ShellYenidenBaslatOlcek, QuitsAfterTwoSecondsOfRealTime) {
  platform.engine().time.SetTimeScale(GetParam());
  ShellYenidenBaslat::Kapat("Kapanıyor");
  EXPECT_TRUE(ShellYenidenBaslat::Kapaniyor());
  // 1.9 s is 114 frames and the 0.2 s below 12 more, so the quit has to fall after frame 114 and
  // by frame 126. At scale 0 a wait in game time would never end.
  Gecir(1.9);
  EXPECT_FALSE(platform.engine().quitRequested());
  EXPECT_EQ(platform.console().CountContaining(kKapanis), 0u);
  Gecir(0.2);
  EXPECT_TRUE(platform.engine().quitRequested());
  EXPECT_EQ(platform.console().CountContaining(kKapanis), 1u);
}

INSTANTIATE_TEST_SUITE_P(Olcekler, ShellYenidenBaslatOlcek, ::testing::Values(1.0, 0.25, 0.0));

TEST_F(ShellYenidenBaslatTest, ASecondCallWhileShuttingDownDoesNothing) {
  ShellYenidenBaslat::Kapat("birinci");
  ShellYenidenBaslat::Kapat("ikinci");
  EXPECT_EQ(PatchScreen::Status(), "birinci");
  Gecir(1.0);
  ShellYenidenBaslat::Kapat("üçüncü");
  // Reaches 4 s in all. Had the third call started a wait of its own at 1 s, its quit would be
  // counted too.
  Gecir(3.0);
  EXPECT_EQ(BootSatirSayisi("kontrollu_kapanis quit"), 1u);
  EXPECT_EQ(platform.console().CountContaining(kKapanis), 1u);
}

// Without a runner (an editor's edit mode) nothing could wait and quit: the
// request fails where it can be seen, and one made once a runner can exist works.
TEST_F(ShellYenidenBaslatTest, WithoutARunnerTheRequestFailsAndALaterOneSucceeds) {
  auto& engine = platform.engine();
  if (auto* runner = engine.world.Find(ShellRuntime::kObjectName)) engine.world.Destroy(*runner);
  engine.app.isEditor = true;
  ShellYenidenBaslat::Kapat("birinci");
  EXPECT_FALSE(ShellYenidenBaslat::Kapaniyor());
  EXPECT_TRUE(platform.console().Contains(
      platform::LogType::Error, "[Restart] kapanış başlatılamadı: kabuk çalıştırıcısı yok"));
  EXPECT_EQ(ShellLog::SonHataKod(), "kapanis_hata");
  EXPECT_EQ(BootSatirSayisi("kontrollu_kapanis"), 0u);

  engine.app.isEditor = false;
  // Works only if the failed request left no closing state behind; otherwise this would be ignored
  // as a repeated call.
  ShellYenidenBaslat::Kapat("ikinci");
  EXPECT_TRUE(ShellYenidenBaslat::Kapaniyor());
  EXPECT_EQ(PatchScreen::Status(), "ikinci");
  Gecir(2.1);
  EXPECT_TRUE(engine.quitRequested());
}

TEST_F(ShellYenidenBaslatTest, BlankMessagesShowTheDefault) {
  for (std::optional<std::string> mesaj :
       {std::optional<std::string>{}, std::optional<std::string>{""},
        std::optional<std::string>{" \t"}}) {
    // Without the reset, rounds two and three would be ignored as repeated calls and would find
    // the first round's text.
    platform::ResetAllStatics();
    ShellYenidenBaslat::Kapat(mesaj);
    EXPECT_EQ(PatchScreen::Status(), "İşlem uygulanacak. Uygulama kapanıyor…");
  }
}

TEST_F(ShellYenidenBaslatTest, TelemetryIsFlushedWithTheShutdownEvent) {
  server.Answer("/api/paket/olay", {.body = "{}"});
  ShellYenidenBaslat::Kapat();
  // The queue is empty before a frame has run; the arrival at the server is awaited separately.
  EXPECT_EQ(PaketTelemetri::Bekleyen(), 0);
  ASSERT_TRUE(
      platform.RunUntilRealtime([&] { return !server.requests("/api/paket/olay").empty(); }));
  const std::string govde = server.requests("/api/paket/olay").at(0).body;
  EXPECT_NE(govde.find("kontrollu_kapanis"), std::string::npos) << govde;
  EXPECT_NE(govde.find("quit"), std::string::npos) << govde;
}

}  // namespace
}  // namespace zarnovel::core::test
