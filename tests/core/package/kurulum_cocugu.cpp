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

extern char** environ;

namespace zarnovel::core::test {
namespace {

constexpr const char* kVeri = "ZV_KURULUM_VERI";
constexpr const char* kUrl = "ZV_KURULUM_URL";
constexpr const char* kManifest = "ZV_KURULUM_MANIFEST";
constexpr const char* kRapor = "ZV_KURULUM_RAPOR";
constexpr const char* kFiltre = "--gtest_filter=KurulumCocuguGirisi.DISABLED_Calistir";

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
  return std::strtol(durum->c_str() + at + 6, nullptr, 10);
}

}  // namespace

KurulumCocugu::KurulumCocugu(const CocukAyar& ayar) {
  std::vector<std::string> ortam;
  for (char** e = environ; *e; ++e) ortam.emplace_back(*e);
  ortam.push_back(std::string(kVeri) + "=" + ayar.veri.string());
  ortam.push_back(std::string(kUrl) + "=" + ayar.paketBaseUrl);
  ortam.push_back(std::string(kManifest) + "=" + ayar.manifest.string());
  ortam.push_back(std::string(kRapor) + "=" + ayar.rapor.string());
  std::vector<char*> envp;
  for (auto& s : ortam) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = "/proc/self/exe", filtre = kFiltre,
              hepsi = "--gtest_also_run_disabled_tests", sessiz = "--gtest_brief=1";
  char* argv[] = {program.data(), filtre.data(), hepsi.data(), sessiz.data(), nullptr};
  // The child's own test output would only clutter the parent's.
  posix_spawn_file_actions_t eylemler;
  ::posix_spawn_file_actions_init(&eylemler);
  ::posix_spawn_file_actions_addopen(&eylemler, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int sonuc = ::posix_spawn(&pid_, "/proc/self/exe", &eylemler, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&eylemler);
  if (sonuc != 0) throw std::runtime_error("the install child could not be started");
}

KurulumCocugu::~KurulumCocugu() {
  if (pid_ > 0) Oldur();
}

void KurulumCocugu::Oldur() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

int KurulumCocugu::Bekle() {
  if (pid_ <= 0) return -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<CocukRaporu> RaporOku(const std::filesystem::path& rapor) {
  const auto metin = platform::ReadFile(rapor);
  if (!metin) return std::nullopt;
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
  if (PaketDepo::YukluSurum() == manifest->version) {
    rapor.durum = "Guncel";
    RaporYaz(raporYolu, rapor);
    return;
  }

  using Saat = std::chrono::steady_clock;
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
  const auto son = Saat::now() + std::chrono::seconds(120);
  while (!sonuc && Saat::now() < son) {
    olc([&] { platform.RunFrames(1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  rapor.durum = sonuc ? std::string(KurulumDurumAdi(*sonuc)) : "Zaman";
  rapor.tepeRssKb = TepeRssKb();
  RaporYaz(raporYolu, rapor);
}

}  // namespace
}  // namespace zarnovel::core::test
