#include "platform/prefs.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "platform/file_util.hpp"

namespace zarnovel::platform {

bool Prefs::HasKey(const std::string& key) const {
  return entries_.contains(key);
}

std::string Prefs::GetString(const std::string& key, const std::string& fallback) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return fallback;
  // An entry of the other type counts as absent: text asked of a key set to 5 gives the fallback.
  if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
  return fallback;
}

int Prefs::GetInt(const std::string& key, int fallback) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return fallback;
  if (const auto* i = std::get_if<int>(&it->second)) return *i;
  return fallback;
}

void Prefs::SetString(const std::string& key, std::string value) {
  entries_[key] = std::move(value);
}
void Prefs::SetInt(const std::string& key, int value) {
  entries_[key] = value;
}
void Prefs::DeleteKey(const std::string& key) {
  entries_.erase(key);
}
void Prefs::DeleteAll() {
  entries_.clear();
}

FilePrefs::FilePrefs(std::filesystem::path file) : file_(std::move(file)) {
  // A damaged or unreadable file must not stop the app: it starts with no
  // entries, and the next save replaces it.
  auto text = ReadFile(file_);
  if (!text) return;
  // With exceptions turned off, bad JSON parses to a discarded value, which is_object rejects.
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) return;
  for (auto& [key, value] : doc.items()) {
    if (value.is_string())
      entries_[key] = value.get<std::string>();
    else if (value.is_number_integer())
      entries_[key] = value.get<int>();
  }
}

FilePrefs::~FilePrefs() {
  for (auto& save : pending_) save.wait();
}

std::string FilePrefs::Snapshot() const {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [key, value] : entries_)
    std::visit([&, k = key](const auto& v) { doc[k] = v; }, value);
  return doc.dump(1);
}

bool FilePrefs::Writer::Write(const std::filesystem::path& file, const std::string& text,
                              std::uint64_t order) {
  std::lock_guard lock(mutex);
  // A later save already on disk holds every change this one holds.
  if (order < written) return true;
  // Owner-only: the store holds the game's API token (and a file saved before
  // with a wider mode is replaced by one without it).
  if (!WriteFileAtomic(file, text, 0600)) return false;
  written = order;
  return true;
}

bool FilePrefs::Save() {
  return writer_->Write(file_, Snapshot(), ++asked_);
}

std::shared_future<bool> FilePrefs::SaveInBackground() {
  std::erase_if(pending_, [](const std::shared_future<bool>& save) {
    return save.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  auto save = std::async(std::launch::async, [writer = writer_, file = file_, text = Snapshot(),
                                              order = ++asked_] {
                return writer->Write(file, text, order);
              }).share();
  // The last future of a std::async task blocks on destruction until the task ends, so this copy
  // lets callers drop theirs without waiting.
  pending_.push_back(save);
  return save;
}

}  // namespace zarnovel::platform
