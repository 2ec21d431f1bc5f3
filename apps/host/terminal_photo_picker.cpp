#include "terminal_photo_picker.hpp"

#include <cstdlib>
#include <filesystem>

#include "platform/engine.hpp"
#include "platform/sim/sim_java.hpp"
#include "platform/sim/sim_photo_picker.hpp"
#include "shell/shell_api_auth.hpp"
#include "shell/text.hpp"

namespace zarnovel::host {
namespace {

// "~/x" is the home folder's x, as a shell would read it.
std::filesystem::path Expand(const std::string& typed) {
  const std::string path = text::Trim(typed);
  if (path.starts_with("~/"))
    if (const char* home = std::getenv("HOME")) return std::filesystem::path(home) / path.substr(2);
  return path;
}

}  // namespace

TerminalPhotoPicker::TerminalPhotoPicker(platform::Engine& engine) {
  auto* vm = dynamic_cast<platform::sim::SimJavaVm*>(&engine.java());
  if (!vm || !vm->android()) return;
  bridge_ = std::make_unique<platform::sim::SimPhotoPicker>(
      *vm, engine.folders.temporaryCache / "photo_picker");
}

TerminalPhotoPicker::~TerminalPhotoPicker() = default;

std::optional<std::string> TerminalPhotoPicker::Line() const {
  if (!bridge_ || !bridge_->OpenRequest()) return std::nullopt;
  return "Fotoğraf dosyası (boş: vazgeç)> " + typed_ + "   [Enter] seç";
}

bool TerminalPhotoPicker::Key(char key) {
  if (!Line()) {
    typed_.clear();
    return false;
  }
  if (key == '\r' || key == '\n' || key == '\x1b') {
    // Escape is the back button: it cancels, as an empty line does.
    if (key == '\x1b' || text::IsWhiteSpace(typed_))
      bridge_->Cancel();
    else
      bridge_->Choose(Expand(typed_), "dosya");
    typed_.clear();
  } else if (key == 0x7f || key == 0x08) {
    // The last code point: continuation bytes go with their lead byte.
    while (!typed_.empty() && (static_cast<unsigned char>(typed_.back()) & 0xC0) == 0x80)
      typed_.pop_back();
    if (!typed_.empty()) typed_.pop_back();
  } else if (static_cast<unsigned char>(key) >= 0x20) {
    typed_ += key;
  }
  return true;
}

void UseDevelopmentToken(platform::Engine& engine) {
  const char* token = std::getenv("ZARNOVEL_DEV_TOKEN");
  if (!token || !*token) return;
  // The variable is what the developer asks for now: it wins over a token
  // stored by an earlier run, which would otherwise stick without a word.
  const std::string stored = ShellApiAuth::Token();
  if (stored == token) return;
  engine.prefs().SetString(ShellApiAuth::TokenKey, token);
  engine.prefs().Save();
  engine.console.Log(stored.empty()
                         ? "[host] API jetonu ZARNOVEL_DEV_TOKEN ortam değişkeninden alındı"
                         : "[host] API jetonu ZARNOVEL_DEV_TOKEN ortam değişkeninden alındı "
                           "(kayıtlı jetonun yerine)");
}

}  // namespace zarnovel::host
