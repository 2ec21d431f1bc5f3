/*
 * Turns the shipped JSON text into one process-wide record, loaded on first use and held behind a
 * mutex. Instance drives it: it finds the engine, loads the text, has FromJson lay the members
 * over the defaults, and caches the outcome, even a failed one.
 */
#include "shell/app_config.hpp"

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/engine.hpp"

namespace zarnovel {
namespace {

struct Cache {
  std::mutex lock;
  std::unique_ptr<AppConfig> record;
};

// A function-local static is built on first call, so it is ready even for code that runs during
// static initialisation.
Cache& C() {
  static Cache cache;
  return cache;
}

// Destroys the cached record, so the next Instance call loads again. References from earlier
// Instance calls must not be used after this.
const platform::ResetHook kReset{[] {
  std::lock_guard lock(C().lock);
  C().record.reset();
}};

// A missing key or another type leaves the default in place, while an explicit null empties the
// text: {"livekitUrl": null} gives "" but {"livekitUrl": 5} keeps the default.
void ReadText(const nlohmann::json& j, const char* key, std::string& into) {
  const auto it = j.find(key);
  if (it == j.end()) return;
  if (it->is_string())
    into = it->get<std::string>();
  else if (it->is_null())
    into.clear();
}

}  // namespace

AppConfig AppConfig::FromJson(const std::string& text) {
  // Throws on malformed text; Instance catches this and the exception below alike.
  const auto j = nlohmann::json::parse(text);
  if (!j.is_object()) throw std::runtime_error("kayıt bir JSON nesnesi değil");
  AppConfig c;
  if (const auto it = j.find("apiBaseUrl"); it != j.end()) {
    if (it->is_string())
      c.apiBaseUrl = it->get<std::string>();
    else if (it->is_null())
      c.apiBaseUrl.reset();
  }
  ReadText(j, "paketBaseUrl", c.paketBaseUrl);
  ReadText(j, "livekitUrl", c.livekitUrl);
  // Taken as a whole or not at all: [1280, 720] is used, while [1280] or [1280, "720"] keeps both
  // defaults. The size is tested before the elements are indexed.
  if (const auto it = j.find("referenceResolution"); it != j.end() && it->is_array() &&
                                                     it->size() == 2 && (*it)[0].is_number() &&
                                                     (*it)[1].is_number()) {
    c.referenceResolution = {(*it)[0].get<float>(), (*it)[1].get<float>()};
  }
  ReadText(j, "defaultOdaUuid", c.defaultOdaUuid);
  ReadText(j, "googleWebClientId", c.googleWebClientId);
  ReadText(j, "playGamesAppId", c.playGamesAppId);
  return c;
}

const AppConfig& AppConfig::Instance() {
  auto& cache = C();
  // Held through the whole load, so threads arriving together on first use get one load and one
  // record.
  std::lock_guard lock(cache.lock);
  if (cache.record) return *cache.record;
  auto* engine = platform::Engine::TryCurrent();
  if (!engine) {
    // No app to read from (tools, early start-up): the defaults, not cached, so
    // the record is read once an engine runs.
    static const AppConfig defaults;
    return defaults;
  }
  const auto text = engine->resources.LoadText("AppConfig");
  if (!text) {
    // Caching the defaults also keeps the warning from being repeated on each later read.
    cache.record = std::make_unique<AppConfig>();
    engine->console.Warning(
        "[AppConfig] Resources/AppConfig.asset bulunamadı; varsayılan URL kullanılıyor.");
    return *cache.record;
  }
  try {
    cache.record = std::make_unique<AppConfig>(FromJson(*text));
  } catch (const std::exception& e) {
    // A record that cannot be read is as good as none, but say why.
    cache.record = std::make_unique<AppConfig>();
    engine->console.Warning(std::string("[AppConfig] Resources/AppConfig.asset okunamadı (") +
                            e.what() + "); varsayılan URL kullanılıyor.");
  }
  return *cache.record;
}

}  // namespace zarnovel
