/*
 * Takes back a publish that fails or dies half way. The constructor locks the generation folder,
 * undoes what an earlier journal still lists and starts an empty one. RecordFiles and MakeFolders
 * then add synced lines, kept in memory too, and the destructor undoes those unless Keep was
 * called. Removing the journal is what ends a publish on disk: while it exists, the next
 * constructor undoes what it lists, even after Keep.
 */
#include "pack/publish_journal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "pack/pack_error.hpp"
#include "platform/file_util.hpp"

namespace zarnovel::pack {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileLine = "file ";
constexpr std::string_view kFolderLine = "dir ";

// The complete lines of a journal; a line cut short by a crash names
// something that was not made yet.
std::vector<std::string> ReadLines(const fs::path& journal) {
  std::vector<std::string> lines;
  const auto text = platform::ReadFile(journal);
  if (!text) return lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text->substr(start, end - start));
  return lines;
}

// A recorded path, kept only when it stays inside the generation folder.
std::optional<std::string> Recorded(const std::string& line, std::string_view kind) {
  if (!line.starts_with(kind)) return std::nullopt;
  std::string rel = line.substr(kind.size());
  const fs::path p(rel);
  if (rel.empty() || p.is_absolute()) return std::nullopt;
  // A line such as "file ../x" would make Undo delete outside the folder, so one ".." piece drops
  // it.
  for (const auto& piece : p)
    if (piece == "..") return std::nullopt;
  return rel;
}

// True for "hot/12", false for "hot/" and "hot/12/a": the search for a further slash starts at 4,
// just behind the prefix.
bool IsVersionFolder(const std::string& rel) {
  return rel.starts_with("hot/") && rel.find('/', 4) == std::string::npos && rel.size() > 4;
}

}  // namespace

bool PublishTemporaryName(std::string_view name) {
  // The constructor sweeps temporary files before it reads the journal, so the journal must not
  // count as one.
  if (name == kJournalFile) return false;
  return name.starts_with(".incoming-") ||
         (name.starts_with(".") && (name.ends_with(".part") || name.ends_with(".tmp")));
}

// Takes no lock, so the folders of a publish still running are listed too. A line "dir hot/12"
// gives "12".
std::set<std::string> UnfinishedVersionFolders(const fs::path& gen) {
  std::set<std::string> folders;
  for (const auto& line : ReadLines(gen / kJournalFile))
    if (const auto rel = Recorded(line, kFolderLine); rel && IsVersionFolder(*rel))
      folders.insert(rel->substr(4));
  return folders;
}

PublishJournal::PublishJournal(const fs::path& gen) : gen_(gen) {
  // Must run before create_directories, which makes these folders. The deepest comes first, the
  // order in which the destructor can remove them; a root is its own parent, hence the break.
  for (fs::path p = gen_; !p.empty() && !fs::exists(p); p = p.parent_path()) {
    madeAbove_.push_back(p);
    if (p == p.parent_path()) break;
  }
  std::error_code ec;
  fs::create_directories(gen_, ec);
  if (ec) throw PackError("cannot create " + gen_.string() + ": " + ec.message());
  lockFd_ = ::open(gen_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lockFd_ < 0) throw PackError("cannot open " + gen_.string() + ": " + std::strerror(errno));
  // Taken before any cleaning, or the sweep below would delete the files of a publish still
  // running.
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(lockFd_);
    throw PackError("another publish is writing into " + gen_.string() +
                    "; wait until it has ended");
  }

  // What an unfinished publish left: its temporary files, then what it recorded.
  for (fs::recursive_directory_iterator it(gen_, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && PublishTemporaryName(it->path().filename().string()))
      fs::remove(it->path(), ec);
  }
  const fs::path journal = gen_ / kJournalFile;
  Undo(ReadLines(journal));

  // O_TRUNC wipes the old list, so this has to come after Undo has used it.
  journalFd_ = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (journalFd_ < 0) {
    // Saved first, as close can overwrite errno.
    const std::string reason = std::strerror(errno);
    ::close(lockFd_);
    throw PackError("cannot write " + journal.string() + ": " + reason);
  }
}

// The journal goes before madeAbove_, since gen_ can only be removed once empty; the lock is
// released last.
PublishJournal::~PublishJournal() {
  if (!keep_) Undo(lines_);
  if (journalFd_ >= 0) ::close(journalFd_);
  std::error_code ec;
  fs::remove(gen_ / kJournalFile, ec);
  platform::SyncFolder(gen_);
  if (!keep_) {
    for (const auto& folder : madeAbove_) fs::remove(folder, ec);  // only while empty
  }
  ::close(lockFd_);
}

// The caller holds mutex_.
void PublishJournal::Append(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(journalFd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw PackError("cannot write " + (gen_ / kJournalFile).string() + ": " +
                      std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  // MakeFolders creates a folder only after this returns, so a crash leaves none that the journal
  // does not name.
  if (::fdatasync(journalFd_) != 0)
    throw PackError("cannot write " + (gen_ / kJournalFile).string() + ": " + std::strerror(errno));
  lines_.insert(lines_.end(), lines.begin(), lines.end());
}

// Call this before writing the files, and only for new ones: Undo deletes a recorded file even if
// it was there before.
void PublishJournal::RecordFiles(const std::vector<std::string>& rels) {
  std::vector<std::string> lines;
  for (const auto& rel : rels) lines.push_back(std::string(kFileLine) + rel);
  const std::lock_guard lock(mutex_);
  Append(lines);
}

// With only "hot" present, "hot/12/a" collects "hot/12/a" and "hot/12", then reverses them so that
// parents are made first. Existing folders are not recorded, which keeps Undo away from them.
void PublishJournal::MakeFolders(const std::string& rel) {
  const std::lock_guard lock(mutex_);
  std::vector<fs::path> missing;
  for (fs::path p(rel); !p.empty() && !fs::is_directory(gen_ / p); p = p.parent_path())
    missing.push_back(p);
  std::reverse(missing.begin(), missing.end());
  for (const auto& p : missing) {
    Append({std::string(kFolderLine) + p.generic_string()});
    std::error_code ec;
    fs::create_directory(gen_ / p, ec);
    if (ec) throw PackError("cannot create " + (gen_ / p).string() + ": " + ec.message());
  }
}

void PublishJournal::Keep() {
  const std::lock_guard lock(mutex_);
  keep_ = true;
}

// Files go first, because a folder is removed only when empty; the reverse order takes children
// before parents.
void PublishJournal::Undo(const std::vector<std::string>& lines) {
  std::error_code ec;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (const auto rel = Recorded(*line, kFileLine)) fs::remove(gen_ / *rel, ec);
  }
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const auto rel = Recorded(*line, kFolderLine);
    if (!rel) continue;
    // Only while empty: anything else in it was there before or belongs to someone else.
    if (fs::remove(gen_ / *rel, ec) && IsVersionFolder(*rel)) cleared_.push_back(rel->substr(4));
  }
}

}  // namespace zarnovel::pack
