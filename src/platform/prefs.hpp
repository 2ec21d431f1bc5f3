#pragma once
// The engine's preference store: text and integer entries with an explicit save.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace zarnovel::platform {

class Prefs {
 public:
  virtual ~Prefs() = default;

  bool HasKey(const std::string& key) const;
  std::string GetString(const std::string& key, const std::string& fallback = "") const;
  int GetInt(const std::string& key, int fallback = 0) const;
  void SetString(const std::string& key, std::string value);
  void SetInt(const std::string& key, int value);
  void DeleteKey(const std::string& key);
  void DeleteAll();

  // Makes every change so far durable. Returns false (and keeps the entries in
  // memory) when it could not be written.
  virtual bool Save() = 0;

 protected:
  using Value = std::variant<std::string, int>;
  std::map<std::string, Value> entries_;
};

// Entries kept in memory only; Save counts calls, and fails while `failSaves`
// is set (a full or read-only disk, for tests).
class MemoryPrefs final : public Prefs {
 public:
  bool Save() override {
    ++saves;
    return !failSaves;
  }
  int saves = 0;
  bool failSaves = false;
};

// One JSON file. Save writes a temporary file beside it, syncs it, renames it
// over the old one and syncs the folder, so a crash leaves the old or the new file.
class FilePrefs final : public Prefs {
 public:
  explicit FilePrefs(std::filesystem::path file);
  bool Save() override;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace zarnovel::platform
