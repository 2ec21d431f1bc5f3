#pragma once
// The engine's preference store: text and integer entries with an explicit save.

#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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
  // The same with the writing and syncing on a worker thread, so a slow disk
  // does not hold up a frame: the entries are taken now, and the future says
  // whether they reached the disk. Saves land in the order they were asked for.
  virtual std::shared_future<bool> SaveInBackground() = 0;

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
  std::shared_future<bool> SaveInBackground() override {
    std::promise<bool> done;
    done.set_value(Save());
    return done.get_future().share();
  }
  int saves = 0;
  bool failSaves = false;
};

// One JSON file. Save writes a temporary file beside it, syncs it, renames it
// over the old one and syncs the folder, so a crash leaves the old or the new file.
class FilePrefs final : public Prefs {
 public:
  explicit FilePrefs(std::filesystem::path file);
  // Waits for saves still under way.
  ~FilePrefs() override;
  FilePrefs(const FilePrefs&) = delete;
  FilePrefs& operator=(const FilePrefs&) = delete;
  bool Save() override;
  std::shared_future<bool> SaveInBackground() override;
  const std::filesystem::path& file() const { return file_; }

 private:
  // Shared with the workers: one save writes the file at a time, and a save
  // asked for earlier never lands over a later one.
  struct Writer {
    std::mutex mutex;
    std::uint64_t written = 0;  // the newest save on disk
    bool Write(const std::filesystem::path& file, const std::string& text, std::uint64_t order);
  };
  std::string Snapshot() const;

  std::filesystem::path file_;
  std::shared_ptr<Writer> writer_ = std::make_shared<Writer>();
  std::uint64_t asked_ = 0;
  std::vector<std::shared_future<bool>> pending_;
};

}  // namespace zarnovel::platform
