// zarnovel-pack: the publisher's tool. Makes the signing key, publishes packages
// and notices into a tree a static server can host, checks a tree the way the
// shell will, and serves one locally for development.
//
// Exit codes: 0 done, 1 the work failed or the tree has faults, 2 bad usage.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

#include "api_commands.hpp"
#include "command_line.hpp"
#include "local_room_pair.hpp"
#include "pack/answer_code.hpp"
#include "pack/dev_server.hpp"
#include "pack/file_work.hpp"
#include "pack/publisher.hpp"
#include "pack/room_token_tool.hpp"
#include "pack/signing_key.hpp"
#include "pack/tree_layout.hpp"
#include "pack/verifier.hpp"
#include "platform/desktop/push_inbox.hpp"
#include "platform/sim/room_token.hpp"

namespace fs = std::filesystem;
using namespace zarnovel::pack;
namespace cli = zarnovel::cli;

namespace {

constexpr const char* kProgram = "zarnovel-pack";

// Warnings and errors go to stderr, so that stdout carries only results a script can capture, such
// as a token or an answer code. 33 is the terminal's code for yellow, 31 for red.
void Warn(const std::string& text) {
  const std::string line = std::string(kProgram) + ": warning: " + text;
  std::fprintf(stderr, "%s\n", cli::Coloured(STDERR_FILENO, "33", line).c_str());
}

// Takes the whole line, so a subcommand can put its own name after the program's ("zarnovel-pack
// push: ..."); Error below adds the program's name alone.
void ErrorLine(const std::string& line) {
  std::fprintf(stderr, "%s\n", cli::Coloured(STDERR_FILENO, "31", line).c_str());
}

void Error(const std::string& text) {
  ErrorLine(std::string(kProgram) + ": " + text);
}

// Interrupts (Ctrl-C, kill, a closed terminal) during work that writes files:
// the work is asked to stop, removes its temporary files and ends with an
// error. The signals are blocked in every thread but a watcher of its own,
// which must therefore start before any other thread; a second interrupt
// ends the program at once.
class InterruptWatch {
 public:
  // The signals are blocked before the thread starts: the watcher inherits the mask, and
  // sigtimedwait needs its signals blocked to receive them instead of their default action
  // running.
  InterruptWatch() {
    signals_ = cli::BlockQuitSignals();
    watcher_ = std::thread([this] { Watch(); });
  }
  // The watcher sees done_ when its current wait ends, so the join takes about a tenth of a second
  // at most. Without the join, destroying a running std::thread would end the program.
  ~InterruptWatch() {
    done_ = true;
    watcher_.join();
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // The returned check holds a pointer to this object, so the work that polls it has to finish
  // before the watch is destroyed. PublishCommand keeps to this by calling Publish while its watch
  // is in scope.
  StopCheck Check() const {
    return [this] { return stopped_.load(); };
  }

 private:
  // The watcher's loop. The first signal sets stopped_ and prints a note, and the work ends itself
  // when it next asks; any further signal ends the process here.
  void Watch() {
    const timespec tick{0, 100'000'000};
    while (!done_) {
      // Returns -1 when the 100 ms tick passes without a signal, which brings the loop back to
      // look at done_. An endless wait would leave the destructor's join hanging.
      const int received = sigtimedwait(&signals_, nullptr, &tick);
      if (received < 0) continue;
      // exchange gives the value from before: false for the first interrupt, which enters this
      // branch, and true for the second, which goes past it.
      if (!stopped_.exchange(true)) {
        // Written with write in one piece, past stdio's buffers and locks, which the interrupted
        // work may be using. The -1 leaves out the string's closing zero byte.
        const char note[] =
            "\nzarnovel-pack: interrupted: stopping and removing temporary files (again to end "
            "at once)\n";
        (void)!::write(STDERR_FILENO, note, sizeof note - 1);
        continue;
      }
      // A second interrupt: the signal's own way, which ends the program now.
      ::signal(received, SIG_DFL);
      // The signal is blocked in this thread too, so without unblocking it the raise would only
      // leave it pending. The default action has to be set before this, as a pending signal is
      // delivered as soon as it is unblocked.
      pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr);
      ::raise(received);
    }
  }

  sigset_t signals_{};
  // Started in the constructor's body and not in its initialiser list: the two flags declared
  // below are initialised after this member, and Watch reads them at once.
  std::thread watcher_;
  std::atomic<bool> done_{false};
  // Set once by the watcher and never cleared, so each later call of the check keeps saying stop.
  // It is atomic because the work reads it from other threads.
  std::atomic<bool> stopped_{false};
};

// Loads the key for the commands that sign. The development key only brings a warning and the work
// goes on, so local trees can be published with it.
SigningKey LoadKey(const fs::path& file) {
  auto key = SigningKey::Load(file);
  if (key.IsDevelopmentKey()) {
    Warn("signing with the development key (" + file.string() +
         "): its private half is in the repository, so only builds that trust it (development "
         "builds) accept what it signs; a release build needs your own key (keygen)");
  }
  return key;
}

// Writes both halves into the folder and prints the public key alone on stdout, where a script can
// capture it; the two paths go to stderr.
int Keygen(const fs::path& out) {
  const auto key = SigningKey::Generate();
  key.WriteKeyPair(out);
  std::fprintf(stderr, "private key: %s (owner only; keep it off the repository)\n",
               (out / SigningKey::PrivateFileName).c_str());
  std::fprintf(stderr, "public key:  %s\n", (out / SigningKey::PublicFileName).c_str());
  std::printf("%s\n", key.PublicKeyBase64().c_str());
  return cli::kSuccess;
}

// Each text is padded to nine characters, the length of "unchanged", so the paths after it line up
// in the dry run's list.
const char* StateText(PlannedFile::State state) {
  switch (state) {
    case PlannedFile::State::New:
      return "new      ";
    case PlannedFile::State::Unchanged:
      return "unchanged";
    case PlannedFile::State::Replaced:
      return "replaced ";
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new state lacks its case.
  return "";
}

void PrintSkipped(const std::vector<SkippedFile>& skipped) {
  if (skipped.empty()) return;
  std::printf("skipped %zu file%s that %s not part of the build:\n", skipped.size(),
              skipped.size() == 1 ? "" : "s", skipped.size() == 1 ? "is" : "are");
  for (const auto& s : skipped) std::printf("  %s (%s)\n", s.path.c_str(), s.reason.c_str());
}

// Publishes one version and reports it. The options are taken by value because the stop check is
// added to them here. A failure leaves as an exception that main turns into an exit code, so the
// report below is printed only when Publish has returned.
int PublishCommand(const fs::path& keyFile, PublishOptions options) {
  const auto started = std::chrono::steady_clock::now();
  const auto key = LoadKey(keyFile);
  // Started before Publish, so that threads made there inherit the blocked signals and leave
  // interrupts to the watcher. While the key is still loading, an interrupt has its normal effect.
  InterruptWatch interrupts;
  options.stop = interrupts.Check();
  const auto result = Publish(options, key);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  PrintSkipped(result.skipped);
  // Publish runs for a dry run too and plans the same list of files; only the wording and the
  // listing differ here.
  if (options.dryRun) {
    std::printf("dry run, nothing written: publishing %s for %s would write into %s:\n",
                options.version.c_str(), options.platform.c_str(), result.generationRoot.c_str());
    for (const auto& f : result.files) {
      std::printf("  %s %s (%s)\n", StateText(f.state), f.path.c_str(), SizeText(f.size).c_str());
    }
    return cli::kSuccess;
  }
  std::printf("published %s for %s into %s\n", options.version.c_str(), options.platform.c_str(),
              result.generationRoot.c_str());
  std::printf("  %zu code file%s, %zu bundle%s, %s listed, catalog %s\n", result.codeFiles,
              result.codeFiles == 1 ? "" : "s", result.bundles, result.bundles == 1 ? "" : "s",
              SizeText(result.bytes).c_str(), result.catalogHash.c_str());
  // Counts the content that changed. Paths starting with "manifest." are left out because the
  // manifest is signed again on every publication: ten unchanged files and one replaced manifest
  // give 0, which leads to the "same content" line.
  std::size_t written = 0;
  for (const auto& f : result.files) {
    if (f.state != PlannedFile::State::Unchanged && !f.path.starts_with("manifest.")) ++written;
  }
  if (written == 0) {
    std::printf("  the same content as published before: only the manifest was signed again\n");
  }
  // Empty when no earlier version was replaced. Publishing the same version again also prints
  // nothing, since devices are then offered what they had.
  if (result.replaced && *result.replaced != options.version) {
    std::printf("  devices are now offered %s instead of %s\n", options.version.c_str(),
                result.replaced->c_str());
  }
  std::printf("  createdAt %s, signed by %s, %.2f s\n", result.createdAt.c_str(),
              key.PublicKeyBase64().c_str(), seconds);
  return cli::kSuccess;
}

// PublishNotice is called for a dry run as well and gets the flag through the options. The dry run
// prints the full JSON, so it can be read before anything is written.
int NoticeCommand(const fs::path& keyFile, const NoticeOptions& options) {
  const auto key = LoadKey(keyFile);
  const auto result = PublishNotice(options, key);
  if (options.dryRun) {
    std::printf("dry run, nothing written: the notice would go to %s (with its signature):\n%s",
                (result.root / "zorunlu.json").c_str(), result.json.c_str());
    return cli::kSuccess;
  }
  std::printf("notice minKabuk %d written to %s\n", options.minKabuk, result.root.c_str());
  return cli::kSuccess;
}

// Checks a tree and lists what is wrong with it. Faults are collected in the report and not
// thrown, so one run shows all that were found, and a single one is enough for exit code 1.
int VerifyCommand(const std::string& pubkey, const fs::path& tree, unsigned jobs) {
  const auto started = std::chrono::steady_clock::now();
  const auto report = VerifyTree(tree, PublicKeyArgument(pubkey), jobs);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  for (const auto& note : report.notes) std::printf("  %s\n", note.c_str());
  for (const auto& f : report.findings) {
    // The faults are this command's result, so they go to stdout, and the colouring is asked for
    // that descriptor.
    std::printf("%s %s: %s\n", cli::Coloured(STDOUT_FILENO, "31", "FAULT").c_str(), f.file.c_str(),
                f.problem.c_str());
  }
  std::printf("%s: %zu files (%s) checked in %.2f s, %zu fault%s\n", report.Ok() ? "ok" : "refused",
              report.filesChecked, SizeText(report.bytesChecked).c_str(), seconds,
              report.findings.size(), report.findings.size() == 1 ? "" : "s");
  return report.Ok() ? cli::kSuccess : cli::kFailure;
}

// A host's data folder holds what a host made there; any other folder that
// holds files (the app's sources, say) would only get a push/ folder nobody reads.
// An empty one is a host's to be: the message waits for its first start.
bool HostDataFolder(const fs::path& data) {
  // With an error_code these calls report failure by returning false and do not throw, so a folder
  // that cannot be examined gets an answer from this function too.
  std::error_code ec;
  // A path that does not exist yet passes here as well, because is_directory is false for it.
  if (!fs::is_directory(data, ec) || fs::is_empty(data, ec)) return true;
  // One of these names is enough. "push" has to be among them: after a message was left in an
  // empty folder, that folder is no longer empty, yet no host has written the other two.
  for (const char* made : {"prefs.json", "host.lock", "push"})
    if (fs::exists(data / made, ec)) return true;
  return false;
}

// Sends a message or renews the token. A new token is handled first and returns, leaving `message`
// and `opened` unused; main has already made sure that one of the two was asked for.
int PushCommand(const fs::path& data, const fs::path& message, bool opened, bool newToken) {
  using zarnovel::platform::desktop::PushDelivery;
  // Refused before anything is sent, so a mistyped --data leaves no files in a folder that belongs
  // to something else.
  if (!HostDataFolder(data)) {
    ErrorLine(std::string(kProgram) + " push: " + data.string() +
              " is no host's data folder (no host has run on it): give the --data folder the "
              "host runs with");
    return cli::kFailure;
  }
  if (newToken) {
    const auto rotated = zarnovel::platform::desktop::RotatePushToken(data);
    std::printf("new token %s (%s)\n", rotated.token.c_str(),
                rotated.delivery == PushDelivery::RunningHost ? "told to the running host"
                                                              : "used from the next start");
    return cli::kSuccess;
  }
  const auto sent = zarnovel::platform::desktop::SendPush(data, message, opened);
  if (sent.delivery == PushDelivery::RunningHost)
    std::printf("sent to the host running on %s\n", data.c_str());
  else
    std::printf("no host runs on %s: the message waits as the notification the next start opens\n",
                data.c_str());
  // Set when another message was already waiting for the next start. It is kept beside the new
  // one, and the user is told so.
  if (sent.earlier)
    std::printf(
        "the message %s that waited before now waits for that start as a message of its own\n",
        sent.earlier->c_str());
  return cli::kSuccess;
}

int ServeCommand(ServeOptions options) {
  // Signals are taken by this thread alone; the server's threads never see them.
  const sigset_t signals = cli::BlockQuitSignals();

  // Copied out now because `options` is moved into the server below and must not be read after
  // that. For the secret and the token only their presence is kept, so neither value can end up in
  // the output.
  const bool api = options.api;
  const bool hasSecret = options.secret.has_value();
  const bool hasDevToken = options.avatar.token.has_value();
  // Made absolute so that the printed folder is clear whatever directory the command was started
  // in.
  const std::string media = std::filesystem::absolute(options.avatar.media).string();
  const std::string tree = options.tree.string();
  // Each log line is flushed at once, so it shows up immediately when stdout is a pipe or a file.
  DevServer server(std::move(options), [](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  });
  // The port is taken from Start because --port 0 asks for any free one; the addresses below would
  // be useless with a 0 in them.
  const int port = server.Start();
  // The joined string behind c_str() is a temporary that lives until the end of this statement,
  // which is long enough for printf to read it.
  std::printf(
      "serving %s at http://127.0.0.1:%d/paket%s\n", tree.c_str(), port,
      api ? (" and the API at http://127.0.0.1:" + std::to_string(port) + "/api").c_str() : "");
  if (api && !hasSecret) {
    std::printf("no support secret (--secret or %s): every answer code is refused\n",
                kSecretEnvironment);
  }
  if (api) {
    if (hasDevToken)
      std::printf(
          "avatar uploads: POST http://127.0.0.1:%d/api/oyun/profil/avatar/upload with "
          "\"Authorization: Bearer <the token>\", stored in %s\n",
          port, media.c_str());
    else
      std::printf("no development token (--dev-token or %s): every avatar upload is refused\n",
                  kDevTokenEnvironment);
  }
  // Into a pipe stdout is buffered in blocks, so without this flush a script waiting for the
  // address might see nothing until the server stops.
  std::fflush(stdout);
  cli::WaitForQuitSignal(signals);
  server.Stop();
  std::printf("stopped\n");
  return cli::kSuccess;
}

// Without a key and a secret anywhere, the pair a host on this machine runs
// its rooms with; one without the other is a usage error, since a token
// signed with half of the local pair fits no service.
int TokenCommand(RoomTokenOptions options) {
  using zarnovel::platform::sim::kRoomApiKeyEnvironment;
  using zarnovel::platform::sim::kRoomApiSecretEnvironment;
  // Both values are completed from the environment before the pair is judged, so a key given as an
  // option and a secret set as a variable make a full pair.
  options.apiKey = FlagOrEnvironment(options.apiKey, kRoomApiKeyEnvironment);
  options.apiSecret = FlagOrEnvironment(options.apiSecret, kRoomApiSecretEnvironment);
  // Prints the reason and hands back the usage code, so each check below can report and return in
  // one statement.
  const auto usage = [](const std::string& text) {
    ErrorLine(std::string(kProgram) + " token: " + text);
    return cli::kUsage;
  };
  // The parser only requires that the option is present; --identity "" gets past it and is caught
  // here.
  if (options.identity.empty()) return usage("--identity is empty");
  if (options.room.empty()) return usage("--room is empty");
  if (!options.apiKey && !options.apiSecret) {
    options.apiKey = cli::kLocalRoomApiKey;
    options.apiSecret = cli::kLocalRoomApiSecret;
    // Says which pair signs the token, naming the key but not the secret. It goes to stderr
    // because stdout holds the token and nothing else.
    std::fprintf(stderr,
                 "%s token: no API key or secret given (--api-key/--api-secret or %s/%s): "
                 "signed with the local development pair (key %s) a host started without them "
                 "uses\n",
                 kProgram, kRoomApiKeyEnvironment, kRoomApiSecretEnvironment,
                 cli::kLocalRoomApiKey);
  } else if (!options.apiKey) {
    return usage(std::string("an API secret but no API key: give --api-key or set ") +
                 kRoomApiKeyEnvironment);
  } else if (!options.apiSecret) {
    return usage(std::string("an API key but no API secret: give --api-secret or set ") +
                 kRoomApiSecretEnvironment);
  }
  std::printf("%s\n", MintDeveloperRoomToken(options).c_str());
  return cli::kSuccess;
}

// The option variables start empty, so an empty text means the option was left out. An option
// given as "" is treated the same way.
std::optional<std::string> Given(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// A store page address, checked as the publisher checks it.
const CLI::Validator kStoreUrl(
    [](std::string& url) {
      // A CLI11 validator returns an empty string to accept a value and the error message to
      // refuse it.
      const auto problem = StoreUrlProblem(url);
      return problem ? "'" + url + "' is no store page address: " + *problem : std::string();
    },
    "URL");

// A count that may be 0 but not below.
const CLI::Validator kZeroOrMore(
    [](std::string& value) {
      // Looks only at a leading minus: "-1" is refused with this message, while "12" and "abc"
      // pass, and the conversion to a number then rejects the second. The empty test comes first
      // because front() needs at least one character.
      return !value.empty() && value.front() == '-' ? "must be 0 or more, not " + value
                                                    : std::string();
    },
    "N >= 0");

}  // namespace

// Declares the subcommands, parses the arguments and runs the one chosen. The options are bound by
// reference to the locals below, so their values are ready only after the parse. What a command
// returns becomes the exit code, and exceptions are turned into codes at the end.
int main(int argc, char** argv) {
  CLI::App app{"zarnovel-pack: sign, publish, verify and serve Zarnovel game packages.", kProgram};
  cli::AddVersionFlag(app, kProgram);
  // Exactly one subcommand per run, so the order of the tests after the parse does not change
  // which one runs.
  app.require_subcommand(1);
  // An option of the program itself, not of a subcommand. publish gets a copy before it runs and
  // verify takes it as an argument; the other commands do not use it.
  unsigned jobs = 0;
  app.add_option("--jobs", jobs, "worker threads for hashing and copying (default: one per core)")
      ->check(CLI::Range(0u, 256u));

  fs::path keygenOut;
  auto* keygen = app.add_subcommand("keygen", "make a new Ed25519 signing key pair");
  keygen->add_option("--out", keygenOut, "folder for private.pem and public.b64")->required();

  fs::path publishKey;
  PublishOptions publish;
  // A plain string for the parser to fill; Given turns it into the optional that PublishOptions
  // holds, so an omitted address stays distinct from one that was given.
  std::string storeUrl;
  auto* pub = app.add_subcommand("publish", "publish a package version into a tree");
  pub->add_option("--key", publishKey, "the private key file (PEM, owner only)")
      ->required()
      ->check(CLI::ExistingFile);
  pub->add_option("--build", publish.build, "the game build folder (code files, content/)")
      ->required()
      ->check(CLI::ExistingDirectory);
  pub->add_option("--version", publish.version, "the package version, p1-<text>")->required();
  pub->add_option("--out", publish.out, "the package tree")->required();
  pub->add_option("--platform", publish.platform, "android or ios")
      ->check(CLI::IsMember({"android", "ios"}));
  pub->add_option("--min-apk", publish.minApk, "lowest Android version code that may install it")
      ->check(kZeroOrMore);
  pub->add_option("--store-url", storeUrl, "store page for apps that are too old")
      ->check(kStoreUrl);
  pub->add_flag("--no-code", publish.noCode, "content only: publish no code files");
  pub->add_flag("--dry-run", publish.dryRun, "check and list what would be written; write nothing");
  pub->add_flag("--rollback", publish.rollback,
                "publish a version that sorts below the newest one in the tree");

  fs::path noticeKey;
  NoticeOptions notice;
  std::string noticeStore;
  auto* noticeCmd = app.add_subcommand("notice", "publish the signed mandatory-update notice");
  noticeCmd->add_option("--key", noticeKey, "the private key file (PEM, owner only)")
      ->required()
      ->check(CLI::ExistingFile);
  noticeCmd->add_option("--min-kabuk", notice.minKabuk, "lowest shell build allowed to run")
      ->required()
      ->check(kZeroOrMore);
  noticeCmd->add_option("--store-url", noticeStore, "store page to open")->check(kStoreUrl);
  noticeCmd->add_option("--out", notice.out, "the package tree")->required();
  noticeCmd->add_option("--platform", notice.platform, "android or ios")
      ->check(CLI::IsMember({"android", "ios"}));
  noticeCmd->add_flag("--dry-run", notice.dryRun, "print the notice; write nothing");
  noticeCmd->add_flag("--lock-out", notice.lockOut,
                      "allow a --min-kabuk above this shell build (every app must update)");

  std::string pubkey;
  fs::path verifyTree;
  auto* verify = app.add_subcommand("verify", "check a tree as the shell would");
  verify
      ->add_option("--pubkey", pubkey,
                   "the public key: 44 characters of Base64, or the public.b64 file keygen wrote")
      ->required();
  verify->add_option("tree", verifyTree, "the package tree")->required();

  ServeOptions serve;
  std::string serveSecret;
  auto* serveCmd = app.add_subcommand("serve", "serve a tree (and the API with --api) locally");
  serveCmd->add_option("tree", serve.tree, "the package tree")
      ->required()
      ->check(CLI::ExistingDirectory);
  serveCmd->add_option("--port", serve.port, "port on 127.0.0.1 (0: any free port)")
      ->required()
      ->check(CLI::Range(0, 65535));
  serveCmd->add_flag("--api", serve.api, "also answer the API endpoints the shell calls");
  serveCmd->add_option(
      "--secret", serveSecret,
      std::string("support secret for answer codes (or ") + kSecretEnvironment + ")");
  serveCmd
      ->add_option("--validity", serve.validitySeconds,
                   "seconds an accepted code opens the recovery menu")
      ->check(cli::AtLeastOne());
  std::string devToken;
  // Set before the option is bound and parsed, so it stays in place when --media is left out.
  serve.avatar.media = ".data/medya";
  serveCmd->add_option(
      "--dev-token", devToken,
      std::string("the token avatar uploads must carry (or ") + kDevTokenEnvironment + ")");
  serveCmd->add_option("--dev-user", serve.avatar.user, "the user that token signs in");
  serveCmd->add_option("--media", serve.avatar.media,
                       "folder for uploaded photos (default .data/medya)");
  // The flag is named for the exception; it is turned round into avatar.moderation before the
  // server starts, so moderation is on unless the flag is given.
  bool noModeration = false;
  serveCmd->add_flag("--no-moderation", noModeration,
                     "refuse uploads as if moderation were unavailable");

  std::string answerSecret, challenge, installId;
  auto* answer = app.add_subcommand("answer", "print the answer code for a device's challenge");
  answer->add_option("--secret", answerSecret,
                     std::string("the support secret (or ") + kSecretEnvironment + ")");
  answer->add_option("--challenge", challenge, "the 4-digit code the device shows")->required();
  answer->add_option("--install-id", installId, "the install id the device shows")->required();

  fs::path pushData, pushJson;
  bool pushOpened = false;
  bool pushNewToken = false;
  auto* push = app.add_subcommand(
      "push",
      "send a test push message (--json) or a new token (--new-token) to the host of a "
      "data folder");
  push->add_option("--data", pushData, "the data folder the host runs with")->required();
  auto* pushJsonOption = push->add_option(
      "--json", pushJson, "the message file (data, notification, messageId, opened)");
  auto* pushOpenedFlag =
      push->add_flag("--opened", pushOpened, "as if the user tapped the message's notification");
  auto* pushTokenFlag =
      push->add_flag("--new-token", pushNewToken, "give the device a new registration token");
  // Both calls add to the token flag, as excludes returns the option it was called on. --new-token
  // with --json or with --opened is therefore a parse error, but giving none of them is not, and
  // that is checked after the parse.
  pushTokenFlag->excludes(pushJsonOption)->excludes(pushOpenedFlag);
  RoomTokenOptions roomToken;
  auto* token = app.add_subcommand("token", "mint a room access token for development");
  token->add_option("--identity", roomToken.identity, "the participant's identity")->required();
  token->add_option("--room", roomToken.room, "the room name")->required();
  // The key and the secret are bound to optionals directly, so they need no Given: left out, they
  // hold no value.
  token->add_option("--api-key", roomToken.apiKey,
                    "the room service's API key (or ZARNOVEL_ROOM_API_KEY; without a key and a "
                    "secret, the local development pair the host uses)");
  token->add_option(
      "--api-secret", roomToken.apiSecret,
      "the API secret (or ZARNOVEL_ROOM_API_SECRET; an option shows in the process list)");
  token
      ->add_option("--ttl", roomToken.ttlSeconds,
                   "seconds the token stays valid (default 6 h, at most 366 days)")
      ->check(cli::AtLeastOne());

  // The API server and its release health.
  zarnovel::api::ApiCommands apiCommands(app);

  try {
    // CLI11 also throws for --help, so reaching the catch does not always mean bad usage;
    // ExitOfParse picks the exit code.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return cli::ExitOfParse(app, e);
  }

  try {
    // Holds a value only when `api` or `health` was chosen and has finished; otherwise the tests
    // below go on.
    if (const auto code = apiCommands.Run()) return *code;
    if (*keygen) return Keygen(keygenOut);
    if (*pub) {
      publish.jobs = jobs;
      publish.storeUrl = Given(storeUrl);
      return PublishCommand(publishKey, publish);
    }
    if (*noticeCmd) {
      notice.storeUrl = Given(noticeStore);
      return NoticeCommand(noticeKey, notice);
    }
    if (*verify) return VerifyCommand(pubkey, verifyTree, jobs);
    if (*push) {
      // The parser cannot express "one of these two", so the missing case is caught here and ends
      // as bad usage, before any folder is touched.
      if (!pushNewToken && pushJson.empty()) {
        ErrorLine(std::string(kProgram) + " push: give --json MESSAGE or --new-token");
        return cli::kUsage;
      }
      return PushCommand(pushData, pushJson, pushOpened, pushNewToken);
    }
    if (*serveCmd) {
      serve.secret = SupportSecret(Given(serveSecret));
      serve.avatar.token = FlagOrEnvironment(Given(devToken), kDevTokenEnvironment);
      serve.avatar.moderation = !noModeration;
      return ServeCommand(std::move(serve));
    }
    if (*token) return TokenCommand(std::move(roomToken));
    if (*answer) {
      const auto secret = SupportSecret(Given(answerSecret));
      // `serve` runs without a secret and refuses the codes, but here the code is computed from
      // it, so a missing one ends the command as bad usage.
      if (!secret) {
        Error(std::string("give --secret or set ") + kSecretEnvironment);
        return cli::kUsage;
      }
      std::printf("%s\n", AnswerCode(*secret, challenge, installId).c_str());
      return cli::kSuccess;
    }
  } catch (const Interrupted&) {
    // Handlers are tried from the top, so an interrupt, a PackError and a push file error get
    // their own wording, and std::exception stands last for what is left.
    Error("interrupted; nothing was published, the tree is as it was");
    return cli::kFailure;
  } catch (const PackError& e) {
    Error(e.what());
    return cli::kFailure;
  } catch (const zarnovel::platform::desktop::PushFileError& e) {
    ErrorLine(std::string(kProgram) + " push: " + e.what());
    return cli::kFailure;
  } catch (const std::exception& e) {
    Error(std::string("unexpected failure: ") + e.what());
    return cli::kFailure;
  }
  // The parser insists on a subcommand, so this is only for one that was declared above but has no
  // branch in the try block.
  return cli::kUsage;
}
