/*
 * Decides once, in the constructor, what serves sign-in: an emulator that already answers, one
 * started here, or nothing. The outcome is kept as a note, and on_ is set when there is a service.
 * Backend() turns on_ into a factory or an empty function and needs no engine yet; Attach() needs
 * one and prints the notes held back until then.
 */
#include "host_auth.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>

#include "platform/desktop/rest_auth.hpp"
#include "platform/sim/sim_java.hpp"

namespace zarnovel::host {
namespace {

// The port of a loopback address ("http://127.0.0.1:9099"); 0 for any other address.
int LoopbackPort(const std::string& address) {
  // Just these two spellings count as loopback. An https address or another host gives 0, which
  // the constructor takes as no place to start an emulator.
  for (const std::string prefix : {"http://127.0.0.1:", "http://localhost:"}) {
    if (!address.starts_with(prefix)) continue;
    try {
      return std::stoi(address.substr(prefix.size()));
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

// Whether a program accepts connections on the loopback port.
bool Listens(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A completed connect is the whole test; nothing is sent to the program behind the port.
  const bool open = ::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
  ::close(fd);
  return open;
}

}  // namespace

void AddAuthOptions(CLI::App& cli, HostAuthOptions& options) {
  cli.add_option("--auth-url", options.address,
                 "the sign-in service (an authentication emulator's address)")
      ->capture_default_str();
  cli.add_option("--auth-api-key", options.apiKey, "the API key sent to the sign-in service")
      ->capture_default_str();
  cli.add_option("--auth-emulator", options.emulatorCli,
                 "the firebase command to start an emulator with when none answers");
  cli.add_flag("--no-auth", options.off, "run without sign-in");
}

HostAuth::HostAuth(HostAuthOptions options, std::filesystem::path dataDir)
    : options_(std::move(options)), dataDir_(std::move(dataDir)) {
  using platform::desktop::AuthEmulator;
  while (!options_.address.empty() && options_.address.back() == '/') options_.address.pop_back();
  if (options_.off) {
    notes_.push_back("[Host] sign-in is off (--no-auth)");
    return;
  }
  if (AuthEmulator::Answers(options_.address, 1)) {
    on_ = true;
    notes_.push_back("[Host] sign-in: the emulator at " + options_.address);
    return;
  }
  const int port = LoopbackPort(options_.address);
  if (port > 0 && Listens(port)) {
    // Another program has the port: starting an emulator there cannot work,
    // and "nothing answers" would send the user looking for the wrong thing.
    notes_.push_back(
        "[Host] sign-in is off: a program that is not the sign-in emulator listens at " +
        options_.address + "; stop it (or give --auth-url of a running emulator)");
    return;
  }
  if (port <= 0 || options_.emulatorCli.empty()) {
    notes_.push_back("[Host] sign-in is off: nothing answers at " + options_.address +
                     " and there is no emulator to start (./zv setup installs it; it needs "
                     "Node.js)");
    return;
  }
  try {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zarnovel-auth-emulator-XXXXXX").string();
    // mkdtemp writes the real name over the X's in `pattern` itself, so the string names the new
    // folder afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temp folder for it");
    // Stored before the start: when Start throws, the catch below lets the constructor finish, and
    // the destructor still finds the folder to remove.
    emulatorDir_ = pattern;
    emulator_ =
        AuthEmulator::Start({.cli = options_.emulatorCli, .workDir = emulatorDir_, .port = port});
    on_ = true;
    notes_.push_back("[Host] sign-in: starting the emulator at " + options_.address +
                     " (it takes some seconds; its log: " + emulator_->logFile().string() + ")");
  } catch (const std::exception& e) {
    notes_.push_back(std::string("[Host] sign-in is off: ") + e.what());
  }
}

HostAuth::~HostAuth() {
  // The emulator goes before the folder it works in. The error_code overload keeps a failed
  // removal from throwing out of the destructor.
  emulator_.reset();
  std::error_code ec;
  if (!emulatorDir_.empty()) std::filesystem::remove_all(emulatorDir_, ec);
}

std::function<std::unique_ptr<platform::AuthBackend>(platform::Engine&)> HostAuth::Backend() const {
  if (!on_) return {};
  auto rest = platform::desktop::RestAuthOptions::ForEmulator(options_.address, options_.apiKey);
  rest.userFile = dataDir_ / platform::desktop::kAuthUserFileName;
  // The factory carries its own copy of the options and so does not depend on this object's
  // lifetime.
  return [rest](platform::Engine& engine) {
    return platform::desktop::MakeRestAuthBackend(engine, rest);
  };
}

void HostAuth::Attach(platform::Engine& engine) {
  // With another Java side the cast gives null and no simulated classes are made; the notes are
  // printed all the same.
  if (auto* sim = dynamic_cast<platform::sim::SimJavaVm*>(&engine.java()))
    signIn_ = std::make_unique<platform::sim::SimSignIn>(*sim);
  for (const auto& note : notes_) engine.console.Log(note);
}

}  // namespace zarnovel::host
