#include "core/package/paket_kurulum.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "core/boot/patch_screen.hpp"
#include "core/package/paket_depo.hpp"
#include "core/package/paket_indirici.hpp"
#include "core/package/paket_telemetri.hpp"
#include "platform/digest.hpp"
#include "platform/engine.hpp"
#include "platform/errors.hpp"
#include "platform/file_util.hpp"
#include "platform/url_path.hpp"
#include "platform/web.hpp"
#include "shell/arkaplan.hpp"
#include "shell/text.hpp"

namespace zarnovel::core {
namespace fs = std::filesystem;
namespace {

struct State {
  std::optional<KurulumDurum> sonDurum;
  bool calisiyor = false;
  int sonYuzde = -1;
  double zamanAsimi = PaketKurulum::TimeoutSaniye;
};

State& S() {
  static State state;
  return state;
}

const platform::ResetHook kReset{[] { S() = State{}; }};

platform::Console& Konsol() {
  return platform::Engine::Current().console;
}

bool Blank(const std::optional<std::string>& text) {
  return text::IsNullOrWhiteSpace(text);
}

// The part of a frame the install's loop may take. Files done between two
// frames are taken up without waiting for the next one, but thousands of small
// ones done at once would otherwise all go into one frame.
class FrameDilimi {
 public:
  static constexpr double kSaniye = 0.004;

  // True once this frame's slice is used up.
  bool Doldu() {
    const auto& time = platform::Engine::Current().time;
    const double simdi = time.RealtimeSinceStartup();
    if (time.FrameCount() != kare_) {
      kare_ = time.FrameCount();
      bas_ = simdi;
      return false;
    }
    return simdi - bas_ > kSaniye;
  }

 private:
  std::uint64_t kare_ = ~std::uint64_t{0};
  double bas_ = 0;
};

// Above this many listed files, checking the list is worth a worker.
constexpr std::size_t kCokDosya = 1000;

// The files a run installs: their places in the manifest's own list, which the
// decision keeps for the whole run, so a package of thousands of files is not
// held a second time.
class Secim {
 public:
  Secim() = default;
  Secim(const std::vector<PaketDosya>* liste, std::vector<std::size_t> yerler)
      : liste_(liste), yerler_(std::move(yerler)) {}

  std::size_t size() const { return yerler_.size(); }
  bool empty() const { return yerler_.empty(); }
  const PaketDosya& operator[](std::size_t i) const { return (*liste_)[yerler_[i]]; }

 private:
  const std::vector<PaketDosya>* liste_ = nullptr;
  std::vector<std::size_t> yerler_;
};

// Where the files of a run go. A target is made from its listed path when it
// is needed rather than kept: thousands of full paths, each with its parts,
// would be most of what an install of many small files holds. The run's files
// in path order tell a target named a second time and find a file of the
// staging tree among them.
class Hedefler {
 public:
  Hedefler() = default;
  Hedefler(fs::path kok, const Secim& secim) : kok_(std::move(kok)), secim_(&secim) {
    const std::size_t n = secim.size();
    sirali_.resize(n);
    for (std::size_t i = 0; i < n; ++i) sirali_[i] = i;
    // Stable: of the files with one path, the first listed comes first.
    std::stable_sort(sirali_.begin(), sirali_.end(),
                     [this](std::size_t a, std::size_t b) { return Yol(a) < Yol(b); });
    tekrar_.assign(n, false);
    for (std::size_t k = 1; k < n; ++k)
      if (Yol(sirali_[k]) == Yol(sirali_[k - 1])) tekrar_[sirali_[k]] = true;
  }

  fs::path operator[](std::size_t i) const {
    return kok_ / fs::path(*(*secim_)[i].path).make_preferred();
  }
  std::size_t Sayi() const { return tekrar_.size(); }
  // The target is named by an earlier file of the run as well.
  bool Tekrar(std::size_t i) const { return tekrar_[i]; }
  // The first file of the run whose target is `goreli` under the root.
  std::optional<std::size_t> Bul(std::string_view goreli) const {
    const auto it =
        std::lower_bound(sirali_.begin(), sirali_.end(), goreli,
                         [this](std::size_t a, std::string_view b) { return Yol(a) < b; });
    if (it == sirali_.end() || Yol(*it) != goreli) return std::nullopt;
    return *it;
  }
  // The first file of the run with the target of file `i`.
  std::size_t Ilk(std::size_t i) const { return tekrar_[i] ? Bul(Yol(i)).value_or(i) : i; }

 private:
  // Checked safe paths only, so equal paths are equal targets.
  std::string_view Yol(std::size_t i) const { return *(*secim_)[i].path; }

  fs::path kok_;
  const Secim* secim_ = nullptr;
  std::vector<std::size_t> sirali_;
  std::vector<bool> tekrar_;
};

// The targets of a run and which files a local step may find already there.
struct HedefPlani {
  Hedefler hedefler;
  std::vector<std::size_t> yereller;
};

// A console line a worker wants written; the main thread writes it.
struct Satir {
  platform::LogType tur;
  std::string metin;
};

struct IsSonucu {
  bool tamam = false;
  bool bagli = false;  // taken over as a hard link: its data is durable with the active package
  std::vector<Satir> satirlar;
};

void Yaz(const std::vector<Satir>& satirlar) {
  for (const auto& s : satirlar) Konsol().Write(s.tur, s.metin);
}

[[noreturn]] void SistemHatasi(const std::string& ne) {
  throw std::system_error(errno, std::generic_category(), ne);
}

// Copies `kaynak` over `hedef` in chunks, stopping between chunks when asked.
// copy_file_range keeps the bytes in the kernel; other file systems fall back to read/write.
void DosyaKopyala(const fs::path& kaynak, const fs::path& hedef, const std::stop_token& stop) {
  platform::UniqueFd in(::open(kaynak.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) SistemHatasi(kaynak.string());
  platform::UniqueFd out(::open(hedef.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.fd < 0) SistemHatasi(hedef.string());
  constexpr std::size_t kParca = 8u << 20;
  bool cekirdekte = true;
  std::unique_ptr<char[]> tampon;
  for (;;) {
    if (stop.stop_requested()) throw std::runtime_error("durduruldu");
    if (cekirdekte) {
      const ssize_t n = ::copy_file_range(in.fd, nullptr, out.fd, nullptr, kParca, 0);
      if (n > 0) continue;
      if (n == 0) return;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        SistemHatasi(hedef.string());
      cekirdekte = false;
      tampon = std::make_unique_for_overwrite<char[]>(1u << 20);
      continue;
    }
    const ssize_t n = ::read(in.fd, tampon.get(), 1u << 20);
    if (n < 0) {
      if (errno == EINTR) continue;
      SistemHatasi(kaynak.string());
    }
    if (n == 0) return;
    for (ssize_t yazilan = 0; yazilan < n;) {
      const ssize_t w =
          ::write(out.fd, tampon.get() + yazilan, static_cast<std::size_t>(n - yazilan));
      if (w < 0) {
        if (errno == EINTR) continue;
        SistemHatasi(hedef.string());
      }
      yazilan += w;
    }
  }
}

// Deleting a file: a failure is only a warning line.
void Sil(const fs::path& dosya, std::vector<Satir>& satirlar) {
  std::error_code ec;
  if (!fs::exists(dosya, ec)) return;
  if (!fs::remove(dosya, ec) && ec)
    satirlar.push_back(
        {platform::LogType::Warning,
         "[PaketKurulum] silinemedi " + dosya.filename().string() + ": " + ec.message()});
}

// The digest check of the store, done on the worker: a read failure gives the
// store's warning line for the main thread.
bool Eslesir(const fs::path& dosya, const std::optional<std::string>& beklenen,
             std::vector<Satir>& satirlar, const std::stop_token& stop) {
  if (Blank(beklenen)) return false;
  std::string hata;
  const auto sum = PaketDepo::DosyaSha256(dosya, hata, stop);
  if (!sum && !hata.empty() && !stop.stop_requested())
    satirlar.push_back({platform::LogType::Warning, "[PaketDepo] sha256 alınamadı (" +
                                                        dosya.filename().string() + "): " + hata});
  return sum && PaketDepo::AyniSha256(*sum, beklenen);
}

// Gives the staged file the active file's data under a second name. A published
// file never changes and nothing writes into a staged or active file in place
// (a download first removes its target, see `YereldenAl`), so sharing the data
// is safe, and it costs no copy, no second digest and nothing new to sync. True
// only when the new name leads to the very file whose digest was checked; any
// failure (another file system, no hard links) leaves the copy to do the work.
bool Bagla(const fs::path& kaynak, const fs::path& hedef, const struct stat& dogrulanan) {
  if (::link(kaynak.c_str(), hedef.c_str()) != 0) return false;
  struct stat yeni {};
  if (::stat(hedef.c_str(), &yeni) == 0 && yeni.st_dev == dogrulanan.st_dev &&
      yeni.st_ino == dogrulanan.st_ino)
    return true;
  ::unlink(hedef.c_str());
  return false;
}

IsSonucu ActivedenKopyala(const PaketDosya& dosya, const fs::path& hedef,
                          const std::optional<std::string>& yukluSurum, const fs::path& activeKok,
                          const fs::path& depoKok, const std::stop_token& stop) {
  IsSonucu r;
  const auto karsilik = PaketKurulum::ActiveKarsiligi(dosya.path, yukluSurum);
  if (!karsilik) return r;
  const fs::path kaynak = activeKok / fs::path(*karsilik);
  // Taken before the digest, so a link made afterwards can be checked against it.
  struct stat dogrulanan {};
  const bool kimlikVar = ::stat(kaynak.c_str(), &dogrulanan) == 0;
  if (!Eslesir(kaynak, dosya.sha256, r.satirlar, stop)) return r;
  try {
    fs::create_directories(hedef.has_parent_path() ? hedef.parent_path() : depoKok);
    // A stale target may itself be a link to an active file: it is replaced, never written into.
    fs::remove(hedef);
    if (kimlikVar && Bagla(kaynak, hedef, dogrulanan)) {
      r.tamam = true;
      r.bagli = true;
      return r;
    }
    DosyaKopyala(kaynak, hedef, stop);
  } catch (const std::exception& e) {
    r.satirlar.push_back({platform::LogType::Warning, "[PaketKurulum] " + dosya.path.value_or("") +
                                                          ": active'den kopyalanamadı (" +
                                                          InnermostMessage(e) +
                                                          ") → indirilecek."});
    Sil(hedef, r.satirlar);
    return r;
  }
  if (!Eslesir(hedef, dosya.sha256, r.satirlar, stop)) {
    Sil(hedef, r.satirlar);
    return r;
  }
  r.tamam = true;
  return r;
}

// What the local step found for one file.
enum class Yerel { Indirilecek, ZatenVar, Kopyalandi };

// What an earlier start's cut-off download left at the target: its first
// `bayt` bytes, already fed into `sha`, so the download goes on from there.
struct Yarim {
  std::uint64_t bayt = 0;
  std::shared_ptr<zarnovel::Sha256> sha;
};

struct YerelSonuc {
  Yerel tur = Yerel::Indirilecek;
  bool bagli = false;  // see IsSonucu::bagli
  std::optional<Yarim> yarim;
  std::vector<Satir> satirlar;
};

// A staged file shorter than the listed one is what a download cut off by the
// connection or a kill left: a prefix of the file, worth keeping. Only a file
// of its own: a target sharing its data with the active package is never
// written into.
bool YarimOlabilir(const fs::path& hedef, std::int64_t boyut) {
  struct stat bilgi {};
  return boyut > 0 && ::lstat(hedef.c_str(), &bilgi) == 0 && S_ISREG(bilgi.st_mode) &&
         bilgi.st_nlink == 1 && bilgi.st_size > 0 && bilgi.st_size < boyut;
}

std::optional<Yarim> YarimOku(const fs::path& hedef, std::vector<Satir>& satirlar,
                              const std::stop_token& stop) {
  Yarim yarim;
  yarim.sha = std::make_shared<zarnovel::Sha256>();
  std::string hata;
  std::error_code ec;
  const auto boyut = fs::file_size(hedef, ec);
  if (ec || !PaketDepo::DosyaSha256Besle(hedef, *yarim.sha, hata, stop)) {
    if (!hata.empty() && !stop.stop_requested())
      satirlar.push_back(
          {platform::LogType::Warning,
           "[PaketDepo] sha256 alınamadı (" + hedef.filename().string() + "): " + hata});
    return std::nullopt;
  }
  yarim.bayt = boyut;
  return yarim;
}

// The local step of one file, on a worker: a file an earlier run staged is kept
// when its digest holds, else the active package's file is taken over when it
// has the expected digest. When neither works the file must be downloaded, and
// whatever lies at the target goes first: a download writes into its target in
// place, and the target may share its data with the active package.
YerelSonuc YereldenAl(const PaketDosya& dosya, const fs::path& hedef,
                      const std::optional<std::string>& yukluSurum, const fs::path& activeKok,
                      const fs::path& depoKok, const std::stop_token& stop) {
  YerelSonuc r;
  std::error_code ec;
  const bool yarimOlabilir = YarimOlabilir(hedef, dosya.size);
  if (!yarimOlabilir && fs::exists(hedef, ec) && Eslesir(hedef, dosya.sha256, r.satirlar, stop)) {
    r.tur = Yerel::ZatenVar;
    return r;
  }
  if (stop.stop_requested()) return r;
  if (yukluSurum) {
    IsSonucu kopya = ActivedenKopyala(dosya, hedef, yukluSurum, activeKok, depoKok, stop);
    std::move(kopya.satirlar.begin(), kopya.satirlar.end(), std::back_inserter(r.satirlar));
    if (kopya.tamam) {
      r.tur = Yerel::Kopyalandi;
      r.bagli = kopya.bagli;
      return r;
    }
  }
  if (stop.stop_requested()) return r;
  if (yarimOlabilir) r.yarim = YarimOku(hedef, r.satirlar, stop);
  if (!r.yarim) Sil(hedef, r.satirlar);
  return r;
}

// Runs the local step of many files at once on a few threads. Threads take the
// files in manifest order and publish each result on its own flag, so the
// routine takes them up in that order as they come; `haber` is told of each
// result on the thread that made it. A published result is never changed
// again, so any thread may read it. Destroying the object asks the threads to
// stop at their next chunk and joins them.
class YerelHazirlik {
 public:
  using Is = std::function<YerelSonuc(std::size_t sira, const std::stop_token& stop)>;

  YerelHazirlik(std::size_t dosyaSayisi, std::vector<std::size_t> isler, Is is,
                std::function<void()> haber)
      : isler_(std::move(isler)),
        aday_(dosyaSayisi, false),
        hazir_(std::make_unique<std::atomic<bool>[]>(isler_.size())),
        sonuc_(isler_.size()),
        is_(std::move(is)),
        haber_(std::move(haber)) {
    for (const std::size_t i : isler_) aday_[i] = true;
    // Digests are bound by the CPU and reads by the disk. An update's unchanged
    // files are each checked before they are taken over, and that check is most
    // of a re-install's time: it gets the cores there are, up to a bound, but
    // one is left to the frame loop.
    const std::size_t cekirdek = std::max(2u, std::thread::hardware_concurrency());
    const std::size_t sayi = std::min({isler_.size(), cekirdek - 1, std::size_t{8}});
    for (std::size_t t = 0; t < sayi; ++t)
      threads_.emplace_back([this](std::stop_token stop) { Calis(stop); });
  }
  YerelHazirlik(const YerelHazirlik&) = delete;
  YerelHazirlik& operator=(const YerelHazirlik&) = delete;

  bool Aday(std::size_t i) const { return aday_[i]; }
  // Only for a file with a local step (`Aday`).
  bool Hazir(std::size_t i) const { return hazir_[Yer(i)].load(std::memory_order_acquire); }
  const YerelSonuc& Sonuc(std::size_t i) const { return sonuc_[Yer(i)]; }

 private:
  void Calis(const std::stop_token& stop) {
    for (;;) {
      const std::size_t n = siradaki_.fetch_add(1, std::memory_order_relaxed);
      if (n >= isler_.size() || stop.stop_requested()) return;
      const std::size_t i = isler_[n];
      sonuc_[n] = is_(i, stop);
      hazir_[n].store(true, std::memory_order_release);
      haber_();
    }
  }

  // The place of file `i`'s result: kept for the files with a local step only,
  // which a fresh install of thousands of files has none of.
  std::size_t Yer(std::size_t i) const {
    return static_cast<std::size_t>(std::lower_bound(isler_.begin(), isler_.end(), i) -
                                    isler_.begin());
  }

  const std::vector<std::size_t> isler_;  // ascending
  std::vector<bool> aday_;
  std::unique_ptr<std::atomic<bool>[]> hazir_;
  std::vector<YerelSonuc> sonuc_;
  Is is_;
  std::function<void()> haber_;
  std::atomic<std::size_t> siradaki_{0};
  std::vector<std::jthread> threads_;  // declared last: joined before the members they use go away
};

// Makes each file durable as soon as it is in staging, on a few threads, while
// the next ones download. One sync waits for the disk's journal to commit;
// syncs made side by side share a commit, so several threads keep up with a
// stream of small files that one thread would make wait in a row. The sync
// before the completion record then finds nothing left to do.
class Esitleyici {
 public:
  explicit Esitleyici(const Hedefler& hedefler)
      : hedefler_(hedefler), esitlenen_(hedefler.Sayi(), false) {
    // A commit takes milliseconds whatever it carries; a handful of syncs in
    // flight fill it without crowding the frame loop off its core.
    const std::size_t cekirdek = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t sayi = std::min(cekirdek, std::size_t{8});
    for (std::size_t t = 0; t < sayi; ++t)
      threads_.emplace_back([this](std::stop_token stop) { Calis(stop); });
  }
  Esitleyici(const Esitleyici&) = delete;
  Esitleyici& operator=(const Esitleyici&) = delete;

  // File `i` of the run is in place.
  void Ekle(std::size_t i) {
    {
      std::lock_guard lock(mutex_);
      kuyruk_.push_back(i);
    }
    degisti_.notify_one();
  }
  // A file whose data is durable already (a hard link to an active file): it
  // needs no sync of its own, its new name is made durable with its folder.
  void Atla(std::size_t i) {
    std::lock_guard lock(mutex_);
    esitlenen_[hedefler_.Ilk(i)] = true;
  }

  // Blocks until every file handed over so far is synced, or `stop` is
  // requested; for worker threads, never the main thread. Gives the files that
  // were synced, by the first file of the run with their target.
  std::vector<bool> Bekle(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    bosaldi_.wait(lock, stop, [this] { return kuyruk_.empty() && calisan_ == 0; });
    return esitlenen_;
  }

 private:
  void Calis(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!degisti_.wait(lock, stop, [this] { return !kuyruk_.empty(); })) return;
      const std::size_t i = kuyruk_.front();
      kuyruk_.pop_front();
      ++calisan_;
      lock.unlock();
      bool tamam = false;
      {
        platform::UniqueFd f(::open(hedefler_[i].c_str(), O_RDONLY | O_CLOEXEC));
        tamam = f.fd >= 0 && ::fsync(f.fd) == 0;
      }
      lock.lock();
      if (tamam) esitlenen_[hedefler_.Ilk(i)] = true;
      --calisan_;
      if (kuyruk_.empty() && calisan_ == 0) bosaldi_.notify_all();
    }
  }

  const Hedefler& hedefler_;
  std::mutex mutex_;
  std::condition_variable_any degisti_;  // a file was handed over
  std::condition_variable_any bosaldi_;  // nothing queued, nothing being synced
  std::deque<std::size_t> kuyruk_;       // guarded by mutex_
  std::size_t calisan_ = 0;              // guarded by mutex_
  std::vector<bool> esitlenen_;          // guarded by mutex_
  std::vector<std::jthread> threads_;    // declared last
};

// The file of the staging tree at `yol` is a file of the run that was synced already.
bool Esitlendi(const fs::path& kok, const fs::path& yol, const Hedefler& hedefler,
               const std::vector<bool>& esitlenen) {
  std::string_view goreli = yol.native();
  if (!goreli.starts_with(kok.native())) return false;
  goreli.remove_prefix(kok.native().size());
  if (goreli.starts_with('/')) goreli.remove_prefix(1);
  const auto i = hedefler.Bul(goreli);
  return i && esitlenen[*i];
}

// Makes every file and folder of the staging tree durable, so the completion
// record that follows can never describe data still in the page cache only.
// Files in `esitlenen` were synced once they were complete and are left alone.
IsSonucu AgaciEsitle(const fs::path& kok, const Hedefler& hedefler,
                     const std::vector<bool>& esitlenen, const std::stop_token& stop) {
  IsSonucu r;
  std::error_code ec;
  std::vector<fs::path> klasorler{kok};
  for (auto it = fs::recursive_directory_iterator(kok, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (stop.stop_requested()) return r;
    if (it->is_directory(ec)) {
      klasorler.push_back(it->path());
    } else if (!Esitlendi(kok, it->path(), hedefler, esitlenen) && it->is_regular_file(ec)) {
      platform::UniqueFd f(::open(it->path().c_str(), O_RDONLY | O_CLOEXEC));
      if (f.fd >= 0) ::fsync(f.fd);
    }
  }
  for (const auto& k : klasorler) platform::SyncFolder(k);
  r.tamam = true;
  return r;
}

// Deleting a large file can take longer than a frame; a worker does it.
Routine ArkadaSil(fs::path dosya) {
  Arkaplan<std::vector<Satir>> sil([dosya](std::stop_token) {
    std::vector<Satir> satirlar;
    Sil(dosya, satirlar);
    return satirlar;
  });
  co_await sil;
  Yaz(sil.Sonuc());
}

std::string MiB(std::int64_t bayt) {
  return text::FormatOneDecimal(static_cast<double>(bayt) / 1024.0 / 1024.0);
}

// SHA-256 fed by the web layer chunk by chunk while the body is written, and
// read once the request is done, by the routine and by the finisher alike.
// Whichever of them first finds the file right hands it to the syncs.
//
// A download resumed after a part the target holds (`yarim`) may still get the
// whole file (a server that ignores the range): the bytes go into both digests
// then, and the request's resumedFrom() picks the one that is the file's.
class AkanSha256 {
 public:
  AkanSha256() = default;
  explicit AkanSha256(std::optional<Yarim> yarim) : yarim_(std::move(yarim)) {}

  // True for the first caller only.
  bool EsitlemeyeVer() { return !esitlemede_.exchange(true, std::memory_order_acq_rel); }

  void Update(const char* data, std::size_t size) {
    std::lock_guard lock(mutex_);
    sha_.Update(data, size);
    if (yarim_) yarim_->sha->Update(data, size);
  }
  // Once the request is done: `resumedFrom` is where its body went in the file.
  std::string Hex(std::uint64_t resumedFrom) {
    std::lock_guard lock(mutex_);
    if (!hex_) {
      const bool devam = yarim_ && resumedFrom > 0 && resumedFrom == yarim_->bayt;
      hex_ = HexLower(devam ? yarim_->sha->Final() : sha_.Final());
    }
    return *hex_;
  }

 private:
  std::mutex mutex_;
  zarnovel::Sha256 sha_;
  std::optional<Yarim> yarim_;
  std::optional<std::string> hex_;
  std::atomic<bool> esitlemede_{false};
};

// One file download under way; with `klasorHatasi` set it failed before it
// began. Copies share the request: the finisher holds one while the routine
// holds the other.
struct Indirme {
  std::size_t sira = 0;
  std::shared_ptr<platform::WebRequest> istek;
  std::shared_ptr<AkanSha256> sha;
  std::optional<std::string> klasorHatasi;

  bool Bitti() const { return !istek || istek->IsDone(); }
  // Of the whole file: a resumed download counts the part kept.
  std::int64_t Inen() const {
    return istek ? static_cast<std::int64_t>(istek->resumedFrom() + istek->downloadedBytes()) : 0;
  }
  // Done, and the body is the file the manifest lists.
  bool Dogru(const PaketDosya& dosya) const {
    return istek && istek->IsDone() && istek->result() == platform::WebResult::Success &&
           PaketDepo::AyniSha256(sha->Hex(istek->resumedFrom()), dosya.sha256);
  }
};

// The folders of the staging tree that are known to exist, so that a package
// of many files in few folders asks the file system once per folder.
class Klasorler {
 public:
  void Ac(const fs::path& klasor) {
    if (acik_.contains(klasor.native())) return;
    fs::create_directories(klasor);
    acik_.insert(klasor.native());
  }

 private:
  std::unordered_set<std::string> acik_;
};

// The outcome of a finished download (whether its body is the file is
// `Indirme::Dogru`). `sil` says the target must go (an answer that was not the file).
DosyaSonuc IndirmeSonucu(const Indirme& d, bool& sil) {
  sil = false;
  if (d.klasorHatasi) return {true, d.klasorHatasi};
  const auto sonucTuru = d.istek->result();
  if (sonucTuru == platform::WebResult::Success) return {true, std::nullopt};
  if (sonucTuru == platform::WebResult::ConnectionError)
    return {false, std::string(platform::WebResultName(sonucTuru)) + " " + d.istek->error()};
  sil = true;
  return {true, std::string(platform::WebResultName(sonucTuru)) + " " +
                    std::to_string(d.istek->responseCode()) + " " + d.istek->error()};
}

// The downloads of a run, sent ahead in manifest order, each queued behind the
// one before on the one connection, so the connection never waits for a frame
// between two files. A file is sent once every file before it is known to be
// downloaded (or sent) or taken locally. The routine moves the line on once a
// frame, and so does every worker of the local step as it publishes a result:
// a file found to need downloading goes out the moment that is known, not a
// frame later. A queued download costs the network thread nothing until it
// starts, so up to `kOnden` are sent ahead, more than the connection brings in
// a frame, small files included.
//
// Every member is guarded by the mutex. The routine keeps a reference to the
// front download while others are queued behind it (a deque keeps its elements
// where they are), and only the routine removes one. The finisher takes its
// own copy of each download as it is sent (the copies share the request).
class IndirmeHatti {
 public:
  static constexpr std::size_t kOnden = 256;

  // What the workers need of the shell is read here, on the main thread.
  IndirmeHatti(const Secim& secilen, const Hedefler& hedefler, fs::path depoKok)
      : secilen_(secilen),
        hedefler_(hedefler),
        web_(platform::Engine::Current().web()),
        kokUrl_(PaketIndirici::PaketKokUrl()),
        depoKok_(std::move(depoKok)),
        zamanAsimi_(S().zamanAsimi),
        yarimAlindi_(secilen.size(), false) {}
  IndirmeHatti(const IndirmeHatti&) = delete;
  IndirmeHatti& operator=(const IndirmeHatti&) = delete;

  // Where the local step's results are read; until then only files without
  // a local step are sent.
  void Kaynak(const YerelHazirlik* hazirlik) {
    std::lock_guard lock(mutex_);
    hazirlik_ = hazirlik;
    IlerletKilitli();
  }

  // Sends ahead whatever may go now.
  void Ilerlet() {
    std::lock_guard lock(mutex_);
    IlerletKilitli();
  }
  // The same for the routine's frame: when a worker holds the line it is
  // moving it already, and the frame does not wait for it.
  void IlerletBeklemeden() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) IlerletKilitli();
  }

  // The download of file `i`, which the routine has reached. Sent now when it
  // is not at the front already (the first of the run, a second attempt, a
  // file named twice).
  Indirme& Ondeki(std::size_t i) {
    std::lock_guard lock(mutex_);
    if (sirada_.empty() || sirada_.front().sira != i) {
      sirada_.clear();
      Gonder(i, nullptr);
      ileri_ = i + 1;
      ilerledi_.notify_all();
    }
    bekle_ = false;
    IlerletKilitli();
    return sirada_.front();
  }

  // The front download succeeded and the routine is done with it.
  void Birak() {
    std::lock_guard lock(mutex_);
    sirada_.pop_front();
    IlerletKilitli();
  }

  // The front download failed: what was sent behind it is dropped (the network
  // thread never starts it after a failure), and nothing is sent until the
  // routine asks for file `i` again.
  void Durdur(std::size_t i) {
    std::lock_guard lock(mutex_);
    sirada_.clear();
    bitiriciye_.clear();
    ileri_ = i + 1;
    bekle_ = true;
  }

  // The routine has reached file `i`: every file before it is done with.
  void Gecti(std::size_t i) {
    std::lock_guard lock(mutex_);
    ileri_ = std::max(ileri_, i);
    IlerletKilitli();
  }

  // For the finisher: the next download sent (since the last failure), in the
  // order they were sent, as soon as there is one. Nothing once every file is
  // taken locally or sent and each download has been handed out, or on `stop`
  // (then `durdu` is set).
  std::optional<Indirme> Siradaki(const std::stop_token& stop, bool& durdu) {
    std::unique_lock lock(mutex_);
    durdu =
        !ilerledi_.wait(lock, stop, [this] { return !bitiriciye_.empty() || HepsiYoldaKilitli(); });
    if (durdu || bitiriciye_.empty()) return std::nullopt;
    Indirme d = std::move(bitiriciye_.front());
    bitiriciye_.pop_front();
    return d;
  }

 private:
  void IlerletKilitli() {
    const bool yeni = IlerletKilitliAdim();
    if (yeni || HepsiYoldaKilitli()) ilerledi_.notify_all();
  }

  // Sends file `sira` (behind `onceki`) and keeps it for the routine and the finisher.
  void Gonder(std::size_t sira, const platform::WebRequest* onceki) {
    sirada_.push_back(Baslat(sira, onceki));
    bitiriciye_.push_back(sirada_.back());
  }
  bool HepsiYoldaKilitli() const { return !bekle_ && ileri_ >= secilen_.size(); }

  // True when it sent something.
  bool IlerletKilitliAdim() {
    const std::size_t n = secilen_.size();
    bool gonderdi = false;
    while (!bekle_ && ileri_ < n && sirada_.size() < kOnden) {
      const std::size_t j = ileri_;
      if (hedefler_.Tekrar(j)) return gonderdi;  // handled at its turn, by the routine
      if (hazirlik_ && hazirlik_->Aday(j)) {
        if (!hazirlik_->Hazir(j)) return gonderdi;
        if (hazirlik_->Sonuc(j).tur != Yerel::Indirilecek) {
          ++ileri_;
          continue;
        }
      } else if (!hazirlik_) {
        return gonderdi;
      }
      // Behind a download whose folder could not be made nothing goes: the routine sees it.
      if (!sirada_.empty() && !sirada_.back().istek) return gonderdi;
      Gonder(j, sirada_.empty() ? nullptr : sirada_.back().istek.get());
      gonderdi = true;
      ++ileri_;
    }
    return gonderdi;
  }

  // Sends the GET of one file, streamed into its target and hashed on the way.
  // Queued behind `onceki` when given: the network thread then starts it on the
  // same connection the moment that one succeeds, with no frame lost in between.
  Indirme Baslat(std::size_t sira, const platform::WebRequest* onceki) {
    const PaketDosya& dosya = secilen_[sira];
    const fs::path hedef = hedefler_[sira];
    Indirme d;
    d.sira = sira;
    try {
      klasorler_.Ac(hedef.has_parent_path() ? hedef.parent_path() : depoKok_);
    } catch (const std::exception& e) {
      d.klasorHatasi = "klasör açılamadı: " + InnermostMessage(e);
      return d;
    }
    // The part an earlier start left is taken up by the first attempt only: a
    // second one starts over, as its target was removed.
    std::optional<Yarim> yarim;
    if (hazirlik_ && hazirlik_->Aday(sira) && hazirlik_->Hazir(sira) && !yarimAlindi_[sira]) {
      yarim = hazirlik_->Sonuc(sira).yarim;
      yarimAlindi_[sira] = true;
    }
    d.sha = std::make_shared<AkanSha256>(yarim);
    // The manifest lists file names, which the address must carry as they are.
    d.istek = web_.Get(kokUrl_ + "/" + platform::EncodeUrlPath(dosya.path.value_or("")));
    d.istek->SetTimeout(zamanAsimi_);
    // A body longer than the listed size cannot be the file: the network thread
    // stops it there, before an endless answer fills the disk.
    d.istek->SetMaxBytes(static_cast<std::uint64_t>(std::max<std::int64_t>(dosya.size, 0)));
    d.istek->DownloadToFile(
        hedef, [sha = d.sha](const char* data, std::size_t size) { sha->Update(data, size); });
    // Each staged file is synced once it is complete; the disk starts on a large
    // one while it still arrives, so that sync has little left to wait for.
    d.istek->WriteBehind();
    // What a cut connection (or the app's end) leaves is taken up by a later start.
    d.istek->KeepPartialFile();
    if (yarim) d.istek->ResumeFrom(yarim->bayt);
    if (onceki)
      d.istek->SendAfter(*onceki);
    else
      d.istek->Send();
    return d;
  }

  const Secim& secilen_;
  const Hedefler& hedefler_;
  platform::WebClient& web_;
  const std::string kokUrl_;
  const fs::path depoKok_;
  const double zamanAsimi_;
  std::mutex mutex_;
  std::condition_variable_any ilerledi_;  // the line moved on
  const YerelHazirlik* hazirlik_ = nullptr;
  std::deque<Indirme> sirada_;
  std::deque<Indirme> bitiriciye_;  // sent, not yet taken by the finisher
  std::size_t ileri_ = 0;           // the first file not yet looked at for sending ahead
  bool bekle_ = false;              // a failed download waits for its second attempt
  Klasorler klasorler_;
  std::vector<bool> yarimAlindi_;  // the part a file's target held went to a download
};

void Bitir(KurulumDurum durum, const PaketKurulum::SonucIsleyici& sonuc) {
  auto& s = S();
  s.sonDurum = durum;
  s.calisiyor = false;
  if (sonuc) sonuc(durum);
}

// The file system of the package store ran full: the staged files are freed
// (a partial file never stays: the web layer removes it) and the failure says
// how much room the package needs and how much there is once they are gone.
Routine YerYok(std::string surum, std::string yol, std::int64_t toplam,
               PaketKurulum::SonucIsleyici sonuc) {
  Arkaplan<std::uintmax_t> bosalt([](std::stop_token) {
    PaketDepo::StagingTemizle(std::nullopt);
    std::error_code ec;
    const auto alan = fs::space(PaketDepo::Kok(), ec);
    return ec ? std::uintmax_t{0} : alan.available;
  });
  co_await bosalt;
  const std::string gerekli = MiB(toplam);
  const std::string bos = MiB(static_cast<std::int64_t>(bosalt.Sonuc()));
  PaketTelemetri::Olay("yer_yok", "gerekli " + gerekli + " MB, boş " + bos + " MB", yol);
  Bitir(KurulumDurum::Bozuk, sonuc);
  Konsol().Error("[PaketKurulum] " + surum + " için yer yok (" + yol + "): paket " + gerekli +
                 " MB istiyor, boş " + bos + " MB → staging silindi, gömülü/yüklü paketle devam.");
}

// Free room on the package store's file system, or none when it cannot be told.
std::optional<std::uintmax_t> BosAlan(const fs::path& kok) {
  std::error_code ec;
  const auto alan = fs::space(kok, ec);
  if (ec) return std::nullopt;
  return alan.available;
}

// What the network must bring: every selected file that neither the staging
// folder nor the active package holds at its listed size. Sizes only: the
// contents are checked on the way as ever, and a file that turns out wrong
// there is the out-of-room case of the download itself.
std::int64_t IndirilecekBayt(const Secim& secilen, const Hedefler& hedefler,
                             const std::optional<std::string>& yukluSurum,
                             const fs::path& activeKok) {
  auto boyutTutar = [](const fs::path& dosya, std::int64_t boyut) {
    std::error_code ec;
    const auto var = fs::file_size(dosya, ec);
    return !ec && var == static_cast<std::uintmax_t>(boyut);
  };
  std::int64_t toplam = 0;
  for (std::size_t i = 0; i < secilen.size(); ++i) {
    const std::int64_t boyut = secilen[i].size > 0 ? secilen[i].size : 0;
    if (hedefler.Tekrar(i) || boyutTutar(hedefler[i], boyut)) continue;
    if (const auto karsilik = PaketKurulum::ActiveKarsiligi(secilen[i].path, yukluSurum);
        karsilik && boyutTutar(activeKok / fs::path(*karsilik).make_preferred(), boyut))
      continue;
    toplam += boyut;
  }
  return toplam;
}

}  // namespace

std::string_view KurulumDurumAdi(KurulumDurum durum) {
  switch (durum) {
    case KurulumDurum::Tamam:
      return "Tamam";
    case KurulumDurum::Ag:
      return "Ag";
    case KurulumDurum::Bozuk:
      return "Bozuk";
  }
  return "Bozuk";
}

namespace {

// The manifest's code files that can be installed, in manifest order.
Secim Sec(const PaketManifest* manifest, bool hotKod) {
  std::vector<std::size_t> yerler;
  if (!manifest || !hotKod || !manifest->files) return {};
  const std::vector<PaketDosya>& liste = *manifest->files;
  for (std::size_t yer = 0; yer < liste.size(); ++yer) {
    const PaketDosya& dosya = liste[yer];
    if (Blank(dosya.path) || !dosya.path->starts_with(PaketDepo::HotOnek)) continue;
    if (Blank(dosya.sha256)) {
      Konsol().Warning("[PaketKurulum] sha256'sı olmayan dosya atlandı: " + *dosya.path);
      continue;
    }
    if (!PaketKurulum::YolGuvenli(dosya.path)) {
      Konsol().Error("[PaketKurulum] tehlikeli dosya yolu REDDEDİLDİ: " + *dosya.path);
      continue;
    }
    yerler.push_back(yer);
  }
  return Secim(&liste, std::move(yerler));
}

}  // namespace

std::vector<PaketDosya> PaketKurulum::Secilenler(const PaketManifest* manifest, bool hotKod) {
  const Secim secim = Sec(manifest, hotKod);
  std::vector<PaketDosya> secilen;
  secilen.reserve(secim.size());
  for (std::size_t i = 0; i < secim.size(); ++i) secilen.push_back(secim[i]);
  return secilen;
}

bool PaketKurulum::YolGuvenli(const std::optional<std::string>& path) {
  if (Blank(path)) return false;
  const std::string& p = *path;
  if (p.find('\\') != std::string::npos || p.find(':') != std::string::npos) return false;
  if (p.front() == '/' || p.front() == '~') return false;
  // The file system refuses NUL in a name and names longer than 255 bytes.
  constexpr std::size_t kAdSiniri = 255;
  std::size_t bas = 0;
  for (;;) {
    const std::size_t son = p.find('/', bas);
    const std::string_view parca =
        std::string_view(p).substr(bas, son == std::string::npos ? std::string::npos : son - bas);
    if (parca.empty() || parca == "." || parca == ".." || parca.size() > kAdSiniri) return false;
    if (parca.find('\0') != std::string_view::npos) return false;
    if (son == std::string::npos) break;
    bas = son + 1;
  }
  return true;
}

std::optional<std::string> PaketKurulum::ActiveKarsiligi(
    const std::optional<std::string>& path, const std::optional<std::string>& yukluSurum) {
  if (Blank(yukluSurum) || !path || path->empty() || !path->starts_with(PaketDepo::HotOnek))
    return std::nullopt;
  const std::string kalan = path->substr(std::string_view(PaketDepo::HotOnek).size());
  const auto bolu = kalan.find('/');
  if (bolu == std::string::npos || bolu == 0 || bolu == kalan.size() - 1) return std::nullopt;
  std::string karsilik =
      std::string(PaketDepo::HotOnek) + *yukluSurum + "/" + kalan.substr(bolu + 1);
  if (!YolGuvenli(karsilik)) return std::nullopt;
  return karsilik;
}

void PaketKurulum::Ilerleme(std::int64_t inen, std::int64_t toplam) {
  double oran = 1.0;
  if (toplam > 0) {
    oran = static_cast<double>(inen) / static_cast<double>(toplam);
    oran = oran < 0 ? 0 : (oran > 1 ? 1 : oran);
  }
  const float deger = BaslaProgress + (BitisProgress - BaslaProgress) * static_cast<float>(oran);
  const int yuzde = static_cast<int>(oran * 100.0);
  auto& s = S();
  if (yuzde == s.sonYuzde) {
    PatchScreen::SetProgress(deger);
    return;
  }
  s.sonYuzde = yuzde;
  PatchScreen::Step(deger, "Güncelleme indiriliyor %" + std::to_string(yuzde));
}

std::optional<KurulumDurum> PaketKurulum::SonDurum() {
  return S().sonDurum;
}
bool PaketKurulum::Calisiyor() {
  return S().calisiyor;
}
void PaketKurulum::ZamanAsimiAyarla(double saniye) {
  S().zamanAsimi = saniye;
}

Routine PaketKurulum::Kur(PaketKarar karar, SonucIsleyici sonuc) {
  S().calisiyor = true;
  const std::string surum = karar.Surum().value_or("");
  const PaketManifest* manifest = karar.Manifest();

  {
    // Another version's staging folder can hold hundreds of megabytes, and
    // unlinking that much takes longer than a frame.
    // Mostly there is nothing to remove, and then no frame goes to it.
    const std::optional<std::string> korunan = karar.Surum();
    if (PaketDepo::StagingTemizlenecek(korunan)) {
      Arkaplan<bool> temizlik([&korunan](std::stop_token) {
        PaketDepo::StagingTemizle(korunan);
        return true;
      });
      co_await temizlik;
    }
  }
  // Checking every listed path of a package of thousands of files takes longer
  // than a frame: such a list is checked on a worker (its lines come in their
  // place, as the routine waits for them). A usual package costs no frame.
  Secim secilen;
  if (manifest && manifest->files && manifest->files->size() > kCokDosya) {
    Arkaplan<Secim> secim(
        [manifest, hotKod = karar.HotKod()](std::stop_token) { return Sec(manifest, hotKod); });
    co_await secim;
    secilen = std::move(secim.Sonuc());
  } else {
    secilen = Sec(manifest, karar.HotKod());
  }
  std::int64_t toplam = 0;
  for (std::size_t i = 0; i < secilen.size(); ++i)
    toplam += secilen[i].size > 0 ? secilen[i].size : 0;

  Konsol().Log("[PaketKurulum] " + surum + ": " + std::to_string(secilen.size()) + " dosya, " +
               MiB(toplam) + " MB — " +
               (karar.HotKod() ? "hot kod" : "hot kod KAPALI, indirilecek dosya yok") +
               "; içerik Assetra'a bırakıldı.");

  // The version names the staging folder; one that is not a plain folder name
  // could point the installer's writes elsewhere, so such a package is refused.
  if (!secilen.empty() && !PaketDepo::SurumGuvenli(surum)) {
    // Every start refuses it again; the operator must see why.
    PaketTelemetri::Olay("tehlikeli_surum", "sürüm adı klasör adı olamaz: " + surum);
    Bitir(KurulumDurum::Bozuk, sonuc);
    Konsol().Error("[PaketKurulum] tehlikeli sürüm adı REDDEDİLDİ: " + surum);
    co_return;
  }

  std::int64_t inen = 0;
  int zatenVar = 0;
  int kopyalanan = 0;
  std::optional<std::string> yukluSurum;
  {
    const PaketYuklu yuklu = PaketDepo::Yuklu();
    if (yuklu.Var() && yuklu.HotKod) yukluSurum = yuklu.Surum;
  }
  const fs::path staging = PaketDepo::StagingKok(surum);
  const fs::path activeKok = PaketDepo::ActiveKok();
  const fs::path depoKok = PaketDepo::Kok();

  const std::size_t n = secilen.size();
  // Where each file goes, on a worker for a package of thousands (as above).
  auto hedefPlani = [&secilen, &staging, hasYuklu = yukluSurum.has_value()] {
    HedefPlani p{Hedefler(staging, secilen), {}};
    const std::size_t sayi = secilen.size();
    // A fresh install finds no staging folder, and then none of its targets
    // exists: they need no local step, and no look at the disk each. Otherwise
    // the local step looks, on the workers.
    std::error_code ec;
    const bool stagingVar = fs::exists(staging, ec);
    if (hasYuklu || stagingVar)
      for (std::size_t i = 0; i < sayi; ++i)
        if (!p.hedefler.Tekrar(i)) p.yereller.push_back(i);
    return p;
  };
  HedefPlani plan;
  if (n > kCokDosya) {
    Arkaplan<HedefPlani> is([&hedefPlani](std::stop_token) { return hedefPlani(); });
    co_await is;
    plan = std::move(is.Sonuc());
  } else {
    plan = hedefPlani();
  }
  // A target named twice is handled at its turn only, so that no two pieces of
  // work ever touch one file at the same time.
  const Hedefler& hedefler = plan.hedefler;
  std::vector<std::size_t> yereller = std::move(plan.yereller);
  // Room before the first byte: a package that cannot fit would be fetched and
  // thrown away at every start. Only when the whole package would not fit are
  // the files looked at, on a worker, for what is already here; the staged
  // files stay for a later start, which tries again.
  if (const auto bos = BosAlan(depoKok); bos && static_cast<std::uintmax_t>(toplam) > *bos) {
    Arkaplan<std::int64_t> olcum(
        [&](std::stop_token) { return IndirilecekBayt(secilen, hedefler, yukluSurum, activeKok); });
    co_await olcum;
    const std::int64_t gereken = olcum.Sonuc();
    if (static_cast<std::uintmax_t>(gereken) > *bos) {
      const std::string gerekli = MiB(gereken);
      const std::string bosMb = MiB(static_cast<std::int64_t>(*bos));
      PaketTelemetri::Olay("yer_yok",
                           "indirme atlandı: gerekli " + gerekli + " MB, boş " + bosMb + " MB");
      Bitir(KurulumDurum::Ag, sonuc);
      Konsol().Warning("[PaketKurulum] " + surum + " için yer yok: indirilecek " + gerekli +
                       " MB, boş " + bosMb +
                       " MB → indirme atlandı, gömülü/yüklü paketle devam; bir sonraki "
                       "açılışta yeniden denenecek.");
      co_return;
    }
  }

  // A file taken locally is handed to the syncs as soon as it is in place (a
  // hard link needs none), so that they are done when the last download is.
  Esitleyici esitleyici(hedefler);
  auto yerelIs = [&](std::size_t i, const std::stop_token& stop) {
    YerelSonuc r = YereldenAl(secilen[i], hedefler[i], yukluSurum, activeKok, depoKok, stop);
    if (r.bagli)
      esitleyici.Atla(i);
    else if (r.tur != Yerel::Indirilecek)
      esitleyici.Ekle(i);
    return r;
  };
  IndirmeHatti hat(secilen, hedefler, depoKok);
  // Files already staged or in the active package are checked all at once, ahead
  // of the routine; the results are taken up in manifest order, and each one
  // moves the download line on at once. Declared after the line, so that its
  // threads are joined before the line goes.
  YerelHazirlik hazirlik(n, std::move(yereller), yerelIs, [&hat] { hat.Ilerlet(); });
  hat.Kaynak(&hazirlik);

  // Syncing the tree, the record and the swap each wait for the disk's journal,
  // which can take longer than a frame, so they run on a worker. The store keeps
  // nothing in memory and may be called from any thread; the swap's console
  // line is written by the routine, in its place among the others.
  struct SonAdim {
    bool yapildi = false;  // the steps ran: not given up, not stopped
    bool tamamYazildi = false;
    bool takasEdildi = false;
    bool eskiParkta = false;  // the swap parked the old package, to be deleted after the result
    std::optional<std::string> hata;
  };
  const std::optional<std::string> olusturma = manifest ? manifest->createdAt : std::nullopt;
  const bool hotKod = karar.HotKod();
  auto sonAdimlar = [&](const std::stop_token& stop) {
    SonAdim r;
    if (n > 0) AgaciEsitle(staging, hedefler, esitleyici.Bekle(stop), stop);
    if (stop.stop_requested()) return r;
    r.yapildi = true;
    r.tamamYazildi = PaketDepo::TamamYaz(surum, hotKod, olusturma, r.hata);
    if (r.tamamYazildi && !stop.stop_requested()) r.takasEdildi = PaketDepo::TakasEt(surum, r.hata);
    r.eskiParkta = r.takasEdildi && PaketDepo::EskiParkta();
    return r;
  };
  // A worker follows the downloads as they are sent, waits for each itself and
  // hands it to the syncs the moment it is verified; once every file is taken
  // locally or sent and all are verified, it goes straight on to the steps
  // above, rather than a frame after the routine sees the last one end. It
  // gives up at a download that fails; the routine then deals with that as
  // always, drops it and starts another. The routine still takes up every file
  // in order, so lines and progress come as before. Declared last: it is
  // joined before anything it uses goes.
  std::optional<Arkaplan<SonAdim>> bitirici;
  auto bitiriciBaslat = [&] {
    if (bitirici || n == 0) return;
    bitirici.emplace([&](std::stop_token stop) {
      bool durdu = false;
      while (const auto d = hat.Siradaki(stop, durdu)) {
        if (!d->istek || !d->istek->WaitDone(stop) || !d->Dogru(secilen[d->sira])) return SonAdim{};
        if (d->sha->EsitlemeyeVer()) esitleyici.Ekle(d->sira);
      }
      if (durdu) return SonAdim{};
      return sonAdimlar(stop);
    });
  };

  bitiriciBaslat();
  FrameDilimi dilim;
  for (std::size_t i = 0; i < n; ++i) {
    if (dilim.Doldu()) co_await NextFrame();
    hat.Gecti(i);
    const PaketDosya& dosya = secilen[i];
    const std::string& yol = *dosya.path;
    const std::int64_t boyut = dosya.size > 0 ? dosya.size : 0;
    const fs::path hedef = hedefler[i];

    const YerelSonuc* yerel = nullptr;
    std::optional<YerelSonuc> tekrarSonuc;
    if (hazirlik.Aday(i)) {
      while (!hazirlik.Hazir(i)) co_await NextFrame();
      yerel = &hazirlik.Sonuc(i);
    } else if (std::error_code ec; hedefler.Tekrar(i) && (yukluSurum || fs::exists(hedef, ec))) {
      Arkaplan<YerelSonuc> is([&](std::stop_token stop) { return yerelIs(i, stop); });
      co_await is;
      tekrarSonuc = std::move(is.Sonuc());
      yerel = &*tekrarSonuc;
    }
    if (yerel) {
      Yaz(yerel->satirlar);
      if (yerel->tur != Yerel::Indirilecek) {
        if (yerel->tur == Yerel::Kopyalandi) ++kopyalanan;
        ++zatenVar;
        inen += boyut;
        Ilerleme(inen, toplam);
        continue;
      }
    }

    std::string kod = "http_4xx";
    std::string hataMetni;
    bool indi = false;
    for (int deneme = 1; deneme <= DenemeSayisi && !indi; ++deneme) {
      const Indirme& d = hat.Ondeki(i);
      while (!d.Bitti()) {
        PaketKurulum::Ilerleme(inen + d.Inen(), toplam);
        hat.IlerletBeklemeden();
        bitiriciBaslat();
        co_await NextFrame();
      }
      if (d.Dogru(dosya)) {
        indi = true;
        if (d.sha->EsitlemeyeVer()) esitleyici.Ekle(i);
        hat.Birak();
        break;
      }
      bool sil = false;
      const DosyaSonuc r = IndirmeSonucu(d, sil);
      const bool yerYok = d.istek && d.istek->outOfSpace();
      // A failed attempt starts over on its own: what was sent ahead behind it
      // is dropped (the network thread never sent it after a failure) and sent
      // again once this file is done. The finisher goes first, as it may be
      // waiting for those downloads.
      bitirici.reset();
      hat.Durdur(i);
      if (yerYok) {
        // A second attempt would fill the disk again, and what is staged would
        // make every later start fail the same way: it is all given back.
        co_await YerYok(surum, yol, toplam, sonuc);
        co_return;
      }
      if (!r.Ulasildi) {
        Bitir(KurulumDurum::Ag, sonuc);
        Konsol().Log("[PaketKurulum] indirme yarıda kaldı (" + yol + ": " + r.Hata.value_or("") +
                     ") → gömülü/yüklü paketle devam; kalan dosyalar bir sonraki açılışta sürer.");
        co_return;
      }
      if (r.Hata) {
        kod = "http_4xx";
        hataMetni = *r.Hata;
      } else {
        hataMetni = "sha256 tutmuyor";
        kod = "sha256";
        Konsol().Warning("[PaketKurulum] " + yol + ": sha256 tutmadı (deneme " +
                         std::to_string(deneme) + "/" + std::to_string(DenemeSayisi) +
                         ") → silinip yeniden indirilecek.");
        sil = true;
      }
      if (sil) co_await ArkadaSil(hedef);
    }
    if (!indi) {
      const std::string sebep =
          kod == "sha256" ? text::Trim(dosya.sha256.value_or("")).substr(0, 8) : hataMetni;
      PaketTelemetri::Olay(kod, sebep, yol);
      Bitir(KurulumDurum::Bozuk, sonuc);
      Konsol().Error("[PaketKurulum] paket REDDEDİLDİ: " + yol + " → " + hataMetni + " " + "(" +
                     std::to_string(DenemeSayisi) + " deneme) → gömülü/yüklü paketle devam.");
      co_return;
    }
    inen += boyut;
    Ilerleme(inen, toplam);
  }

  hat.Gecti(n);
  SonAdim son;
  if (bitirici) {
    co_await *bitirici;
    son = bitirici->Sonuc();
  }
  if (!son.yapildi) {
    Arkaplan<SonAdim> is([&](std::stop_token stop) { return sonAdimlar(stop); });
    co_await is;
    son = is.Sonuc();
  }
  const std::string metin = son.hata.value_or("");
  if (!son.tamamYazildi) {
    PaketTelemetri::Olay("tamam_yazilamadi", metin);
    Bitir(KurulumDurum::Bozuk, sonuc);
    Konsol().Error("[PaketKurulum] tamam.json yazılamadı: " + metin);
    co_return;
  }
  if (!son.takasEdildi) {
    PaketTelemetri::Olay("takas", metin);
    Bitir(KurulumDurum::Bozuk, sonuc);
    Konsol().Error("[PaketKurulum] takas başarısız: " + metin);
    co_return;
  }
  Konsol().Log(PaketDepo::TakasSatiri(surum));
  Konsol().Log("[PaketKurulum] " + surum + " kuruldu (" + std::to_string(secilen.size()) +
               " dosya, " + std::to_string(zatenVar) + " tanesi zaten duruyordu, " +
               std::to_string(kopyalanan) + " tanesi yüklü paketten kopyalandı).");
  PatchScreen::Step(BitisProgress, "Güncelleme hazırlanıyor…");
  Bitir(KurulumDurum::Tamam, sonuc);
  // The new package is active and durable; the old one, parked by the swap, is
  // deleted after the result rather than before it. Should the app stop first,
  // the next read of the store deletes it.
  if (!son.eskiParkta) co_return;
  Arkaplan<bool> eskiyiSil([](std::stop_token) {
    PaketDepo::EskiyiToparla();
    return true;
  });
  co_await eskiyiSil;
}

}  // namespace zarnovel::core
