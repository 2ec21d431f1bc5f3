/*
 * Keeps opened addresses, the clipboard and keyboard input behind one mutex. Keys and characters
 * collect in queues until BeginFrame moves them to the "down" lists, replacing the previous
 * frame's, and the two Get...Down queries read only those lists.
 */
#include "platform/system.hpp"

#include <algorithm>

namespace zarnovel::platform {

void System::OpenUrl(const std::string& url) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    // Copied so it can run after the lock is released; a hook may then call back into this object.
    hook = onOpenUrl;
  }
  if (hook) hook(url);
}

std::vector<std::string> System::openedUrls() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::string System::Clipboard() const {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

void System::SetClipboard(std::string text) {
  std::lock_guard lock(mutex_);
  clipboard_ = std::move(text);
}

void System::PressKey(Key key) {
  std::lock_guard lock(mutex_);
  queued_keys_.push_back(key);
}

bool System::GetKeyDown(Key key) const {
  std::lock_guard lock(mutex_);
  return keyboardPresent &&
         std::find(down_keys_.begin(), down_keys_.end(), key) != down_keys_.end();
}

void System::TypeCharacter(char c) {
  std::lock_guard lock(mutex_);
  queued_chars_.push_back(c);
}

bool System::GetCharacterDown(char c) const {
  std::lock_guard lock(mutex_);
  return keyboardPresent && down_chars_.find(c) != std::string::npos;
}

void System::BeginFrame() {
  std::lock_guard lock(mutex_);
  down_keys_ = std::move(queued_keys_);
  // A moved-from container has unspecified contents, hence the explicit clear.
  queued_keys_.clear();
  down_chars_ = std::move(queued_chars_);
  queued_chars_.clear();
}

}  // namespace zarnovel::platform
