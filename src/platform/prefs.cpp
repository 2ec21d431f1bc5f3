#include "platform/prefs.hpp"

#include <nlohmann/json.hpp>

#include "platform/file_util.hpp"

namespace zarnovel::platform {

bool Prefs::HasKey(const std::string& key) const {
  return entries_.contains(key);
}

std::string Prefs::GetString(const std::string& key, const std::string& fallback) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return fallback;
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
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) return;
  for (auto& [key, value] : doc.items()) {
    if (value.is_string())
      entries_[key] = value.get<std::string>();
    else if (value.is_number_integer())
      entries_[key] = value.get<int>();
  }
}

bool FilePrefs::Save() {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [key, value] : entries_)
    std::visit([&, k = key](const auto& v) { doc[k] = v; }, value);
  return WriteFileAtomic(file_, doc.dump(1));
}

}  // namespace zarnovel::platform
