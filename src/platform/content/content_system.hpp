#pragma once
// Assetra, the content-delivery system of the engine: loads the catalogs (the
// built-in ones from the app, or newer downloaded ones from its catalog cache),
// checks the published catalogs for newer versions and takes them over, tells
// what a key needs and how much of it must still be downloaded, and downloads a
// key's bundles with their dependencies into its bundle cache, each one checked
// by size and SHA-256 before it counts as cached. File formats: catalog_format.hpp.
//
// Work is started as operations: handles that stay valid until released (nothing
// releases them automatically), polled once per frame (`co_await handle;` in a
// Routine). Operations that wait on the network run as routines on a hidden
// object ("Assetra") that survives scene loads; the others finish at once.
//
// Every address Assetra fetches goes through the address hook first, so a build
// can point the addresses the catalogs were published with at another server.
//
// Main thread only. The one instance per engine is Current(); a reset of the
// process-wide state (tests) drops it, cancelling what it was doing.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/content/catalog_format.hpp"
#include "zarnovel/routine.hpp"

namespace zarnovel::platform {
class Engine;
}

namespace zarnovel::platform::content {

// Folders directly under the persistent data folder.
inline constexpr std::string_view kCatalogCacheFolderName = "assetra-catalogs";
inline constexpr std::string_view kBundleCacheFolderName = "assetra-bundles";
// Name of the hidden object whose component runs the operations.
inline constexpr std::string_view kRunnerObjectName = "Assetra";

// None while an operation runs.
enum class OperationStatus { None, Succeeded, Failed };
std::string_view OperationStatusName(OperationStatus status);

struct DownloadStatus {
  std::int64_t downloadedBytes = 0;
  std::int64_t totalBytes = 0;
  bool isDone = false;
  // 0..1; with nothing to download, 1 once done and 0 before.
  float Percent() const;
};

// A place something is loaded from: a bundle of a catalog, or a published catalog
// (and its hash file).
struct Location {
  std::string internalId;  // the address or app path as the catalog or settings give it
  std::string primaryKey;  // the bundle's name; for catalog files the file's name
  std::string catalogId;
  bool remote = false;
  std::int64_t size = 0;                  // bundles only
  std::string sha256;                     // bundles only
  std::vector<std::string> dependencies;  // bundles only
};

// Maps a location to the address it is loaded from.
using AddressHook = std::function<std::string(const Location&)>;

namespace detail {
struct OperationState;
}

// A handle of one operation. Copies share it; releasing through any copy makes
// every copy invalid. Reading an invalid handle (never started, or released)
// throws std::logic_error.
class Operation {
 public:
  Operation() = default;

  bool IsValid() const;
  bool IsDone() const;
  OperationStatus Status() const;
  // The failure of a failed operation (its innermost message says why); null otherwise.
  std::exception_ptr OperationException() const;
  // 0..1: the download fraction for downloads; for the others 0 until done, then 1.
  float PercentComplete() const;
  DownloadStatus GetDownloadStatus() const;

  friend bool operator==(const Operation&, const Operation&) = default;

 protected:
  friend class ContentSystem;
  explicit Operation(std::shared_ptr<detail::OperationState> state) : state_(std::move(state)) {}
  const detail::OperationState& Checked() const;
  // The result of a succeeded operation; throws std::logic_error otherwise.
  const detail::OperationState& Succeeded() const;

  std::shared_ptr<detail::OperationState> state_;
};

// An operation whose result is a list of catalog ids.
class CatalogListOperation : public Operation {
 public:
  CatalogListOperation() = default;
  const std::vector<std::string>& Result() const;

 private:
  friend class ContentSystem;
  using Operation::Operation;
};

// An operation whose result is a number of bytes.
class SizeOperation : public Operation {
 public:
  SizeOperation() = default;
  std::int64_t Result() const;

 private:
  friend class ContentSystem;
  using Operation::Operation;
};

// One loaded catalog.
class ResourceLocator {
 public:
  ResourceLocator(Catalog catalog, std::string hash, bool fromCache);

  const std::string& LocatorId() const { return catalog_.id; }
  const Catalog& catalog() const { return catalog_; }
  // The catalog's hash (lower-case SHA-256 of its file); "" for a catalog the app
  // does not ship and has not downloaded yet.
  const std::string& hash() const { return hash_; }
  // Loaded from the catalog cache rather than from the app.
  bool fromCache() const { return from_cache_; }

  // Appends a location for every bundle found under `key`; false when there is none.
  bool Locate(std::string_view key, std::vector<Location>& locations) const;
  // The location of one bundle of this catalog.
  std::optional<Location> BundleLocation(std::string_view bundleName) const;

 private:
  Catalog catalog_;
  std::string hash_;
  bool from_cache_;
};

class ContentRunner;

class ContentSystem {
 public:
  // The instance of the current engine, made on first use.
  static ContentSystem& Current();
  // The instance of the current engine if one was made; never makes one.
  static ContentSystem* TryCurrent();

  explicit ContentSystem(Engine& engine);
  ~ContentSystem();
  ContentSystem(const ContentSystem&) = delete;
  ContentSystem& operator=(const ContentSystem&) = delete;

  // Start-up: reads the settings and loads every catalog. Once it has succeeded,
  // later calls succeed at once; after a failure the next call tries again.
  Operation InitializeAsync();
  bool initialized() const { return initialized_; }

  // Fetches the hash file of every catalog that has a remote address; the result
  // lists the ids whose published hash differs from the loaded catalog's.
  CatalogListOperation CheckForCatalogUpdates();
  // The answer to a GET of `url` that the caller received a moment ago (the
  // boot's hash gate reads the catalog's hash file just before the check). The
  // next check that would fetch that address within kFreshSeconds takes it
  // instead, once, so the same small file is not asked for twice in a row; an
  // older answer is never taken.
  void NoteFreshAnswer(std::string url, std::string body);
  static constexpr double kFreshSeconds = 10;
  // Downloads the named catalogs, checks each against its hash file, stores them in
  // the catalog cache and loads them; the result lists the ids updated. All or none:
  // a failure leaves every loaded catalog as it was.
  CatalogListOperation UpdateCatalogs(std::vector<std::string> ids);

  // Bytes still to download for `key`: remote bundles found under it and their
  // dependencies, counting only those not yet in the bundle cache. Fails for a key
  // no catalog knows.
  SizeOperation GetDownloadSizeAsync(std::string key);
  // Downloads those bundles into the bundle cache.
  Operation DownloadDependenciesAsync(std::string key);

  // Releases an operation; one that still runs is cancelled (it ends Failed).
  // Throws std::invalid_argument for a handle that is not valid.
  void Release(const Operation& operation);

  // The loaded catalogs (empty before start-up).
  std::vector<std::shared_ptr<const ResourceLocator>> ResourceLocators() const;

  void SetAddressHook(AddressHook hook) { address_hook_ = std::move(hook); }
  const AddressHook& addressHook() const { return address_hook_; }
  // The address a location is loaded from: the hook's answer, or its own id.
  std::string AddressOf(const Location& location) const;

  // Where a bundle can be read: its file inside the app for a local one, its cache
  // file for a downloaded one; nothing for a bundle that is not there.
  std::optional<std::filesystem::path> BundleFile(const Location& location) const;
  bool IsCached(const Location& location) const;

  std::filesystem::path CatalogCacheFolder() const;
  std::filesystem::path BundleCacheFolder() const;
  std::filesystem::path AppContentFolder() const;

  // Deletes every file of the bundle cache. False, deleting nothing, while a
  // download runs (the cache is busy). Throws std::filesystem::filesystem_error
  // when files cannot be deleted.
  bool ClearBundleCache();
  bool downloading() const { return downloads_ > 0; }

  // Time-out of catalog and hash requests, and how long a bundle download may go
  // without receiving a byte before it is given up.
  void SetRequestTimeout(double seconds) { request_timeout_ = seconds; }
  void SetStallTimeout(double seconds) { stall_timeout_ = seconds; }
  static constexpr double kDefaultRequestTimeout = 15;
  static constexpr double kDefaultStallTimeout = 30;
  // Bounds on what is held in memory, far above any real catalog (a few
  // thousand bundles make a few MiB) or hash file (64 hex digits).
  static constexpr std::uint64_t kCatalogLimit = std::uint64_t{64} << 20;
  static constexpr std::uint64_t kHashLimit = 64 << 10;

 private:
  friend class ContentRunner;
  struct Plan;
  struct Guard;

  ContentRunner& EnsureRunner();
  void Start(const std::shared_ptr<detail::OperationState>& state, Routine routine);
  std::shared_ptr<detail::OperationState> NewState(bool download);
  void RunnerGone(ContentRunner* runner);
  std::shared_ptr<const ResourceLocator> LoadCatalog(const CatalogEntry& entry) const;
  void RemoveLeftoverParts() const;
  Plan PlanFor(const std::string& key) const;
  std::optional<Location> HashLocation(const std::string& id) const;
  std::optional<Location> CatalogLocation(const std::string& id) const;

  Routine Check(std::shared_ptr<detail::OperationState> state);
  Routine Update(std::shared_ptr<detail::OperationState> state, std::vector<std::string> ids);
  Routine Download(std::shared_ptr<detail::OperationState> state, std::string key);
  // One GET of a catalog or hash file into `body`; throws when it does not succeed.
  Routine FetchText(std::string url, std::string& body, std::uint64_t maxBytes);
  // Downloads one bundle into the cache, checked; throws when it cannot.
  Routine FetchBundle(std::shared_ptr<detail::OperationState> state, Location location);

  Engine* engine_;
  ContentRunner* runner_ = nullptr;
  AddressHook address_hook_;
  bool initialized_ = false;
  std::vector<CatalogEntry> entries_;
  std::vector<std::shared_ptr<const ResourceLocator>> locators_;
  std::map<std::string, std::string> published_hashes_;  // id -> hash text the last check saw
  struct FreshAnswer {
    std::string body;
    double at = 0;  // SteadySeconds() when it was noted
  };
  std::map<std::string, FreshAnswer> fresh_answers_;  // address -> answer, taken once
  int downloads_ = 0;
  std::uint64_t next_id_ = 1;
  double request_timeout_ = kDefaultRequestTimeout;
  double stall_timeout_ = kDefaultStallTimeout;
};

}  // namespace zarnovel::platform::content
