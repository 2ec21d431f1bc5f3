/*
 * Keeps the downloaded packages on disk, in a folder per shell build that holds an active package
 * and a staging area. A version's files gather in staging, TamamYaz adds the completion record,
 * and TakasEt renames the folder into place as the active one, parking the old package until it is
 * settled. Yuklu reads that record back and refuses a package that belongs to another build,
 * predates the installed app or lacks its hot code. The folders are the shared state, guarded by
 * one process-wide lock, and the record has to be written before the swap, which refuses a folder
 * without it. Separate helpers hash files and compare digests.
 */
#include "core/package/paket_depo.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "core/package/paket_indirici.hpp"
#include "core/package/paket_telemetri.hpp"
#include "platform/digest.hpp"
#include "platform/engine.hpp"
#include "platform/errors.hpp"
#include "platform/file_util.hpp"
#include "platform/utc_time.hpp"
#include "shell/text.hpp"
#include "zarnovel/shell_info.hpp"

namespace zarnovel::core {
namespace fs = std::filesystem;
namespace {

// Where the swap parks the old active folder while the new one moves in; a
// leftover of a swap cut short is settled by the next swap or read.
constexpr const char* kEskiActive = "active.eski";

// The installer runs cleanup, record and swap on its worker while the main
// thread may read the installed package (diagnostics, the boot flow); each of
// these sees the folders as a whole, never between the swap's two renames.
// Recursive: a read may delete a package that no longer fits.
std::recursive_mutex& DepoKilidi() {
  // Built on first use, so it is ready even for a call made during static initialisation.
  static std::recursive_mutex kilit;
  return kilit;
}

// A callback that TakasEt runs between its two renames, with the lock held. If it throws, the swap
// ends there with the old package still parked, just as after a kill at that moment.
std::function<void()>& TakasArasi() {
  static std::function<void()> kanca;
  return kanca;
}
const platform::ResetHook kReset{[] { TakasArasi() = nullptr; }};

// Small enough that a chunk copied out of the page cache is still in the CPU's
// cache when the digest reads it: 1 MiB reads measured about a quarter slower.
constexpr std::size_t kOkumaParcasi = 64 << 10;

platform::Console& Konsol() {
  return platform::Engine::Current().console;
}

// Callers dereference the optional once this returns false, so a missing value has to count as
// blank.
bool Blank(const std::optional<std::string>& text) {
  return text::IsNullOrWhiteSpace(text);
}

// A small reader of the date-and-time forms a package carries: ISO 8601
// ("2026-03-01", "2026-03-01T10:20", "2026-03-01 10:20:30.5", with "Z" or an
// offset such as "+03:00"), the invariant culture's "MM/dd/yyyy HH:mm:ss" and
// "yyyy/MM/dd HH:mm:ss", and RFC 1123 ("Sun, 01 Mar 2026 10:00:00 GMT"). A
// time without a zone is UTC. Gives Unix seconds. A form it cannot read turns
// the package's date checks off, so every form a publisher's tools write counts.
class TarihOkuyucu {
 public:
  explicit TarihOkuyucu(std::string_view text) : s_(text) {}

  // The length of the first number and the character after it choose the form: four digits and "-"
  // or "/" mean year first, one or two digits and "/" mean month first. Char moves on only when it
  // matches, so a failed test leaves the position for the next one.
  std::optional<long long> Oku() {
    int year = 0, month = 0, day = 0;
    if (pos_ < s_.size() && Letter(s_[pos_])) return Rfc1123();
    int first = 0;
    const std::size_t n = Number(first);
    if (n == 4 && Char('-')) {
      year = first;
      if (Number(month) != 2 || !Char('-') || Number(day) != 2) return std::nullopt;
    } else if (n == 4 && Char('/')) {
      year = first;
      const std::size_t m = Number(month);
      if (m < 1 || m > 2 || !Char('/')) return std::nullopt;
      const std::size_t d = Number(day);
      if (d < 1 || d > 2) return std::nullopt;
    } else if ((n == 1 || n == 2) && pos_ < s_.size() && s_[pos_] == ' ') {
      // The day has already been consumed here, so reading restarts from the beginning.
      pos_ = 0;  // "1 Mar 2026 ...": RFC 1123 without its day name
      return Rfc1123();
    } else if ((n == 1 || n == 2) && Char('/')) {
      // Month first: "03/01/2026" is 1 March, not 3 January.
      month = first;
      const std::size_t d = Number(day);
      if (d < 1 || d > 2 || !Char('/') || Number(year) != 4) return std::nullopt;
    } else {
      return std::nullopt;
    }
    int hour = 0, minute = 0, second = 0;
    // A "T" or a space commits the text to a time, so "2026-03-01T" is refused, while a bare
    // "2026-03-01" means midnight.
    if ((Char('T') || Char(' ')) && !Saat(hour, minute, second)) return std::nullopt;
    return Bitir(year, month, day, hour, minute, second);
  }

 private:
  static bool Letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

  // "HH:mm", "HH:mm:ss", "HH:mm:ss.fff".
  bool Saat(int& hour, int& minute, int& second) {
    const std::size_t h = Number(hour);
    if (h < 1 || h > 2 || !Char(':') || Number(minute) != 2) return false;
    if (Char(':')) {
      if (Number(second) != 2) return false;
      // Fraction digits must be present after the separator but are dropped: "20:30:05.9" counts
      // as 20:30:05.
      if (Char('.') || Char(',')) {
        int fraction = 0;
        if (Number(fraction) == 0) return false;
      }
    }
    return true;
  }

  std::string_view Word() {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && Letter(s_[pos_])) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  // "[ddd, ]d MMM yyyy HH:mm:ss GMT", the zone also "UTC", "Z" or missing.
  std::optional<long long> Rfc1123() {
    // The day name is recognised only by the comma after it. Without a comma the position goes
    // back, so "1 Mar 2026" starts at its day number. The name is not compared with the date.
    const std::size_t start = pos_;
    const std::string_view gun = Word();
    if (Char(',')) {
      if (gun.size() != 3 || !Char(' ')) return std::nullopt;
    } else {
      pos_ = start;
    }
    int day = 0, year = 0;
    const std::size_t d = Number(day);
    if (d < 1 || d > 2 || !Char(' ')) return std::nullopt;
    constexpr std::string_view kAylar[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                           "jul", "aug", "sep", "oct", "nov", "dec"};
    // Month names match in any letter case but only in their three-letter form; "March" is
    // refused.
    const std::string ay = text::ToLowerInvariant(std::string(Word()));
    const auto it = std::find(std::begin(kAylar), std::end(kAylar), ay);
    if (it == std::end(kAylar) || !Char(' ') || Number(year) != 4) return std::nullopt;
    // The table counts from zero: "mar" sits at index 2 and gives month 3.
    const int month = static_cast<int>(it - std::begin(kAylar)) + 1;
    int hour = 0, minute = 0, second = 0;
    if (Char(' ')) {
      if (!Saat(hour, minute, second)) return std::nullopt;
      if (Char(' ')) {
        // GMT and UTC are consumed here and leave Bitir an offset of zero. Any other word is
        // handed back unread, so Bitir takes "Z" and refuses the rest.
        const std::size_t zone = pos_;
        const std::string_view ad = Word();
        if (ad != "GMT" && ad != "UTC") pos_ = zone;  // "Z" or an offset, read below
      }
    }
    return Bitir(year, month, day, hour, minute, second);
  }

  // Common end of both readers: takes the optional zone, insists that the text is used up, checks
  // the calendar and converts. "2026-03-01T10:20+03:00" becomes 07:20 UTC, because the offset is
  // subtracted.
  std::optional<long long> Bitir(int year, int month, int day, int hour, int minute, int second) {
    long long offset = 0;
    // Consuming the letter is all that is needed, as the offset is already zero.
    if (Char('Z') || Char('z')) {
    } else if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) {
      const int sign = s_[pos_++] == '-' ? -1 : 1;
      int oh = 0, om = 0;
      const std::size_t digits = Number(oh);
      // Four digits hold hours and minutes together: "+0330" is read as 330 and split into 3 and
      // 30. With two digits the minutes may follow a colon or be left out.
      if (digits == 4) {
        om = oh % 100;
        oh /= 100;
      } else if (digits == 2) {
        if (Char(':') && Number(om) != 2) return std::nullopt;
      } else {
        return std::nullopt;
      }
      if (oh > 14 || om > 59) return std::nullopt;
      offset = sign * (oh * 3600LL + om * 60LL);
    }
    // Leftover characters refuse the whole text, so a half-understood date never yields a time.
    if (pos_ != s_.size()) return std::nullopt;
    using namespace std::chrono;
    const year_month_day ymd{std::chrono::year(year),
                             std::chrono::month(static_cast<unsigned>(month)),
                             std::chrono::day(static_cast<unsigned>(day))};
    // ok() knows month lengths and leap years, so 30 February is refused; so is a leap second
    // written as 60.
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    // sys_days counts from 1970-01-01, so 1970-01-02 gives 1 day, or 86400 seconds.
    const long long days = sys_days(ymd).time_since_epoch().count();
    return days * 86400LL + hour * 3600LL + minute * 60LL + second - offset;
  }

  bool Char(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // A run of decimal digits (at most 9 are taken into the value); gives its length.
  std::size_t Number(int& value) {
    const std::size_t start = pos_;
    long long v = 0;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      // Digits past the ninth still count towards the returned length but not the value, so the
      // int cannot overflow and callers can refuse the field by its length.
      if (pos_ - start < 9) v = v * 10 + (s_[pos_] - '0');
      ++pos_;
    }
    value = static_cast<int>(v);
    return pos_ - start;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

PaketYuklu Hicbiri() {
  return {};
}

// A swap cut short by a kill. Once the new package is active, the parked old
// one goes. With no active folder (killed between the two renames) the parked
// package comes back; the complete staging folder stays, and the next install
// of that version takes its files from there. Both packages survive either way.
void YarimTakasiToparla() {
  // Callers hold the lock. The error-code overloads keep file system failures from throwing; a
  // folder that cannot be examined is taken as absent.
  std::error_code ec;
  const fs::path eski = PaketDepo::KusakKok() / kEskiActive;
  if (!fs::exists(eski, ec)) return;
  const fs::path active = PaketDepo::ActiveKok();
  if (fs::exists(active, ec)) {
    // A failed deletion is ignored here; the parked folder remains and a later call tries again.
    fs::remove_all(eski, ec);
    return;
  }
  fs::rename(eski, active, ec);
  if (ec) {
    Konsol().Error("[PaketDepo] yarım takas geri alınamadı: " + ec.message());
    return;
  }
  platform::SyncFolder(PaketDepo::KusakKok());
  Konsol().Warning("[PaketDepo] yarım kalmış takas geri alındı: önceki paket yeniden active.");
}

}  // namespace

std::string PaketYuklu::ToString() const {
  if (!Surum) return "(yok)";
  return *Surum + " hotKod=" + (HotKod ? "True" : "False");
}

// Missing strings are written as "", so after a round trip they come back present but empty.
// Readers therefore test them with Blank instead of has_value. The ordered JSON type keeps the
// keys in the order set here.
std::string Tamam::ToJson() const {
  nlohmann::ordered_json j;
  j["version"] = version.value_or("");
  j["hotKod"] = hotKod;
  j["yazildi"] = yazildi.value_or("");
  j["shellBuild"] = shellBuild;
  j["olusturma"] = olusturma.value_or("");
  return j.dump();
}

// Malformed JSON throws, which Yuklu and ActiveOlusturma catch; valid JSON that is not an object
// gives nothing. A field that is missing or of the wrong type keeps its default instead of
// spoiling the record.
std::optional<Tamam> Tamam::FromJson(std::string_view json) {
  const auto j = nlohmann::json::parse(json);
  if (!j.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  Tamam t;
  t.version = text("version");
  if (const auto it = j.find("hotKod"); it != j.end() && it->is_boolean())
    t.hotKod = it->get<bool>();
  t.yazildi = text("yazildi");
  if (const auto it = j.find("shellBuild"); it != j.end() && it->is_number_integer()) {
    const auto n = it->get<long long>();
    // Read wide and narrowed only within range. The -1 is not a usable build, so Yuklu falls back
    // to the generation in the version name.
    t.shellBuild = n > 1000000 || n < -1000000 ? -1 : static_cast<int>(n);
  }
  t.olusturma = text("olusturma");
  return t;
}

// Root of all the paths below. Changing the choice for a platform moves the whole store, and
// packages already installed under the old root would no longer be found.
fs::path PaketDepo::TabanKok() {
  const auto& engine = platform::Engine::Current();
  return engine.app.platform == "ios" ? engine.folders.temporaryCache
                                      : engine.folders.persistentData;
}

fs::path PaketDepo::Kok() {
  return TabanKok() / KokKlasor;
}
int PaketDepo::SuAnkiKusak() {
  return ShellInfo::Build;
}
// Active, parked and staging folders share this parent, which lets a swap be made of plain
// renames. For build 7 the folder is named "p7".
fs::path PaketDepo::KusakKok() {
  return Kok() / KusakKlasor(SuAnkiKusak());
}
fs::path PaketDepo::ActiveKok() {
  return KusakKok() / ActiveKlasor;
}
std::string PaketDepo::KusakKlasor(int kusak) {
  return "p" + std::to_string(kusak);
}

// The version is appended as given, and an absolute or dotted one would lead out of staging;
// TamamYaz and TakasEt therefore check SurumGuvenli first.
fs::path PaketDepo::StagingKok(std::string_view surum) {
  return KusakKok() / StagingKlasor / fs::path(std::string(surum));
}

// Accepts a version only as a single, plain folder name: "p7-12" passes, while "../x" fails on its
// slash. The length limit is in bytes, not characters.
bool PaketDepo::SurumGuvenli(std::string_view surum) {
  if (surum.empty() || surum == "." || surum == ".." || surum.size() > 255) return false;
  if (text::IsWhiteSpace(surum)) return false;
  for (const char c : surum)
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
  return surum.front() != '~';
}

// Runs its tests in order: record readable, generation equal, not older than the app, hot code
// present. A generation or age mismatch also deletes the package; the other failures only report
// none. An exception inside the try is logged and likewise means no package.
PaketYuklu PaketDepo::Yuklu() {
  auto& konsol = Konsol();
  std::lock_guard kilit(DepoKilidi());
  try {
    // Must come before the record is looked up: after an interrupted swap the installed package
    // may still be parked, and this brings it back.
    YarimTakasiToparla();
    const fs::path kayitYolu = ActiveKok() / TamamDosya;
    if (!fs::exists(kayitYolu)) return Hicbiri();
    const auto metin = platform::ReadFile(kayitYolu);
    if (!metin) throw std::runtime_error(std::string(TamamDosya) + " okunamadı");
    const auto kayit = Tamam::FromJson(*metin);
    if (!kayit || Blank(kayit->version)) {
      konsol.Warning("[PaketDepo] active/tamam.json okunamadı → paket yok sayıldı.");
      return Hicbiri();
    }
    const std::string& surum = *kayit->version;
    const int simdiki = SuAnkiKusak();

    // The build stored in the record wins. With 0 or -1 there, the version name decides: "p7-12"
    // gives 7. If neither tells, the result is 0 and the package is refused as undetermined.
    const int kusak = kayit->shellBuild > 0 ? kayit->shellBuild : SurumKusagi(surum);
    if (kusak != simdiki) {
      const std::string etiket = kusak <= 0 ? "belirlenemedi" : "p" + std::to_string(kusak);
      const std::string p = std::to_string(simdiki);
      PaketTelemetri::Olay("kusak_uyusmazligi", "kabuk p" + p + ", yerel paket " + etiket + " (" +
                                                    surum + ") → reddedildi");
      konsol.Error("[PaketDepo] kuşak uyuşmuyor: kabuk p" + p + ", yerel paket " + etiket + " (" +
                   surum + ") → paket REDDEDİLDİ, boot edilmeyecek.");
      ActiveSil("kuşak uyuşmazlığı (kabuk p" + p + ", paket " + etiket + ")");
      return Hicbiri();
    }

    const int apkKodu = PaketIndirici::CihazApkKodu();
    // Without a creation time, the time the record was written stands in for it.
    const auto olusturma = Blank(kayit->olusturma) ? kayit->yazildi : kayit->olusturma;
    if (ApkdanEski(olusturma, apkKodu)) {
      const std::string kod = std::to_string(apkKodu);
      PaketTelemetri::Olay("paket_apkdan_eski",
                           "yerel " + surum + ", versionCode " + kod + " → reddedildi");
      konsol.Warning("[PaketDepo] yerel paket " + surum + " bu APK'dan (versionCode " + kod +
                     ") eski → silindi, gömülü ile açılır.");
      ActiveSil("paket APK'dan eski (" + surum + ")");
      return Hicbiri();
    }

    if (kayit->hotKod) {
      // The DLL's folder name contains the version, so a record whose version does not match its
      // files fails here too.
      const fs::path dll =
          ActiveKok() / (std::string(HotOnek) + surum + "/Zarnovel.Game.dll.bytes");
      if (!fs::exists(dll)) {
        konsol.Warning("[PaketDepo] active hot DLL yok: " + dll.string() + " → paket yok sayıldı.");
        return Hicbiri();
      }
    }
    // The returned path is the active folder itself and the lock ends with this return, so a later
    // swap or deletion changes what lies there.
    return PaketYuklu{surum, kayit->hotKod, ActiveKok()};
  } catch (const std::exception& e) {
    konsol.Warning("[PaketDepo] active okunamadı: " + InnermostMessage(e));
  } catch (...) {
    konsol.Warning("[PaketDepo] active okunamadı: " + InnermostMessage(std::current_exception()));
  }
  return Hicbiri();
}

// Reads the record as it stands, without settling an interrupted swap or applying Yuklu's tests,
// so the date may belong to a package Yuklu would refuse. Failures give nothing and are not
// logged.
std::optional<std::string> PaketDepo::ActiveOlusturma() {
  std::lock_guard kilit(DepoKilidi());
  try {
    const auto metin = platform::ReadFile(ActiveKok() / TamamDosya);
    if (!metin) return std::nullopt;
    const auto kayit = Tamam::FromJson(*metin);
    if (!kayit || Blank(kayit->olusturma)) return std::nullopt;
    return kayit->olusturma;
  } catch (...) {
    return std::nullopt;
  }
}

// Goes through Yuklu, so even asking for the name can settle a swap or delete an unfit package.
std::string PaketDepo::YukluSurum() {
  return Yuklu().Surum.value_or("embedded");
}

// Takes the number between the leading "p" and the first "-": "p12-345" gives 12. Zero means no
// generation, as for "p-3", "pre-3" or a name without a dash.
int PaketDepo::SurumKusagi(const std::optional<std::string>& surum) {
  if (Blank(surum) || surum->front() != 'p') return 0;
  const auto tire = surum->find('-');
  if (tire == std::string::npos || tire <= 1) return 0;
  std::size_t i = 1;
  if ((*surum)[i] == '+') ++i;  // a sign is read as a number parser would
  if (i == tire) return 0;
  long long n = 0;
  for (; i < tire; ++i) {
    const char c = (*surum)[i];
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
    // Tested after each digit, so the wide accumulator stays far from its own limit however long
    // the number is.
    if (n > 2147483647LL) return 0;
  }
  return static_cast<int>(n);
}

std::optional<long long> PaketDepo::ZamanUtc(const std::optional<std::string>& metin) {
  if (Blank(metin)) return std::nullopt;
  // The reader keeps only a view, so the trimmed text needs a name that outlives the call to Oku.
  const std::string kirpik = text::Trim(*metin);
  return TarihOkuyucu(kirpik).Oku();
}

// Answers true only on evidence: an unknown version code or an unreadable date leaves the package
// in place.
bool PaketDepo::ApkdanEski(const std::optional<std::string>& olusturmaUtc, int apkKodu) {
  if (apkKodu <= 0) return false;
  const auto zaman = ZamanUtc(olusturmaUtc);
  if (!zaman) return false;
  // The version code counts minutes from KodBaslangicUtc. Code 100 puts the limit 6000 seconds
  // after it: a package made at 5999 is older, one made at 6000 is not. Widening before the
  // multiplication matters, as an int would overflow above code 35791394.
  return *zaman < KodBaslangicUtc + static_cast<long long>(apkKodu) * 60;
}

// The record marks a staging folder as complete, because TakasEt looks for nothing else. Call this
// last, once the version's files are all in place. On false, hata holds the reason.
bool PaketDepo::TamamYaz(std::string_view surum, bool hotKod,
                         const std::optional<std::string>& olusturma,
                         std::optional<std::string>& hata) {
  std::lock_guard kilit(DepoKilidi());
  try {
    if (!SurumGuvenli(surum)) throw std::runtime_error("güvensiz sürüm adı: " + std::string(surum));
    const fs::path klasor = StagingKok(surum);
    fs::create_directories(klasor);
    Tamam kayit;
    kayit.version = std::string(surum);
    kayit.hotKod = hotKod;
    kayit.yazildi = platform::UtcSimdi();
    kayit.olusturma = olusturma;
    // Yuklu compares this stamp with the running build, so it has to be the build doing the
    // installation.
    kayit.shellBuild = SuAnkiKusak();
    // Synced before its rename, so a record on disk always means a whole record.
    if (!platform::WriteFileAtomic(klasor / TamamDosya, kayit.ToJson()))
      throw std::runtime_error(std::string(TamamDosya) + " yazılamadı: " + std::strerror(errno));
    hata.reset();
    return true;
  } catch (const std::exception& e) {
    hata = InnermostMessage(e);
  } catch (...) {
    hata = InnermostMessage(std::current_exception());
  }
  return false;
}

// The swap decides the result. Trouble while removing the old package afterwards does not turn a
// finished swap into a failure.
bool PaketDepo::Takas(std::string_view surum, std::optional<std::string>& hata) {
  if (!TakasEt(surum, hata)) return false;
  EskiyiToparla();
  Konsol().Log(TakasSatiri(surum));
  return true;
}

// Lets a caller of TakasEt delete the old package at a later moment of its choosing. If the new
// package never became active, the old one is restored instead.
void PaketDepo::EskiyiToparla() {
  std::lock_guard kilit(DepoKilidi());
  YarimTakasiToparla();
}

bool PaketDepo::EskiParkta() {
  std::lock_guard kilit(DepoKilidi());
  std::error_code ec;
  return fs::exists(KusakKok() / kEskiActive, ec);
}

std::string PaketDepo::TakasSatiri(std::string_view surum) {
  return "[PaketDepo] takas tamam: active ← " + std::string(surum);
}

bool PaketDepo::TakasEt(std::string_view surum, std::optional<std::string>& hata) {
  std::lock_guard kilit(DepoKilidi());
  try {
    if (!SurumGuvenli(surum)) throw std::runtime_error("güvensiz sürüm adı: " + std::string(surum));
    const fs::path staging = StagingKok(surum);
    if (!fs::exists(staging / TamamDosya)) {
      hata = "staging tamamlanmamış (tamam.json yok): " + staging.string();
      return false;
    }
    const fs::path active = ActiveKok();
    const fs::path kusak = active.has_parent_path() ? active.parent_path() : Kok();
    const fs::path eski = kusak / kEskiActive;
    // The old package is moved aside rather than deleted first: the window in
    // which no active folder exists shrinks to two renames, and a complete
    // staging folder survives it.
    YarimTakasiToparla();
    // The parked name must be free, since a folder cannot be renamed onto a non-empty one; the
    // settling step above clears it. If this rename fails, both packages are still where they
    // were.
    if (fs::exists(active)) fs::rename(active, eski);
    if (TakasArasi()) TakasArasi()();
    fs::create_directories(kusak);
    // Should this fail, no active folder exists for the moment, but the next settling step brings
    // the parked package back and staging is untouched.
    fs::rename(staging, active);
    // The move changed the entries of two folders, the one that gained active and the one that
    // lost the version, so both are synced.
    platform::SyncFolder(kusak);
    platform::SyncFolder(staging.parent_path());
    hata.reset();
    return true;
  } catch (const std::exception& e) {
    hata = InnermostMessage(e);
  } catch (...) {
    hata = InnermostMessage(std::current_exception());
  }
  return false;
}

void PaketDepo::TakasArasiKancasi(std::function<void()> kanca) {
  // TakasEt reads the hook under the same lock, so it cannot be replaced in the middle of a swap.
  std::lock_guard kilit(DepoKilidi());
  TakasArasi() = std::move(kanca);
}

// A missing folder is not an error and leaves no message. A failed deletion is logged but not
// returned, so callers cannot tell it from success.
void PaketDepo::ActiveSil(std::string_view sebep) {
  std::lock_guard kilit(DepoKilidi());
  try {
    const fs::path active = ActiveKok();
    if (!fs::exists(active)) return;
    fs::remove_all(active);
    Konsol().Warning("[PaketDepo] active silindi: " + std::string(sebep));
  } catch (const std::exception& e) {
    Konsol().Error("[PaketDepo] active silinemedi: " + InnermostMessage(e));
  }
}

void PaketDepo::EskiKusaklariTemizle() {
  std::lock_guard kilit(DepoKilidi());
  try {
    const fs::path kok = Kok();
    if (!fs::exists(kok)) return;
    const std::string simdiki = KusakKlasor(SuAnkiKusak());
    for (const auto& entry : fs::directory_iterator(kok)) {
      if (!entry.is_directory()) continue;
      const std::string n = entry.path().filename().string();
      if (n == simdiki) continue;
      // These two names directly under the root come from a layout without generation folders, and
      // are removed as well.
      const bool eskiDuzen = n == ActiveKlasor || n == StagingKlasor;
      // The added dash makes a folder name parse like a version: "p6" becomes "p6-" and gives 6.
      // Names that yield no generation are left alone.
      if (!eskiDuzen && SurumKusagi(n + "-") <= 0) continue;
      // Caught per folder, so one that cannot be deleted does not keep the others from going.
      try {
        fs::remove_all(entry.path());
        PaketTelemetri::Olay("eski_kusak_silindi", n);
        Konsol().Log("[PaketDepo] eski kuşak klasörü silindi: " + entry.path().string());
      } catch (const std::exception& e) {
        const std::string mesaj = InnermostMessage(e);
        PaketTelemetri::Olay("eski_kusak_silinemedi", n + ": " + mesaj);
        Konsol().Warning("[PaketDepo] eski kuşak silinemedi (" + n + "): " + mesaj);
      }
    }
  } catch (const std::exception& e) {
    Konsol().Warning("[PaketDepo] eski kuşaklar taranamadı: " + InnermostMessage(e));
  }
}

// Removes the staged versions except korunan, whose files an install can still use; without a
// name, every folder goes. The first failed deletion ends the sweep with a warning.
void PaketDepo::StagingTemizle(const std::optional<std::string>& korunan) {
  std::lock_guard kilit(DepoKilidi());
  try {
    YarimTakasiToparla();
    const fs::path staging = KusakKok() / StagingKlasor;
    if (!fs::exists(staging)) return;
    for (const auto& entry : fs::directory_iterator(staging)) {
      if (!entry.is_directory()) continue;
      const std::string ad = entry.path().filename().string();
      if (korunan && ad == *korunan) continue;
      fs::remove_all(entry.path());
      Konsol().Log("[PaketDepo] eski staging silindi: " + ad);
    }
  } catch (const std::exception& e) {
    Konsol().Warning("[PaketDepo] staging temizlenemedi: " + InnermostMessage(e));
  }
}

// Looks without changing anything, so a caller can learn whether StagingTemizle is worth running.
// A parked package counts, since that call settles it too.
bool PaketDepo::StagingTemizlenecek(const std::optional<std::string>& korunan) {
  std::lock_guard kilit(DepoKilidi());
  std::error_code ec;
  if (fs::exists(KusakKok() / kEskiActive, ec)) return true;
  // A missing staging folder sets the error code, which ends the loop at once and gives false.
  for (auto it = fs::directory_iterator(KusakKok() / StagingKlasor, ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!korunan || it->path().filename() != *korunan) return true;
  }
  return false;
}

// Feeds the file into a digest the caller owns, so it may already hold other data. After false the
// digest may contain part of the file and must not be used.
bool PaketDepo::DosyaSha256Besle(const fs::path& path, zarnovel::Sha256& digest, std::string& hata,
                                 std::stop_token stop) {
  hata.clear();
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) {
    // A missing file is told apart from a failure by an empty hata.
    if (errno != ENOENT) hata = std::strerror(errno);
    return false;
  }
  ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const auto buffer = std::make_unique_for_overwrite<char[]>(kOkumaParcasi);
  for (;;) {
    // Checked before each chunk, so a stop request waits for at most one 64 KiB read.
    if (stop.stop_requested()) {
      hata = "durduruldu";
      return false;
    }
    const ssize_t n = ::read(file.fd, buffer.get(), kOkumaParcasi);
    if (n < 0) {
      // A signal interrupted the read before any data arrived; trying again loses nothing.
      if (errno == EINTR) continue;
      hata = std::strerror(errno);
      return false;
    }
    // Zero marks the end of the file. An empty file succeeds too, with nothing fed.
    if (n == 0) return true;
    digest.Update(buffer.get(), static_cast<std::size_t>(n));
  }
}

std::optional<std::string> PaketDepo::DosyaSha256(const fs::path& path, std::string& hata,
                                                  std::stop_token stop) {
  zarnovel::Sha256 digest;
  if (!DosyaSha256Besle(path, digest, hata, std::move(stop))) return std::nullopt;
  return HexLower(digest.Final());
}

// A missing file gives nothing without a warning; only real read errors are logged.
std::optional<std::string> PaketDepo::Sha256(const fs::path& path) {
  std::string hata;
  auto sum = DosyaSha256(path, hata);
  if (!sum && !hata.empty())
    Konsol().Warning("[PaketDepo] sha256 alınamadı (" + path.filename().string() + "): " + hata);
  return sum;
}

// Ignores letter case, and spaces around the expected value only: " AB12 " equals "ab12". A blank
// expectation matches nothing, so a missing checksum cannot pass as a match.
bool PaketDepo::AyniSha256(std::string_view hex, const std::optional<std::string>& beklenen) {
  if (Blank(beklenen)) return false;
  const std::string b = text::Trim(*beklenen);
  if (b.size() != hex.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(b[i]) != lower(hex[i])) return false;
  }
  return true;
}

bool PaketDepo::Dogrula(const fs::path& path, const std::optional<std::string>& beklenenSha256) {
  // Settled before the file is read, as no content could satisfy a blank checksum.
  if (Blank(beklenenSha256)) return false;
  const auto sum = Sha256(path);
  return sum && AyniSha256(*sum, beklenenSha256);
}

}  // namespace zarnovel::core
