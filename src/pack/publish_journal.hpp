#pragma once
// Until its manifest is in place, nothing a publish wrote belongs to any
// package; yet a version folder under hot/ already counts as published (a
// version sorting below it is a rollback, other files under it are refused).
// So a publish names every file and folder it makes in a journal inside the
// generation folder before it makes it, and one that ends early undoes them:
// by itself after an error or an interrupt, or, after kill -9 or a crash, the
// next publish into the same tree, before it reads anything there.
//
// One publish at a time writes into a generation folder: the journal holds a
// lock on it, which the system drops with the process, however it ends.

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zarnovel::pack {

// The journal's file in the generation folder; verify names it for what it is.
inline constexpr std::string_view kJournalFile = ".publish-journal";

// The temporary files a publish writes before it renames them into place:
// dot files only, so no published name is ever taken for one.
bool PublishTemporaryName(std::string_view name);

// Version folders (hot/<version>) that a publish which did not finish made,
// read without the lock: what a dry run must not count as published.
std::set<std::string> UnfinishedVersionFolders(const std::filesystem::path& gen);

class PublishJournal {
 public:
  // Makes the generation folder when missing, takes its lock (another publish
  // running there is refused with PackError), undoes what an unfinished
  // publish left and removes every temporary file of one.
  explicit PublishJournal(const std::filesystem::path& gen);
  // Undoes what was recorded, unless Keep() was called.
  ~PublishJournal();
  PublishJournal(const PublishJournal&) = delete;
  PublishJournal& operator=(const PublishJournal&) = delete;

  // Records files about to be made (relative to the generation folder), on
  // the disk before it returns. Thread-safe.
  void RecordFiles(const std::vector<std::string>& rels);
  // Makes the folder `rel` and those above it that are missing, each recorded first.
  // Thread-safe.
  void MakeFolders(const std::string& rel);
  // What was made stays: the publish is complete (or its manifest is being put in place).
  void Keep();

  // What the start undid of an unfinished publish: its version folders, for a note.
  const std::vector<std::string>& Cleared() const { return cleared_; }

 private:
  void Append(const std::vector<std::string>& lines);
  void Undo(const std::vector<std::string>& lines);

  std::filesystem::path gen_;
  std::vector<std::filesystem::path> madeAbove_;  // folders above gen_ this publish made
  int lockFd_ = -1;
  int journalFd_ = -1;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::string> cleared_;
  bool keep_ = false;
};

}  // namespace zarnovel::pack
