/*
 * Turns a content key into verified files on disk. Start-up reads the settings and builds one
 * locator per catalog; a check compares published hashes with the loaded ones, an update stages
 * and swaps whole catalogs, and a download walks a key's dependencies and fetches what the cache
 * lacks. Callers and routines meet in a shared OperationState: the routine writes progress and
 * outcome, the handle reads them. Work that waits runs as routines on one hidden component, each
 * holding a Guard that settles its state however the routine ends. Slow disk writes go to worker
 * threads that the routines poll.
 */
#include "platform/content/content_system.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <utility>

#include "platform/digest.hpp"
#include "platform/engine.hpp"
#include "platform/file_util.hpp"
#include "platform/time.hpp"
#include "platform/web.hpp"
#include "platform/world.hpp"

namespace zarnovel::platform::content {

namespace fs = std::filesystem;

namespace detail {

// Shared by the handles and, while it runs, the operation's routine, so either side may let go
// first. The first call of Succeed or Fail decides the outcome; later ones change nothing. Results
// such as ids and size are therefore filled in before Succeed.
struct OperationState {
  std::uint64_t id = 0;
  bool download = false;
  bool released = false;
  bool done = false;
  OperationStatus status = OperationStatus::None;
  std::exception_ptr error;
  std::vector<std::string> ids;  // catalog list results
  std::int64_t size = 0;         // size results
  // Downloads: bytes of the whole plan, of the bundles already in place, and the
  // request of the bundle arriving now (owned by the operation's routine).
  std::int64_t totalBytes = 0;
  std::int64_t finishedBytes = 0;
  const WebRequest* current = nullptr;
  RoutineId routine;

  void Succeed() {
    if (done) return;
    done = true;
    status = OperationStatus::Succeeded;
  }
  void Fail(std::exception_ptr failure) {
    if (done) return;
    done = true;
    status = OperationStatus::Failed;
    error = std::move(failure);
  }
};

}  // namespace detail

using detail::OperationState;

namespace {

// Builds the exception without throwing it, because the callers are a destructor and Release,
// which only store it in the state.
std::exception_ptr Cancelled() {
  return std::make_exception_ptr(
      std::runtime_error("the operation was released before it finished"));
}

std::string Describe(const std::string& url, const WebRequest& request) {
  std::string text = url + ": " + std::string(WebResultName(request.result())) + " " +
                     std::to_string(request.responseCode());
  if (!request.error().empty()) text += " " + request.error();
  return text;
}

// Success of the web layer also covers 3xx answers, which are not the file asked for.
bool Arrived(const WebRequest& request) {
  // A code of 0 passes when the web layer reports success without an HTTP status. Otherwise 200 to
  // 299 is needed: 204 passes, 304 does not.
  const long code = request.responseCode();
  return request.result() == WebResult::Success && (code == 0 || (code >= 200 && code < 300));
}

std::string TrimmedCopy(std::string_view s) {
  // For " ab\n" first is 1 and last is 2, so two characters from position 1 are kept. Text of
  // nothing but white space gives an empty string.
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(first, last - first + 1));
}

// "a/b/c.json" gives "c.json"; a path without a slash comes back whole.
std::string FileName(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Location BundleToLocation(const Bundle& b, const std::string& catalogId) {
  return Location{b.location, b.name,   catalogId,     IsRemote(b.location),
                  b.size,     b.sha256, b.dependencies};
}

// Makes the downloaded bytes durable before the rename that makes them count.
void SyncFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + file.string() + " to sync it");
  // The result is kept until after the close, so the descriptor is given back on the failing path
  // too.
  const int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0) throw std::runtime_error("cannot sync " + file.string());
}

std::unique_ptr<ContentSystem>& Slot() {
  static std::unique_ptr<ContentSystem> system;
  return system;
}

const ResetHook kReset{[] { Slot().reset(); }};

}  // namespace

// Runs the operations' routines; lives on a hidden object that survives scene loads.
class ContentRunner final : public Component {
 public:
  // Null once the system has detached itself in its destructor; OnDestroy then has nobody to
  // report to.
  ContentSystem* system = nullptr;

  void OnDestroy() override {
    // The routines' guards still need a whole system, so they end first.
    runner().StopAll();
    // Clears the system's pointer to this component, so the next started operation makes a new
    // runner instead of using a destroyed one.
    if (system) system->RunnerGone(this);
  }
};

// Lives in an operation's routine frame: counts running downloads and fails an
// operation whose routine ends without a result (cancelled or destroyed).
struct ContentSystem::Guard {
  // A plain reference: the system must outlive every routine frame. That is why its destructor and
  // the runner's OnDestroy both stop all routines first.
  ContentSystem& system;
  std::shared_ptr<OperationState> state;

  Guard(ContentSystem& s, std::shared_ptr<OperationState> st) : system(s), state(std::move(st)) {
    if (state->download) ++system.downloads_;
  }
  // Runs on normal return, on an exception and when a stopped frame is destroyed. The final Fail
  // has no effect on a finished operation, so only one that was cut short ends as cancelled.
  ~Guard() {
    state->current = nullptr;
    state->routine = {};
    if (state->download) --system.downloads_;
    state->Fail(Cancelled());
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
};

// What PlanFor found for one key. The byte total is the sum of the listed sizes, so a download can
// publish its total before the first request.
struct ContentSystem::Plan {
  std::vector<Location> missing;  // remote bundles not in the cache, each once
  std::int64_t bytes = 0;
};

// --- Operation handles ---------------------------------------------------------

std::string_view OperationStatusName(OperationStatus status) {
  switch (status) {
    case OperationStatus::None:
      return "None";
    case OperationStatus::Succeeded:
      return "Succeeded";
    case OperationStatus::Failed:
      return "Failed";
  }
  return "None";
}

float DownloadStatus::Percent() const {
  // Also keeps the division below from dividing by zero. With 50 of 200 bytes the result is 0.25.
  if (totalBytes <= 0) return isDone ? 1.0f : 0.0f;
  const double f = static_cast<double>(downloadedBytes) / static_cast<double>(totalBytes);
  return static_cast<float>(std::clamp(f, 0.0, 1.0));
}

// Finishing does not end validity; only Release does. The flag lives in the shared state, which is
// how releasing one copy reaches all the others.
bool Operation::IsValid() const {
  return state_ && !state_->released;
}

const OperationState& Operation::Checked() const {
  if (!IsValid())
    throw std::logic_error(
        "Assetra: the operation handle is not valid (never started or released)");
  return *state_;
}

const OperationState& Operation::Succeeded() const {
  const auto& s = Checked();
  if (s.status != OperationStatus::Succeeded)
    throw std::logic_error("Assetra: the operation has no result (it is " +
                           std::string(OperationStatusName(s.status)) + ")");
  return s;
}

bool Operation::IsDone() const {
  return Checked().done;
}
OperationStatus Operation::Status() const {
  return Checked().status;
}
std::exception_ptr Operation::OperationException() const {
  return Checked().error;
}

float Operation::PercentComplete() const {
  const auto& s = Checked();
  if (s.download) return GetDownloadStatus().Percent();
  return s.done ? 1.0f : 0.0f;
}

DownloadStatus Operation::GetDownloadStatus() const {
  const auto& s = Checked();
  DownloadStatus d;
  d.isDone = s.done;
  d.totalBytes = s.totalBytes;
  std::int64_t got = s.finishedBytes;
  // With 300 bytes finished, 50 arrived of the current bundle and 1000 planned, this reports 350.
  // A bundle's request is forgotten before its size joins finishedBytes, so no byte is counted
  // twice.
  if (s.current) got += static_cast<std::int64_t>(s.current->downloadedBytes());
  d.downloadedBytes = std::min(got, s.totalBytes);
  return d;
}

const std::vector<std::string>& CatalogListOperation::Result() const {
  return Succeeded().ids;
}
std::int64_t SizeOperation::Result() const {
  return Succeeded().size;
}

// --- Catalogs ------------------------------------------------------------------

ResourceLocator::ResourceLocator(Catalog catalog, std::string hash, bool fromCache)
    : catalog_(std::move(catalog)), hash_(std::move(hash)), from_cache_(fromCache) {}

// Appends and never clears, so PlanFor can collect the matches of several catalogs in one vector.
// The key must match exactly, and a bundle is added once even if it lists the key twice.
bool ResourceLocator::Locate(std::string_view key, std::vector<Location>& locations) const {
  bool found = false;
  for (const auto& b : catalog_.bundles) {
    if (std::find(b.keys.begin(), b.keys.end(), key) == b.keys.end()) continue;
    locations.push_back(BundleToLocation(b, catalog_.id));
    found = true;
  }
  return found;
}

std::optional<Location> ResourceLocator::BundleLocation(std::string_view bundleName) const {
  if (const Bundle* b = catalog_.Find(bundleName)) return BundleToLocation(*b, catalog_.id);
  return std::nullopt;
}

// --- The system ----------------------------------------------------------------

ContentSystem& ContentSystem::Current() {
  Engine& engine = Engine::Current();
  auto& slot = Slot();
  // An instance made for another engine is replaced here; its destructor then cancels whatever it
  // still had running.
  if (!slot || slot->engine_ != &engine) slot = std::make_unique<ContentSystem>(engine);
  return *slot;
}

ContentSystem* ContentSystem::TryCurrent() {
  Engine* engine = Engine::TryCurrent();
  auto& slot = Slot();
  return engine && slot && slot->engine_ == engine ? slot.get() : nullptr;
}

ContentSystem::ContentSystem(Engine& engine) : engine_(&engine) {}

ContentSystem::~ContentSystem() {
  if (!runner_) return;
  // Both links are cut before anything is stopped, so the component's OnDestroy cannot call back
  // into a system being destroyed. StopAll comes next, while the members that the guards touch are
  // still alive.
  ContentRunner* r = std::exchange(runner_, nullptr);
  r->system = nullptr;
  r->runner().StopAll();
  // The world is touched only if this system's engine is still the current one.
  if (Engine::TryCurrent() == engine_) engine_->world.Destroy(r->gameObject());
}

fs::path ContentSystem::CatalogCacheFolder() const {
  return engine_->folders.persistentData / kCatalogCacheFolderName;
}
fs::path ContentSystem::BundleCacheFolder() const {
  return engine_->folders.persistentData / kBundleCacheFolderName;
}
fs::path ContentSystem::AppContentFolder() const {
  return engine_->folders.streamingAssets / kAppContentFolder;
}

ContentRunner& ContentSystem::EnsureRunner() {
  // The object may have been destroyed since the last operation, so the pointer is tested on each
  // start and a new object is made when needed.
  if (runner_ && !runner_->destroyed()) return *runner_;
  auto& object = engine_->world.CreateObject(std::string(kRunnerObjectName));
  object.DontDestroyOnLoad();
  auto& r = object.AddComponent<ContentRunner>();
  r.system = this;
  runner_ = &r;
  return r;
}

void ContentSystem::RunnerGone(ContentRunner* runner) {
  if (runner_ == runner) runner_ = nullptr;
}

std::shared_ptr<OperationState> ContentSystem::NewState(bool download) {
  auto state = std::make_shared<OperationState>();
  state->id = next_id_++;
  state->download = download;
  return state;
}

void ContentSystem::Start(const std::shared_ptr<OperationState>& state, Routine routine) {
  const RoutineId id = EnsureRunner().runner().Start(std::move(routine));
  // If the routine has already ended by now, its Guard has cleared the id. Storing it again would
  // leave a finished state pointing at a routine that is gone.
  if (!state->done) state->routine = id;
}

void ContentSystem::Release(const Operation& operation) {
  if (!operation.IsValid())
    throw std::invalid_argument(
        "Assetra: cannot release an operation handle that is not valid (never started or "
        "already released)");
  auto& s = *operation.state_;
  // Stopping comes first so that the routine's Guard can settle the state and the download count.
  // The Fail after it covers an operation without a running routine and changes nothing on a
  // finished one.
  if (!s.done && s.routine && runner_) runner_->runner().Stop(s.routine);
  s.Fail(Cancelled());
  s.released = true;
}

std::vector<std::shared_ptr<const ResourceLocator>> ContentSystem::ResourceLocators() const {
  return locators_;
}

// The hook changes only where bytes are fetched from. Cache file names and the expected size and
// hash still come from the location itself.
std::string ContentSystem::AddressOf(const Location& location) const {
  return address_hook_ ? address_hook_(location) : location.internalId;
}

// A remote bundle's cache file is named by its SHA-256, and only its size is compared here. The
// content was hashed in FetchBundle before the file got that name, so this test stays cheap enough
// to run for each bundle of a plan. A missing file gives false, not an exception.
bool ContentSystem::IsCached(const Location& location) const {
  std::error_code ec;
  if (!location.remote)
    return IsSafeLocalPath(location.internalId) &&
           fs::is_regular_file(AppContentFolder() / location.internalId, ec);
  if (!IsSha256Hex(location.sha256)) return false;
  const auto size = fs::file_size(BundleCacheFolder() / location.sha256, ec);
  return !ec && static_cast<std::int64_t>(size) == location.size;
}

std::optional<fs::path> ContentSystem::BundleFile(const Location& location) const {
  if (!IsCached(location)) return std::nullopt;
  if (!location.remote) return AppContentFolder() / location.internalId;
  return BundleCacheFolder() / location.sha256;
}

bool ContentSystem::ClearBundleCache() {
  // A running download may be writing a part file in this folder or renaming one into place.
  if (downloads_ > 0) return false;
  const fs::path folder = BundleCacheFolder();
  if (!fs::exists(folder)) return true;
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
  return true;
}

void ContentSystem::RemoveLeftoverParts() const {
  // While a download runs, a part file may be the one it is writing. Otherwise part files are
  // remains of downloads that were cut short. Errors are ignored, and a folder that does not exist
  // yet simply ends the loop.
  if (downloads_ > 0) return;
  std::error_code ec;
  for (fs::directory_iterator it(BundleCacheFolder(), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".part") {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
}

// Gives nothing for an unknown id and for a catalog without a remote address: a check skips such a
// catalog, an update fails on it. Size and SHA-256 stay unset because a catalog is verified
// against its hash file instead.
std::optional<Location> ContentSystem::CatalogLocation(const std::string& id) const {
  for (const auto& e : entries_)
    if (e.id == id && !e.remote.empty()) {
      Location location;
      location.internalId = e.remote;
      location.primaryKey = FileName(e.remote);
      location.catalogId = id;
      location.remote = true;
      return location;
    }
  return std::nullopt;
}

std::optional<Location> ContentSystem::HashLocation(const std::string& id) const {
  auto location = CatalogLocation(id);
  if (!location) return std::nullopt;
  // The hash file's address is derived from the published one, before any hook. AddressOf then
  // maps it like any other location.
  location->internalId = HashFilePath(location->internalId);
  location->primaryKey = FileName(location->internalId);
  return location;
}

std::shared_ptr<const ResourceLocator> ContentSystem::LoadCatalog(const CatalogEntry& entry) const {
  const fs::path cached = CatalogCacheFolder() / (entry.id + ".json");
  if (auto bytes = ReadFile(cached)) {
    const auto hashText = ReadFile(CatalogCacheFolder() / (entry.id + ".hash"));
    const std::string hash = CatalogHash(*bytes);
    // The JSON and its hash are two files written one after the other, so a stop between the
    // writes can leave a pair that does not match. Such a pair, a parse failure or a wrong id all
    // lead to the warning and the built-in catalog; a missing JSON file goes there without a
    // warning.
    if (hashText && SameHash(hash, *hashText)) {
      try {
        Catalog catalog = ParseCatalog(*bytes);
        if (catalog.id == entry.id)
          return std::make_shared<ResourceLocator>(std::move(catalog), hash, true);
      } catch (const FormatError&) {
      }
    }
    engine_->console.Warning("[Assetra] downloaded catalog " + cached.string() +
                             " is damaged; the built-in catalog is used");
  }
  // An empty catalog keeps the id among the locators. The update check walks the locators, so it
  // would otherwise never ask about this catalog.
  if (entry.builtIn.empty())
    return std::make_shared<ResourceLocator>(Catalog{entry.id, {}, {}}, std::string{}, false);
  const fs::path file = AppContentFolder() / entry.builtIn;
  const auto bytes = ReadFile(file);
  if (!bytes) throw std::runtime_error("built-in catalog " + file.string() + " is missing");
  Catalog catalog;
  try {
    catalog = ParseCatalog(*bytes);
  } catch (const FormatError& e) {
    throw std::runtime_error(file.string() + ": " + e.what());
  }
  if (catalog.id != entry.id)
    throw std::runtime_error(file.string() + " holds catalog '" + catalog.id +
                             "' where the settings expect '" + entry.id + "'");
  return std::make_shared<ResourceLocator>(std::move(catalog), CatalogHash(*bytes), false);
}

Operation ContentSystem::InitializeAsync() {
  auto state = NewState(false);
  if (initialized_) {
    state->Succeed();
    return Operation(state);
  }
  try {
    const fs::path file = engine_->folders.streamingAssets / kSettingsFile;
    const auto text = ReadFile(file);
    if (!text) throw std::runtime_error("settings file " + file.string() + " is missing");
    Settings settings;
    try {
      settings = ParseSettings(*text);
    } catch (const FormatError& e) {
      throw std::runtime_error(file.string() + ": " + e.what());
    }
    // Everything is loaded into locals first. If one catalog throws, the members are unchanged and
    // initialized_ stays false, so a later call starts afresh. The entries are moved only after
    // the loop that reads them.
    std::vector<std::shared_ptr<const ResourceLocator>> locators;
    for (const auto& entry : settings.catalogs) locators.push_back(LoadCatalog(entry));
    entries_ = std::move(settings.catalogs);
    locators_ = std::move(locators);
    published_hashes_.clear();
    initialized_ = true;
    RemoveLeftoverParts();
    state->Succeed();
  } catch (...) {
    state->Fail(std::current_exception());
  }
  return Operation(state);
}

CatalogListOperation ContentSystem::CheckForCatalogUpdates() {
  auto state = NewState(false);
  if (!initialized_)
    state->Fail(std::make_exception_ptr(std::runtime_error("Assetra is not initialized")));
  else
    Start(state, Check(state));
  return CatalogListOperation(state);
}

void ContentSystem::NoteFreshAnswer(std::string url, std::string body) {
  // The address must be the one AddressOf returns, since the check looks it up after the hook. A
  // second answer for the same address replaces the first and restarts its age.
  fresh_answers_[std::move(url)] = {std::move(body), SteadySeconds()};
}

CatalogListOperation ContentSystem::UpdateCatalogs(std::vector<std::string> ids) {
  auto state = NewState(false);
  if (!initialized_)
    state->Fail(std::make_exception_ptr(std::runtime_error("Assetra is not initialized")));
  else
    Start(state, Update(state, std::move(ids)));
  return CatalogListOperation(state);
}

// Walks the dependency graph with a stack instead of recursion. If a key finds A (100 bytes) and B
// (50), both needing C (30), and none is cached, the plan holds three bundles and 180 bytes.
ContentSystem::Plan ContentSystem::PlanFor(const std::string& key) const {
  if (!initialized_) throw std::runtime_error("Assetra is not initialized");
  std::vector<Location> pending;
  for (const auto& locator : locators_) locator->Locate(key, pending);
  if (pending.empty()) throw std::runtime_error("no content is known under the key '" + key + "'");
  Plan plan;
  std::set<std::pair<std::string, std::string>> seen;  // (catalog, bundle)
  std::set<std::string> planned;                       // by content hash
  while (!pending.empty()) {
    Location location = std::move(pending.back());
    pending.pop_back();
    // Bundles already visited are dropped here, which also ends dependency cycles. The catalog id
    // is part of the pair because two catalogs may use the same bundle name.
    if (!seen.emplace(location.catalogId, location.primaryKey).second) continue;
    // Dependency names are resolved within the bundle's own catalog. This happens before the cache
    // test, so a local or cached bundle still brings in dependencies that are missing.
    for (const auto& locator : locators_) {
      if (locator->LocatorId() != location.catalogId) continue;
      for (const auto& dependency : location.dependencies)
        if (auto d = locator->BundleLocation(dependency)) pending.push_back(std::move(*d));
    }
    // Two catalogs may list the same content under different names; the hash makes it count once.
    // The insert stands last so that only bundles really missing are recorded.
    if (location.remote && !IsCached(location) && planned.insert(location.sha256).second) {
      plan.bytes += location.size;
      plan.missing.push_back(std::move(location));
    }
  }
  return plan;
}

SizeOperation ContentSystem::GetDownloadSizeAsync(std::string key) {
  auto state = NewState(false);
  try {
    state->size = PlanFor(key).bytes;
    state->Succeed();
  } catch (...) {
    state->Fail(std::current_exception());
  }
  return SizeOperation(state);
}

Operation ContentSystem::DownloadDependenciesAsync(std::string key) {
  auto state = NewState(true);
  // The plan is made inside the routine, so an unknown key or a system not yet initialized shows
  // up as a failed operation, not as an exception here.
  Start(state, Download(state, std::move(key)));
  return Operation(state);
}

// --- Routines ------------------------------------------------------------------

Routine ContentSystem::FetchText(std::string url, std::string& body, std::uint64_t maxBytes) {
  auto request = engine_->web().Get(url);
  request->SetTimeout(request_timeout_);
  request->SetMaxBytes(maxBytes);
  request->SetRequestHeader("Cache-Control", "no-cache");
  request->Send();
  co_await *request;
  if (!Arrived(*request)) throw std::runtime_error(Describe(url, *request));
  body = request->text();
}

Routine ContentSystem::Check(std::shared_ptr<OperationState> state) {
  Guard guard(*this, state);
  try {
    const auto locators = locators_;  // an update may swap them while this waits
    std::vector<std::string> newer;
    for (const auto& locator : locators) {
      const auto where = HashLocation(locator->LocatorId());
      if (!where) continue;
      std::string published;
      const std::string url = AddressOf(*where);
      const auto fresh = fresh_answers_.find(url);
      const bool recent =
          fresh != fresh_answers_.end() && SteadySeconds() - fresh->second.at <= kFreshSeconds;
      // An answer noted at 100 s is used at 108 s, but at 111 s it is dropped and the file is
      // fetched. Either way the entry is erased before the wait below, so no iterator is held
      // while other code can change the map.
      if (recent) published = std::move(fresh->second.body);
      if (fresh != fresh_answers_.end()) fresh_answers_.erase(fresh);
      if (!recent) {
        co_await FetchText(url, published, kHashLimit);
      }
      published = TrimmedCopy(published);
      if (SameHash(published, locator->hash())) continue;
      // Remembered for UpdateCatalogs, which then holds the downloaded catalog to the very hash
      // this check reported.
      published_hashes_[locator->LocatorId()] = published;
      newer.push_back(locator->LocatorId());
    }
    state->ids = std::move(newer);
    state->Succeed();
  } catch (...) {
    state->Fail(std::current_exception());
  }
}

// Works in three stages: download and verify every catalog in memory, write them to the cache,
// then swap the locators. An exception in the first two leaves the loaded catalogs alone.
Routine ContentSystem::Update(std::shared_ptr<OperationState> state, std::vector<std::string> ids) {
  Guard guard(*this, state);
  try {
    struct Staged {
      std::string id;
      std::string bytes;
      std::string hash;
      Catalog catalog;
    };
    std::vector<Staged> staged;
    for (const auto& id : ids) {
      // An id named twice is downloaded and reported once.
      if (std::any_of(staged.begin(), staged.end(), [&](const Staged& s) { return s.id == id; }))
        continue;
      const auto catalogAt = CatalogLocation(id);
      if (!catalogAt) throw std::runtime_error("catalog '" + id + "' is unknown or never updated");
      std::string expected;
      if (auto it = published_hashes_.find(id); it != published_hashes_.end())
        expected = it->second;
      else
        co_await FetchText(AddressOf(*HashLocation(id)), expected, kHashLimit);
      const std::string url = AddressOf(*catalogAt);
      std::string bytes;
      co_await FetchText(url, bytes, kCatalogLimit);
      const std::string actual = CatalogHash(bytes);
      // The bytes are compared with the published hash before they are parsed, so a truncated or
      // mixed-up answer is reported as a mismatch and not as a format error.
      if (!SameHash(actual, expected))
        throw std::runtime_error("catalog '" + id + "' from " + url +
                                 " does not match its hash file (" + actual + " where " +
                                 TrimmedCopy(expected) + " was published)");
      Catalog catalog;
      try {
        catalog = ParseCatalog(bytes);
      } catch (const FormatError& e) {
        throw std::runtime_error(url + ": " + e.what());
      }
      if (catalog.id != id)
        throw std::runtime_error(url + " holds catalog '" + catalog.id + "' instead of '" + id +
                                 "'");
      staged.push_back({id, std::move(bytes), actual, std::move(catalog)});
    }
    // Each cache file is synced before its rename, which can take longer than a
    // frame on a busy disk: a worker writes them while the routine waits frame
    // by frame. (A stopped routine waits for the worker in the future's destructor.)
    const fs::path folder = CatalogCacheFolder();
    // The worker reads staged by reference while the routine leaves it alone. The future is
    // declared after staged and so destroyed before it, which keeps the data alive until the
    // worker is done.
    auto written = std::async(std::launch::async, [&staged, folder]() -> std::string {
      for (const auto& s : staged) {
        const fs::path json = folder / (s.id + ".json");
        if (!WriteFileAtomic(json, s.bytes) ||
            !WriteFileAtomic(folder / (s.id + ".hash"), s.hash + "\n"))
          return json.string();
      }
      return {};
    });
    co_await WaitUntil([&written] {
      return written.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    if (const std::string failed = written.get(); !failed.empty())
      throw std::runtime_error("cannot write the catalog cache " + failed);
    // From here on there is no wait, so other main-thread code never sees only some of the
    // catalogs replaced. Code that still holds an old locator keeps it through its shared pointer.
    std::vector<std::string> updated;
    for (auto& s : staged) {
      auto fresh = std::make_shared<const ResourceLocator>(std::move(s.catalog), s.hash, true);
      auto it = std::find_if(locators_.begin(), locators_.end(),
                             [&](const auto& l) { return l->LocatorId() == s.id; });
      if (it != locators_.end())
        *it = std::move(fresh);
      else
        locators_.push_back(std::move(fresh));
      published_hashes_.erase(s.id);
      updated.push_back(s.id);
    }
    state->ids = std::move(updated);
    state->Succeed();
  } catch (...) {
    state->Fail(std::current_exception());
  }
}

Routine ContentSystem::FetchBundle(std::shared_ptr<OperationState> state, Location location) {
  const fs::path folder = BundleCacheFolder();
  fs::create_directories(folder);
  const fs::path target = folder / location.sha256;
  // The operation's id is in the name, so two operations fetching the same bundle write to
  // separate files. Whichever renames later replaces a target with the same content.
  const fs::path part = folder / (location.sha256 + "." + std::to_string(state->id) + ".part");
  const std::string url = AddressOf(location);
  const std::string what = "bundle '" + location.primaryKey + "' from " + url;
  const auto expected = static_cast<std::uint64_t>(location.size);

  // Hashing the chunks as they arrive saves reading the whole file again afterwards. The callback
  // shares ownership, so the hasher lives as long as either side needs it.
  auto hasher = std::make_shared<Sha256>();
  auto request = engine_->web().Get(url);
  // The network thread stops a body the moment it passes the listed size; the
  // check below only makes the message.
  request->SetMaxBytes(expected);
  request->DownloadToFile(
      part, [hasher](const char* data, std::size_t size) { hasher->Update(data, size); });
  request->Send();
  state->current = request.get();
  // Declared after the request and so destroyed before it: the state never keeps a pointer to a
  // request that is gone, even when an exception or a stop ends this frame.
  struct Forget {
    OperationState& s;
    ~Forget() { s.current = nullptr; }
  } forget{*state};

  std::uint64_t lastBytes = 0;
  double lastChange = engine_->time.RealtimeSinceStartup();
  while (!request->IsDone()) {
    const std::uint64_t got = request->downloadedBytes();
    const double now = engine_->time.RealtimeSinceStartup();
    if (got > expected) {
      request->Abort();
      throw std::runtime_error(what + " is larger than the catalog says (" +
                               std::to_string(expected) + " bytes)");
    }
    if (got != lastBytes) {
      lastBytes = got;
      lastChange = now;
    } else if (now - lastChange >= stall_timeout_) {
      request->Abort();
      throw std::runtime_error(what + ": no data for " +
                               std::to_string(static_cast<long>(stall_timeout_)) + " s");
    }
    co_await NextFrame();
  }

  std::error_code ec;
  if (!Arrived(*request)) {
    fs::remove(part, ec);
    throw std::runtime_error(Describe(url, *request));
  }
  // Catches a body that ended short, before the hash is looked at, so the message can name both
  // sizes.
  const auto written = fs::file_size(part, ec);
  if (ec || written != expected) {
    fs::remove(part, ec);
    throw std::runtime_error(what + " has " + std::to_string(ec ? 0 : written) +
                             " bytes where the catalog says " + std::to_string(expected));
  }
  if (HexLower(hasher->Final()) != location.sha256) {
    fs::remove(part, ec);
    throw std::runtime_error(what + " does not match its SHA-256 in the catalog");
  }
  // Syncing a large bundle can take longer than a frame: it runs on a worker
  // while the routine waits frame by frame. (A stopped routine waits for the
  // worker in the future's destructor.)
  auto durable = std::async(std::launch::async, [part, target, folder] {
    SyncFile(part);
    fs::rename(part, target);
    SyncFolder(folder);
  });
  co_await WaitUntil([&durable] {
    return durable.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  try {
    // Rethrows whatever the worker threw. If the rename had already happened, there is no part
    // file left and the removal does nothing.
    durable.get();
  } catch (...) {
    fs::remove(part, ec);
    throw;
  }
}

Routine ContentSystem::Download(std::shared_ptr<OperationState> state, std::string key) {
  Guard guard(*this, state);
  try {
    Plan plan = PlanFor(key);
    state->totalBytes = plan.bytes;
    // Bundles are fetched one after another, and each is complete in the cache before the next
    // starts. After a failure the finished ones stay, so a new attempt plans only the rest.
    for (const auto& location : plan.missing) {
      // Another download may have brought it in meanwhile.
      if (!IsCached(location)) co_await FetchBundle(state, location);
      // Added for a skipped bundle as well; otherwise the progress could not reach the total that
      // was set from the plan.
      state->finishedBytes += location.size;
    }
    state->Succeed();
  } catch (...) {
    state->Fail(std::current_exception());
  }
}

}  // namespace zarnovel::platform::content
