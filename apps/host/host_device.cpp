#include "host_device.hpp"

#include <sstream>
#include <string>

#include "device/shell_push.hpp"
#include "platform/desktop/push_inbox.hpp"
#include "platform/engine.hpp"
#include "platform/sim/sim_android.hpp"
#include "platform/sim/sim_haptics.hpp"
#include "platform/sim/sim_java.hpp"
#include "platform/sim/sim_messaging.hpp"

namespace zarnovel::host {

namespace {

constexpr const char* kActionChooser = "android.intent.action.CHOOSER";

// The chooser's title and the shared text, as the sheet would show them.
void ShowShareSheet(platform::Engine& engine, const platform::sim::IntentRecord& intent) {
  // A share arrives as a chooser intent wrapped around the real one: the title is read from the
  // outer intent, the text from its target.
  if (intent.action != kActionChooser || !intent.target) return;
  const auto title = intent.Extra("android.intent.extra.TITLE").value_or("");
  const auto text = intent.target->Extra("android.intent.extra.TEXT").value_or("");
  engine.console.Log("[Paylaş] ┌ " + title);
  // Each line gets its own frame mark, so "a\nb" logs two lines; the clipboard receives the text
  // unsplit.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) engine.console.Log("[Paylaş] │ " + line);
  engine.console.Log("[Paylaş] └ metin panoya kopyalandı");
  engine.system.SetClipboard(text);
}

}  // namespace

HostDevice::HostDevice(platform::Engine& engine, const std::filesystem::path& dataDir) {
  auto* java = dynamic_cast<platform::sim::SimJavaVm*>(&engine.java());
  auto* messaging = dynamic_cast<platform::sim::SimMessaging*>(engine.messaging());
  if (!java || !java->android() || !messaging) return;
  auto& android = *java->android();

  android.SetNotificationsEnabled(false);
  android.OnActivityStarted(
      [&engine](const platform::sim::IntentRecord& intent) { ShowShareSheet(engine, intent); });
  android.Haptics().OnPlay(
      [&engine](const std::string& pattern) { engine.console.Log("[Titreşim] " + pattern); });

  inbox_ = std::make_unique<platform::desktop::PushInbox>(
      dataDir,
      [messaging](platform::CloudMessage message) { messaging->Deliver(std::move(message)); },
      [messaging](std::string token) { messaging->ChangeToken(std::move(token)); },
      [&engine](const std::string& line) { engine.console.Warning(line); });
  // The shell hands the opening message to the game once; the id it last handed
  // out tells which of a tap's copies the game has had before a kill.
  if (auto id = inbox_->OpenStart(
          android, engine.prefs().GetString(device::ShellPush::SonAcilanAnahtar, "")))
    engine.console.Log("[Host] bir bildirime dokunularak açıldı: " + *id);
}

// Defined here because the header only declares PushInbox, and unique_ptr needs the full type to
// delete it.
HostDevice::~HostDevice() = default;

}  // namespace zarnovel::host
