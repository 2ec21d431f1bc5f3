/*
 * Appends one-line records to a text file per channel, keeps one older generation of each, and
 * holds the last error in memory. A record passes from Yaz through SatirKur, which folds, masks
 * and cuts it, to YazVeyaAt, which rotates and appends under one lock. Kur hooks the engine
 * console, and from then on EngineLogu sends errors down the same path and into the last error.
 * Yaz counts failed writes instead of throwing, while a failed Kur turns writing off until the
 * reset hook runs. Readers take no file lock.
 */
#include "core/support/shell_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "platform/engine.hpp"
#include "platform/errors.hpp"
#include "platform/utc_time.hpp"
#include "shell/text.hpp"
#include "zarnovel/shell_info.hpp"

namespace zarnovel::core {
namespace {

struct State {
  // Set as Kur begins and left set when it fails, so a second Kur call does nothing.
  std::atomic<bool> kuruldu{false};
  std::atomic<bool> yazilamiyor{false};
  std::atomic<int> cokmeSatiri{0};
  // Lines that failed while being written; those dropped because writing is off are not counted.
  std::atomic<long long> yazilamayanSatir{0};
  std::mutex kilit;  // every append, rotation and deletion

  // The last error's two texts change together under their own small lock, so a
  // reader never sees the code of one error with the text of another.
  std::mutex hataKilit;
  std::string sonHata;
  std::string sonHataKod;

  // Where the console hook is registered, to take it off again.
  platform::Console* hookConsole = nullptr;
  EventToken hookToken;
};

State& S() {
  static State state;
  return state;
}

void HookuKaldir(State& s) {
  auto* engine = platform::Engine::TryCurrent();
  // Only the live engine's console can still be touched; an older one is gone.
  if (engine && s.hookConsole == &engine->console && s.hookToken)
    engine->console.messageReceivedThreaded.Remove(s.hookToken);
  s.hookConsole = nullptr;
  s.hookToken = {};
}

const platform::ResetHook kReset{[] {
  auto& s = S();
  // The hook comes off first, so later console messages do not count into the fresh state.
  HookuKaldir(s);
  s.kuruldu = false;
  s.yazilamiyor = false;
  s.cokmeSatiri = 0;
  s.yazilamayanSatir = 0;
  std::lock_guard guard(s.hataKilit);
  s.sonHata.clear();
  s.sonHataKod.clear();
}};

void SonHataKoy(std::string kod, std::string metin) {
  auto& s = S();
  std::lock_guard guard(s.hataKilit);
  s.sonHataKod = std::move(kod);
  s.sonHata = std::move(metin);
}

bool Bos(std::string_view s) {
  return text::IsWhiteSpace(s);
}

void Uyar(const std::string& metin) {
  // EngineLogu ignores warnings, so a complaint about the log does not come back into it.
  if (auto* engine = platform::Engine::TryCurrent()) engine->console.Warning(metin);
}

[[noreturn]] void SistemHatasi(const std::filesystem::path& yol, const char* islem) {
  // Taken first, because building the message may change errno.
  const int e = errno;
  throw std::runtime_error(yol.string() + ": " + islem + ": " + std::strerror(e));
}

// The file name of a channel, or nothing for a name that could leave the log folder.
std::optional<std::string> DosyaKoku(std::string_view kanal) {
  std::string ad = text::ToLowerInvariant(kanal);
  // The length 3 keeps the null character in the set; a path passed as a C string would end at it.
  if (ad.empty() || ad == "." || ad == ".." ||
      ad.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
    return std::nullopt;
  return ad;
}

std::filesystem::path KanalYolu(std::string_view kanal) {
  auto ad = DosyaKoku(kanal);
  if (!ad) throw std::invalid_argument("geçersiz kanal adı");
  const auto klasor = ShellLog::Klasor();
  // Without a data folder the name alone would point into the working directory.
  if (klasor.empty()) throw std::runtime_error("kalıcı veri klasörü yok");
  return klasor / (*ad + ".log");
}

// The older generation's name: "boot.log" gives "boot.1.log".
std::filesystem::path DonmusYol(const std::filesystem::path& yol) {
  std::string s = yol.string();
  constexpr std::string_view son = ".log";
  if (s.size() >= son.size() && s.compare(s.size() - son.size(), son.size(), son) == 0)
    return s.substr(0, s.size() - son.size()) + ".1.log";
  return s + ".1";
}

// Size in bytes, 0 for a missing file; throws when it cannot be measured.
long long Boyut(const std::filesystem::path& yol) {
  struct stat st {};
  if (::stat(yol.c_str(), &st) != 0) {
    if (errno == ENOENT) return 0;
    SistemHatasi(yol, "stat");
  }
  return static_cast<long long>(st.st_size);
}

// Needs the write lock. With a cap of 100 bytes, a file of 90 takes a 10-byte line and is moved
// aside for an 11-byte one. An empty file is never moved, so an oversized line goes into it
// without pushing out the older generation.
void Dondur(const std::filesystem::path& yol, long long eklenecek) {
  const long long boyut = Boyut(yol);
  if (boyut == 0 || boyut + eklenecek <= ShellLog::DosyaEnCokBayt) return;
  // rename() replaces the older generation in one step.
  const auto donmus = DonmusYol(yol);
  if (std::rename(yol.c_str(), donmus.c_str()) != 0) SistemHatasi(yol, "rename");
}

void Ekle(const std::filesystem::path& yol, std::string_view veri) {
  // Opened anew for each line, so a renamed or deleted file is never written through an old
  // descriptor; O_APPEND puts each write at the current end.
  const int fd = ::open(yol.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) SistemHatasi(yol, "open");
  std::size_t yazilan = 0;
  while (yazilan < veri.size()) {
    const ssize_t n = ::write(fd, veri.data() + yazilan, veri.size() - yazilan);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close() may overwrite errno, and the write error is the one to report.
      const int e = errno;
      ::close(fd);
      errno = e;
      SistemHatasi(yol, "write");
    }
    yazilan += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) SistemHatasi(yol, "close");
}

std::string SatirKur(std::string_view kod, std::string_view ayrinti) {
  std::string ham = platform::UtcLogDamgasi();
  ham += ' ';
  ham += kod;
  if (!Bos(ayrinti)) {
    ham += ' ';
    ham += ayrinti;
  }
  // Folding comes first so that no detail can start a second line; cutting comes last because
  // masking can lengthen the text.
  return ShellLog::Kirp(ShellLog::Maskele(ShellLog::TekSatir(ham)), ShellLog::SatirEnCokKarakter);
}

// The write itself; throws on any failure so the set-up can tell.
void YazVeyaAt(std::string_view kanal, std::string_view kod, std::string_view ayrinti) {
  std::string satir = SatirKur(kod, ayrinti);
  satir += '\n';
  auto& s = S();
  // One lock covers measuring, rotating and appending. Otherwise two threads could both decide to
  // rotate, and the second would replace the older generation with an almost empty file.
  std::lock_guard guard(s.kilit);
  const auto yol = KanalYolu(kanal);
  std::filesystem::create_directories(yol.parent_path());
  // The cap is on bytes, so the line is measured in the bytes it adds.
  Dondur(yol, static_cast<long long>(satir.size()));
  Ekle(yol, satir);
}

// Reads the last lines of one file into `hedef` without taking the write lock.
void Kuyruk(const std::filesystem::path& yol, int satirSayisi, std::vector<std::string>& hedef) {
  const int fd = ::open(yol.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return;
    SistemHatasi(yol, "open");
  }
  struct Kapat {
    int fd;
    ~Kapat() { ::close(fd); }
  } kapat{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) SistemHatasi(yol, "fstat");
  const long long boyut = static_cast<long long>(st.st_size);
  // Only the end of a large file is read, so fewer lines than asked for may be found.
  const long long okunacak = std::min(boyut, ShellLog::KuyrukEnCokBayt);
  std::string veri(static_cast<std::size_t>(okunacak), '\0');
  std::size_t okunan = 0;
  const off_t bas = static_cast<off_t>(boyut - okunacak);
  while (okunan < veri.size()) {
    const ssize_t n =
        ::pread(fd, veri.data() + okunan, veri.size() - okunan, bas + static_cast<off_t>(okunan));
    if (n < 0) {
      if (errno == EINTR) continue;
      SistemHatasi(yol, "read");
    }
    if (n == 0) break;  // the file shrank meanwhile (rotated or cleared)
    okunan += static_cast<std::size_t>(n);
  }
  veri.resize(okunan);

  std::vector<std::string_view> parcalar;
  std::string_view kalan(veri);
  while (true) {
    const auto lf = kalan.find('\n');
    if (lf == std::string_view::npos) {
      parcalar.push_back(kalan);
      break;
    }
    parcalar.push_back(kalan.substr(0, lf));
    kalan.remove_prefix(lf + 1);
  }
  // A final line break leaves an empty piece: "a\nb\n" splits into "a", "b" and "".
  if (!parcalar.empty() && parcalar.back().empty()) parcalar.pop_back();
  // With the start of the file skipped, the first piece may be half a line. It is dropped unless
  // it is the only one.
  if (okunacak < boyut && parcalar.size() > 1) parcalar.erase(parcalar.begin());

  const std::size_t al = std::min(parcalar.size(), static_cast<std::size_t>(satirSayisi));
  for (std::size_t i = parcalar.size() - al; i < parcalar.size(); ++i) {
    std::string_view satir = parcalar[i];
    while (!satir.empty() && satir.back() == '\r') satir.remove_suffix(1);
    // Blank lines were counted above, so skipping them can return fewer lines than asked for.
    if (Bos(satir)) continue;
    // The tail may start inside a character, and another writer may have left
    // broken bytes: what leaves here is always valid UTF-8.
    hedef.push_back(text::ValidUtf8(satir));
  }
}

void EngineLogu(const std::string& mesaj, const std::string& stack, platform::LogType tip) {
  try {
    std::string_view kod;
    switch (tip) {
      case platform::LogType::Error:
        kod = "error";
        break;
      case platform::LogType::Assert:
        kod = "assert";
        break;
      case platform::LogType::Exception:
        kod = "exception";
        break;
      default:
        return;
    }
    auto& s = S();
    int n = s.cokmeSatiri.load();
    bool diskeYaz = false;
    // Each error claims one slot, on several threads at once if need be. With a cap of 3, the
    // calls move the count 0 to 1, 1 to 2 and 2 to 3, and the fourth finds 3 and stays off the
    // disk. A failed exchange reloads `n`, so the cap is tested again.
    while (n < ShellLog::CokmeSatirTavan) {
      if (s.cokmeSatiri.compare_exchange_weak(n, n + 1)) {
        diskeYaz = true;
        // The call that takes the last slot writes the notice, so it is issued once, ahead of that
        // call's own line.
        if (n + 1 == ShellLog::CokmeSatirTavan)
          ShellLog::Yaz(ShellLog::KanalCokme, "cokme_seli",
                        "bu çalışmada " + std::to_string(ShellLog::CokmeSatirTavan) +
                            " hata satırına ulaşıldı; diske yazma durduruldu");
        break;
      }
    }
    std::string ayrinti = mesaj;
    if (tip == platform::LogType::Exception && !stack.empty()) {
      ayrinti += " | ";
      ayrinti += stack;
    }
    // Updated past the cap too, so the last error stays current when the disk no longer gets
    // lines.
    SonHataKoy(std::string(kod), ShellLog::Kirp(ShellLog::Maskele(ShellLog::TekSatir(ayrinti)),
                                                ShellLog::SonHataEnCokKarakter));
    if (diskeYaz) ShellLog::Yaz(ShellLog::KanalCokme, kod, ayrinti);
  } catch (...) {
    // The hook runs inside whoever logged; it must never fail them.
  }
}

// The phone names win over the editor flag: "android" with isEditor set gives "Android". An
// unlisted name passes unchanged.
std::string PlatformAdi(const platform::AppIdentity& app) {
  if (app.platform == "android") return "Android";
  if (app.platform == "ios") return "iOS";
  if (app.platform == "editor" || app.isEditor) return "Editor";
  return app.platform.empty() ? "other" : app.platform;
}

}  // namespace

std::filesystem::path ShellLog::Klasor() {
  auto* engine = platform::Engine::TryCurrent();
  if (!engine) return {};
  return engine->folders.persistentData / "logs";
}

void ShellLog::Kur() {
  auto& s = S();
  if (s.kuruldu.exchange(true)) return;
  try {
    auto& engine = platform::Engine::Current();
    std::filesystem::create_directories(KanalYolu(KanalBoot).parent_path());

    // Read before the hook is added, so a console error caught by it cannot be taken for the
    // previous run's last one.
    const auto onceki = SonSatirlar(KanalCokme, 1);
    if (!onceki.empty()) SonHataKoy("onceki_acilis", Kirp(onceki.back(), SonHataEnCokKarakter));

    HookuKaldir(s);
    s.hookConsole = &engine.console;
    s.hookToken = engine.console.messageReceivedThreaded.Add(&EngineLogu);

    const std::string ayrinti = "kabuk p" + std::to_string(ShellInfo::Build) + " · kontrat " +
                                std::to_string(ShellInfo::ContractVersion) + " · " + "apk " +
                                engine.app.versionName + " · " + PlatformAdi(engine.app);
    // Written with the throwing call: Yaz would swallow the failure, and this line is the proof
    // that the log can be written.
    YazVeyaAt(KanalBoot, "acilis", ayrinti);
  } catch (...) {
    // A hook already added stays, so the last error is still tracked in memory.
    s.yazilamiyor = true;
    Uyar("[ShellLog] kurulamadı (log kapalı): " + InnermostMessage(std::current_exception()));
  }
}

void ShellLog::Boot(std::string_view kod, std::string_view ayrinti) {
  Yaz(KanalBoot, kod, ayrinti);
}

void ShellLog::Paket(std::string_view kod, std::string_view ayrinti) {
  Yaz(KanalPaket, kod, ayrinti);
}

void ShellLog::Hata(std::string_view kod, std::string_view ayrinti) {
  // Memory comes first and does not depend on the disk, so SonHata is set even when writing is
  // off. These lines do not count toward the crash cap.
  try {
    std::string metin(kod);
    if (!ayrinti.empty()) {
      metin += ": ";
      metin += ayrinti;
    }
    SonHataKoy(Kirp(kod, SonHataKodEnCokKarakter), Kirp(Maskele(metin), SonHataEnCokKarakter));
  } catch (...) {
    // Out of memory at worst; the line below still gets its chance.
  }
  Yaz(KanalCokme, kod, ayrinti);
}

void ShellLog::Yaz(std::string_view kanal, std::string_view kod, std::string_view ayrinti) {
  auto& s = S();
  // Kur is not required: before it, lines are written all the same.
  if (s.yazilamiyor.load() || Bos(kanal) || Bos(kod)) return;
  try {
    YazVeyaAt(kanal, kod, ayrinti);
  } catch (...) {
    s.yazilamayanSatir.fetch_add(1);
  }
}

std::vector<std::string> ShellLog::SonSatirlar(std::string_view kanal, int satirSayisi) {
  std::vector<std::string> sonuc;
  if (Bos(kanal)) return sonuc;
  const int istenen = std::clamp(satirSayisi, 1, SatirIstekTavan);
  try {
    const auto yol = KanalYolu(kanal);
    std::vector<std::string> guncel;
    Kuyruk(yol, istenen, guncel);
    if (static_cast<int>(guncel.size()) >= istenen) return guncel;
    // Asked for 10 with 4 found in the live file, this takes up to 6 from the older one and puts
    // them in front, so the result runs from oldest to newest.
    Kuyruk(DonmusYol(yol), istenen - static_cast<int>(guncel.size()), sonuc);
    sonuc.insert(sonuc.end(), std::make_move_iterator(guncel.begin()),
                 std::make_move_iterator(guncel.end()));
    return sonuc;
  } catch (...) {
    Uyar("[ShellLog] okunamadı: " + InnermostMessage(std::current_exception()));
    return {};
  }
}

std::vector<std::pair<std::string, long long>> ShellLog::Boyutlar() {
  std::vector<std::pair<std::string, long long>> sonuc;
  for (const auto kanal : Kanallar) {
    try {
      const auto yol = KanalYolu(kanal);
      const long long toplam = Boyut(yol) + Boyut(DonmusYol(yol));
      if (toplam > 0) sonuc.emplace_back(std::string(kanal), toplam);
    } catch (...) {
      // A channel that cannot be measured is left out.
    }
  }
  return sonuc;
}

bool ShellLog::KanalGecerli(std::optional<std::string_view> kanal) {
  if (!kanal || Bos(*kanal)) return false;
  for (const auto ad : Kanallar)
    if (text::EqualsIgnoreCaseOrdinal(*kanal, ad)) return true;
  return false;
}

void ShellLog::Temizle() {
  auto& s = S();
  std::string hata;
  {
    std::lock_guard guard(s.kilit);
    for (const auto kanal : Kanallar) {
      try {
        const auto yol = KanalYolu(kanal);
        for (const auto& dosya : {yol, DonmusYol(yol)})
          if (::unlink(dosya.c_str()) != 0 && errno != ENOENT) SistemHatasi(dosya, "unlink");
      } catch (...) {
        if (hata.empty()) hata = InnermostMessage(std::current_exception());
      }
    }
  }
  if (!hata.empty()) {
    Uyar("[ShellLog] temizlenemedi: " + hata);
    return;
  }
  // Reached when nothing failed; the crash cap and the lost-line count keep their values. The file
  // lock is already released, so the two locks are never held together.
  SonHataKoy({}, {});
}

std::string ShellLog::TekSatir(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Going byte by byte works for UTF-8, whose multi-byte characters contain no control bytes.
  // "a\r\nb" becomes "a ⏎ b".
  for (const char c : s) {
    switch (c) {
      case '\r':
        break;
      case '\n':
        out += " \u23CE ";
        break;
      case '\t':
        out += ' ';
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string ShellLog::Kirp(std::string_view s, std::size_t enCok) {
  if (text::Utf16Length(s) <= enCok) return std::string(s);
  // The mark comes on top of the limit: "abcdefg" cut to 5 gives "abcde…", 6 units.
  std::string out = text::CutUtf16(s, enCok);
  out += "\u2026";
  return out;
}

std::string ShellLog::Maskele(std::string_view satir) {
  if (satir.empty()) return std::string(satir);
  const std::u32string kaynak = text::ToUtf32(satir);

  // Encoded web tokens first, whatever key stands before them.
  std::u32string metin;
  metin.reserve(kaynak.size());
  for (std::size_t i = 0; i < kaynak.size();) {
    // Such a token starts with the Base64 form of a JSON object's opening {", which is "eyJ". "x
    // eyJab.c-d y" becomes "x *** y".
    if (i + 2 < kaynak.size() && kaynak[i] == U'e' && kaynak[i + 1] == U'y' &&
        kaynak[i + 2] == U'J') {
      std::size_t j = i + 3;
      while (j < kaynak.size() && (text::IsLetterOrDigit(kaynak[j]) || kaynak[j] == U'.' ||
                                   kaynak[j] == U'-' || kaynak[j] == U'_'))
        ++j;
      metin += U"***";
      i = j;
    } else {
      metin += kaynak[i++];
    }
  }

  // Then every sensitive key: the line ends right after it. Positions are taken in
  // code points of a lower-cased copy, which has as many code points as the text.
  for (const auto anahtar : HassasAnahtarlar) {
    std::u32string kucuk = metin;
    for (auto& c : kucuk) c = text::ToLowerInvariant(c);
    const std::u32string aranan(anahtar.begin(), anahtar.end());
    // The first hit is enough, as everything after it goes. If "token" is a key, "Token: abc def"
    // becomes "Token=***". Keys must be lower-case, since the search runs on the lower-cased copy.
    const auto p = kucuk.find(aranan);
    if (p == std::u32string::npos) continue;
    metin.resize(p + aranan.size());
    metin += U"=***";
  }
  return text::FromUtf32(metin);
}

std::string ShellLog::SonHata() {
  auto& s = S();
  std::lock_guard guard(s.hataKilit);
  return s.sonHata;
}

std::string ShellLog::SonHataKod() {
  auto& s = S();
  std::lock_guard guard(s.hataKilit);
  return s.sonHataKod;
}

long long ShellLog::YazilamayanSatir() {
  return S().yazilamayanSatir.load();
}

bool ShellLog::Yazilabilir() {
  const auto& s = S();
  // True from the moment Kur begins, and it stays true after single lost lines.
  return s.kuruldu.load() && !s.yazilamiyor.load();
}

}  // namespace zarnovel::core
