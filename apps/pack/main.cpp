// zarnovel-pack: the publisher's tool. Makes the signing key, publishes packages
// and notices into a tree a static server can host, checks a tree the way the
// shell will, and serves one locally for development.
//
// Exit codes: 0 done, 1 the work failed or the tree has faults, 2 bad usage.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "pack/answer_code.hpp"
#include "pack/dev_server.hpp"
#include "pack/file_work.hpp"
#include "pack/publisher.hpp"
#include "pack/room_token_tool.hpp"
#include "pack/signing_key.hpp"
#include "pack/verifier.hpp"
#include "platform/desktop/push_inbox.hpp"

namespace fs = std::filesystem;
using namespace zarnovel::pack;

namespace {

int Keygen(const fs::path& out) {
  const auto key = SigningKey::Generate();
  key.WriteKeyPair(out);
  std::fprintf(stderr, "private key: %s (owner only; keep it off the repository)\n",
               (out / SigningKey::PrivateFileName).c_str());
  std::fprintf(stderr, "public key:  %s\n", (out / SigningKey::PublicFileName).c_str());
  std::printf("%s\n", key.PublicKeyBase64().c_str());
  return 0;
}

int PublishCommand(const fs::path& keyFile, PublishOptions options) {
  const auto started = std::chrono::steady_clock::now();
  const auto key = SigningKey::Load(keyFile);
  const auto result = Publish(options, key);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("published %s for %s into %s\n", options.version.c_str(), options.platform.c_str(),
              result.generationRoot.c_str());
  std::printf("  %zu code files, %zu bundles, %s listed, catalog %s\n", result.codeFiles,
              result.bundles, SizeText(result.bytes).c_str(), result.catalogHash.c_str());
  std::printf("  createdAt %s, signed by %s, %.2f s\n", result.createdAt.c_str(),
              key.PublicKeyBase64().c_str(), seconds);
  return 0;
}

int NoticeCommand(const fs::path& keyFile, const NoticeOptions& options) {
  const auto key = SigningKey::Load(keyFile);
  const auto root = PublishNotice(options, key);
  std::printf("notice minKabuk %d written to %s\n", options.minKabuk, root.c_str());
  return 0;
}

int VerifyCommand(const std::string& pubkey, const fs::path& tree, unsigned jobs) {
  const auto started = std::chrono::steady_clock::now();
  const auto report = VerifyTree(tree, pubkey, jobs);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  for (const auto& note : report.notes) std::printf("  %s\n", note.c_str());
  for (const auto& f : report.findings) {
    std::printf("FAULT %s: %s\n", f.file.c_str(), f.problem.c_str());
  }
  std::printf("%s: %zu files (%s) checked in %.2f s, %zu fault%s\n", report.Ok() ? "ok" : "refused",
              report.filesChecked, SizeText(report.bytesChecked).c_str(), seconds,
              report.findings.size(), report.findings.size() == 1 ? "" : "s");
  return report.Ok() ? 0 : 1;
}

int PushCommand(const fs::path& data, const fs::path& message, bool opened, bool newToken) {
  using zarnovel::platform::desktop::PushDelivery;
  if (newToken) {
    const auto rotated = zarnovel::platform::desktop::RotatePushToken(data);
    std::printf("new token %s (%s)\n", rotated.token.c_str(),
                rotated.delivery == PushDelivery::RunningHost ? "told to the running host"
                                                              : "used from the next start");
    return 0;
  }
  const auto delivery = zarnovel::platform::desktop::SendPush(data, message, opened);
  if (delivery == PushDelivery::RunningHost)
    std::printf("sent to the host running on %s\n", data.c_str());
  else
    std::printf("no host runs on %s: the message waits as the notification the next start opens\n",
                data.c_str());
  return 0;
}

int ServeCommand(ServeOptions options) {
  // Signals are taken by this thread alone; the server's threads never see them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const bool api = options.api;
  const bool hasSecret = options.secret.has_value();
  const bool hasDevToken = options.avatar.token.has_value();
  const std::string media = std::filesystem::absolute(options.avatar.media).string();
  const std::string tree = options.tree.string();
  DevServer server(std::move(options), [](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  });
  const int port = server.Start();
  std::printf(
      "serving %s at http://127.0.0.1:%d/paket%s\n", tree.c_str(), port,
      api ? (" and the API at http://127.0.0.1:" + std::to_string(port) + "/api").c_str() : "");
  if (api && !hasSecret) {
    std::printf("no support secret (--secret or %s): every answer code is refused\n",
                kSecretEnvironment);
  }
  if (api) {
    if (hasDevToken)
      std::printf("avatar uploads are stored in %s\n", media.c_str());
    else
      std::printf("no development token (--dev-token or %s): every avatar upload is refused\n",
                  kDevTokenEnvironment);
  }
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  server.Stop();
  std::printf("stopped\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"zarnovel-pack: sign, publish, verify and serve Zarnovel game packages."};
  cli.require_subcommand(1);
  unsigned jobs = 0;
  cli.add_option("--jobs", jobs, "worker threads for hashing and copying (default: one per core)");

  fs::path keygenOut;
  auto* keygen = cli.add_subcommand("keygen", "make a new Ed25519 signing key pair");
  keygen->add_option("--out", keygenOut, "folder for private.pem and public.b64")->required();

  fs::path publishKey;
  PublishOptions publish;
  std::string storeUrl;
  auto* pub = cli.add_subcommand("publish", "publish a package version into a tree");
  pub->add_option("--key", publishKey, "the private key file (PEM)")
      ->required()
      ->check(CLI::ExistingFile);
  pub->add_option("--build", publish.build, "the game build folder (code files, content/)")
      ->required()
      ->check(CLI::ExistingDirectory);
  pub->add_option("--version", publish.version, "the package version, p1-<text>")->required();
  pub->add_option("--out", publish.out, "the package tree")->required();
  pub->add_option("--platform", publish.platform, "android or ios")
      ->check(CLI::IsMember({"android", "ios"}));
  pub->add_option("--min-apk", publish.minApk, "lowest Android version code that may install it");
  pub->add_option("--store-url", storeUrl, "store page for apps that are too old");
  pub->add_flag("--no-code", publish.noCode, "content only: publish no code files");

  fs::path noticeKey;
  NoticeOptions notice;
  std::string noticeStore;
  auto* noticeCmd = cli.add_subcommand("notice", "publish the signed mandatory-update notice");
  noticeCmd->add_option("--key", noticeKey, "the private key file (PEM)")
      ->required()
      ->check(CLI::ExistingFile);
  noticeCmd->add_option("--min-kabuk", notice.minKabuk, "lowest shell build allowed to run")
      ->required();
  noticeCmd->add_option("--store-url", noticeStore, "store page to open");
  noticeCmd->add_option("--out", notice.out, "the package tree")->required();
  noticeCmd->add_option("--platform", notice.platform, "android or ios")
      ->check(CLI::IsMember({"android", "ios"}));

  std::string pubkey;
  fs::path verifyTree;
  auto* verify = cli.add_subcommand("verify", "check a tree as the shell would");
  verify->add_option("--pubkey", pubkey, "the public key, 44 characters of Base64")->required();
  verify->add_option("tree", verifyTree, "the package tree")->required();

  ServeOptions serve;
  std::string serveSecret;
  auto* serveCmd = cli.add_subcommand("serve", "serve a tree (and the API with --api) locally");
  serveCmd->add_option("tree", serve.tree, "the package tree")
      ->required()
      ->check(CLI::ExistingDirectory);
  serveCmd->add_option("--port", serve.port, "port on 127.0.0.1 (0: any free port)")->required();
  serveCmd->add_flag("--api", serve.api, "also answer the API endpoints the shell calls");
  serveCmd->add_option(
      "--secret", serveSecret,
      std::string("support secret for answer codes (or ") + kSecretEnvironment + ")");
  serveCmd->add_option("--validity", serve.validitySeconds,
                       "seconds an accepted code opens the recovery menu");
  std::string devToken;
  serve.avatar.media = ".data/medya";
  serveCmd->add_option(
      "--dev-token", devToken,
      std::string("the token avatar uploads must carry (or ") + kDevTokenEnvironment + ")");
  serveCmd->add_option("--dev-user", serve.avatar.user, "the user that token signs in");
  serveCmd->add_option("--media", serve.avatar.media,
                       "folder for uploaded photos (default .data/medya)");
  bool noModeration = false;
  serveCmd->add_flag("--no-moderation", noModeration,
                     "refuse uploads as if moderation were unavailable");

  std::string answerSecret, challenge, installId;
  auto* answer = cli.add_subcommand("answer", "print the answer code for a device's challenge");
  answer->add_option("--secret", answerSecret,
                     std::string("the support secret (or ") + kSecretEnvironment + ")");
  answer->add_option("--challenge", challenge, "the 4-digit code the device shows")->required();
  answer->add_option("--install-id", installId, "the install id the device shows")->required();

  fs::path pushData, pushJson;
  bool pushOpened = false;
  bool pushNewToken = false;
  auto* push = cli.add_subcommand("push", "send a test push message to the host of a data folder");
  push->add_option("--data", pushData, "the data folder the host runs with")->required();
  auto* pushJsonOption = push->add_option(
      "--json", pushJson, "the message file (data, notification, messageId, opened)");
  auto* pushOpenedFlag =
      push->add_flag("--opened", pushOpened, "as if the user tapped the message's notification");
  auto* pushTokenFlag =
      push->add_flag("--new-token", pushNewToken, "give the device a new registration token");
  pushTokenFlag->excludes(pushJsonOption)->excludes(pushOpenedFlag);
  push->require_option(1, 3);
  RoomTokenOptions roomToken;
  auto* token = cli.add_subcommand("token", "mint a room access token for development");
  token->add_option("--identity", roomToken.identity, "the participant's identity")->required();
  token->add_option("--room", roomToken.room, "the room name")->required();
  token->add_option("--api-key", roomToken.apiKey,
                    "the room service's API key (or ZARNOVEL_ROOM_API_KEY)");
  token->add_option(
      "--api-secret", roomToken.apiSecret,
      "the API secret (or ZARNOVEL_ROOM_API_SECRET; an option shows in the process list)");
  token->add_option("--ttl", roomToken.ttlSeconds, "seconds the token stays valid (default 6 h)");

  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return cli.exit(e) == 0 ? 0 : 2;
  }

  try {
    if (*keygen) return Keygen(keygenOut);
    if (*pub) {
      publish.jobs = jobs;
      if (!storeUrl.empty()) publish.storeUrl = storeUrl;
      return PublishCommand(publishKey, publish);
    }
    if (*noticeCmd) {
      if (!noticeStore.empty()) notice.storeUrl = noticeStore;
      return NoticeCommand(noticeKey, notice);
    }
    if (*verify) return VerifyCommand(pubkey, verifyTree, jobs);
    if (*push) {
      if (!pushNewToken && pushJson.empty()) {
        std::fprintf(stderr, "zarnovel-pack push: give --json MESSAGE or --new-token\n");
        return 2;
      }
      return PushCommand(pushData, pushJson, pushOpened, pushNewToken);
    }
    if (*serveCmd) {
      serve.secret = SupportSecret(serveSecret.empty() ? std::nullopt
                                                       : std::optional<std::string>(serveSecret));
      serve.avatar.token =
          FlagOrEnvironment(devToken.empty() ? std::nullopt : std::optional<std::string>(devToken),
                            kDevTokenEnvironment);
      serve.avatar.moderation = !noModeration;
      return ServeCommand(std::move(serve));
    }
    if (*token) {
      std::printf("%s\n", MintDeveloperRoomToken(roomToken).c_str());
      return 0;
    }
    if (*answer) {
      const auto secret = SupportSecret(
          answerSecret.empty() ? std::nullopt : std::optional<std::string>(answerSecret));
      if (!secret) {
        std::fprintf(stderr, "zarnovel-pack: give --secret or set %s\n", kSecretEnvironment);
        return 2;
      }
      std::printf("%s\n", AnswerCode(*secret, challenge, installId).c_str());
      return 0;
    }
  } catch (const PackError& e) {
    std::fprintf(stderr, "zarnovel-pack: %s\n", e.what());
    return 1;
  } catch (const zarnovel::platform::desktop::PushFileError& e) {
    std::fprintf(stderr, "zarnovel-pack push: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zarnovel-pack: unexpected failure: %s\n", e.what());
    return 1;
  }
  return 2;
}
