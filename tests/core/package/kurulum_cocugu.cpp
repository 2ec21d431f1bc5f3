/*
 * Holds both sides of an install that runs in its own process. The parent side starts this test
 * binary again with the entry test's name as filter and passes the four settings as environment
 * variables. The entry test reads them, installs the manifest frame by frame and writes a JSON
 * report, which the parent reads once the child has ended with status 0.
 */
#include "kurulum_cocugu.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/package/paket_depo.hpp"
#include "core/package/paket_kurulum.hpp"
#include "kit/test_platform.hpp"
#include "platform/file_util.hpp"
#include "shell/shell_runtime.hpp"

namespace zarnovel::core::test {
namespace {

// These names are the contract between the two sides: the constructor sets them and the entry test
// reads them.
constexpr const char* kVeri = "ZV_KURULUM_VERI";
constexpr const char* kUrl = "ZV_KURULUM_URL";
constexpr const char* kManifest = "ZV_KURULUM_MANIFEST";
constexpr const char* kRapor = "ZV_KURULUM_RAPOR";
// Has to match the suite and test name of the TEST at the end, or the child would find nothing to
// run.
constexpr const char* kGiris = "KurulumCocuguGirisi.DISABLED_Calistir";

// The three keys are the ones RaporOku looks up, so a renamed key would come back as its default
// there.
void RaporYaz(const std::filesystem::path& yol, const CocukRaporu& r) {
  const nlohmann::json j = {
      {"durum", r.durum}, {"enUzunKareMs", r.enUzunKareMs}, {"tepeRssKb", r.tepeRssKb}};
  platform::WriteFileAtomic(yol, j.dump());
}

// The peak resident set of this process image. (getrusage's ru_maxrss would also
// count the spawning parent's peak, which an exec through vfork carries over.)
long TepeRssKb() {
  const auto durum = platform::ReadFile("/proc/self/status");
  if (!durum) return -1;
  const auto at = durum->find("VmHWM:");
  if (at == std::string::npos) return -1;
  // The offset 6 skips the label itself. strtol then passes over the blanks and stops at the unit,
  // so "VmHWM:   20480 kB" gives 20480.
  return std::strtol(durum->c_str() + at + 6, nullptr, 10);
}

}  // namespace

KurulumCocugu::KurulumCocugu(const CocukAyar& ayar)
    : child_(kGiris, {{kVeri, ayar.veri.string()},
                      {kUrl, ayar.paketBaseUrl},
                      {kManifest, ayar.manifest.string()},
                      {kRapor, ayar.rapor.string()}}) {}

void KurulumCocugu::Oldur() {
  child_.Kill();
}

int KurulumCocugu::Bekle() {
  return child_.Wait();
}

std::optional<CocukRaporu> RaporOku(const std::filesystem::path& rapor) {
  const auto metin = platform::ReadFile(rapor);
  if (!metin) return std::nullopt;
  // With exceptions off, broken JSON yields a discarded value, which is not an object and ends as
  // nullopt.
  const auto j = nlohmann::json::parse(*metin, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  CocukRaporu r;
  r.durum = j.value("durum", "");
  r.enUzunKareMs = j.value("enUzunKareMs", 0.0);
  r.tepeRssKb = j.value("tepeRssKb", 0L);
  return r;
}

std::optional<CocukRaporu> SonunaKadarCalistir(const CocukAyar& ayar) {
  std::error_code ec;
  // Runs may share one report path, so an old report has to go before the child starts or it could
  // pass for the new one. The error code keeps a missing file from throwing.
  std::filesystem::remove(ayar.rapor, ec);
  KurulumCocugu cocuk(ayar);
  if (cocuk.Bekle() != 0) return std::nullopt;
  return RaporOku(ayar.rapor);
}

namespace {

// The child's side. Skipped unless started by KurulumCocugu (it is also disabled,
// so ordinary runs never pick it).
TEST(KurulumCocuguGirisi, DISABLED_Calistir) {
  const char* veri = std::getenv(kVeri);
  const char* url = std::getenv(kUrl);
  const char* manifestYolu = std::getenv(kManifest);
  const char* raporYolu = std::getenv(kRapor);
  if (!veri || !url || !manifestYolu || !raporYolu) GTEST_SKIP() << "started only as a child";

  testkit::TestPlatform platform({.dataFolder = veri});
  testkit::WriteFile(platform.folders().resources / "AppConfig.json",
                     nlohmann::json{{"paketBaseUrl", url}}.dump());
  const auto metin = platform::ReadFile(manifestYolu);
  ASSERT_TRUE(metin);
  std::string hata;
  const auto manifest = PaketManifest::Parse(*metin, hata);
  ASSERT_TRUE(manifest) << hata;

  CocukRaporu rapor;
  // An earlier child may have been killed after its swap, with the new version already active.
  // Nothing is installed then, and the measurements stay 0.
  if (PaketDepo::YukluSurum() == manifest->version) {
    rapor.durum = "Guncel";
    RaporYaz(raporYolu, rapor);
    return;
  }

  using Saat = std::chrono::steady_clock;
  // Times one step and keeps the longest, so the first call into the installer counts like any
  // later frame.
  auto olc = [&](auto&& is) {
    const auto t0 = Saat::now();
    is();
    const double ms = std::chrono::duration<double, std::milli>(Saat::now() - t0).count();
    if (ms > rapor.enUzunKareMs) rapor.enUzunKareMs = ms;
  };
  std::optional<KurulumDurum> sonuc;
  olc([&] {
    ShellRuntime::Calistir(
        PaketKurulum::Kur(PaketKarar::Uygun(*manifest, true), [&](KurulumDurum d) { sonuc = d; }));
  });
  // A limit of 120 seconds turns a stuck install into the result "Zaman" instead of a child that
  // hangs.
  const auto son = Saat::now() + std::chrono::seconds(120);
  while (!sonuc && Saat::now() < son) {
    olc([&] { platform.RunFrames(1); });
    // The pause lies outside the measured step, so it does not lengthen a frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  rapor.durum = sonuc ? std::string(KurulumDurumAdi(*sonuc)) : "Zaman";
  rapor.tepeRssKb = TepeRssKb();
  RaporYaz(raporYolu, rapor);
}

}  // namespace
}  // namespace zarnovel::core::test
