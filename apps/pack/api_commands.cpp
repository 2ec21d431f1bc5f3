/*
 * Adds the `api` and `health` subcommands to a command line and runs whichever was chosen. The
 * constructor binds the options to one shared Options, so both commands fill the same database
 * fields, and the object has to live through the parse. Run comes after the parse: it prints the
 * health report, or starts the server and blocks until a quit signal. It returns nothing when
 * neither command was chosen, which leaves the caller free to try its own.
 */
#include "api_commands.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdio>

#include "api/api_server.hpp"
#include "api/health_report.hpp"
#include "api/postgres_store.hpp"
#include "api/sqlite_store.hpp"
#include "command_line.hpp"
#include "pack/answer_code.hpp"

namespace zarnovel::api {
namespace {

// Where the operator token comes from when no --operator-token is given.
constexpr const char* kOperatorTokenEnvironment = "ZARNOVEL_OPERATOR_TOKEN";

std::optional<std::string> Given(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

constexpr const char* kPostgresHelp =
    "a PostgreSQL connection string instead of the SQLite file, e.g. \"host=db dbname=zarnovel "
    "user=api\" (its password from PGPASSWORD or ~/.pgpass, not the command line)";

}  // namespace

// CLI11 keeps references to these fields and writes them during the parse. They live on the heap
// behind options_, so their addresses stay the same.
struct ApiCommands::Options {
  ApiOptions api;
  std::string db = "zarnovel-api.sqlite";
  std::string postgres;
  std::string secret, operatorToken;
  bool json = false;
};

ApiCommands::ApiCommands(CLI::App& app) : options_(std::make_unique<Options>()) {
  Options& o = *options_;
  serve_ = app.add_subcommand("api", "run the API server the shell reports to, over a database");
  serve_->add_option("--db", o.db, "the SQLite file (created when missing)");
  serve_->add_option("--postgres", o.postgres, kPostgresHelp);
  serve_->add_option("--host", o.api.host, "address to listen on");
  serve_->add_option("--port", o.api.port, "port (0: any free port)")->check(CLI::Range(0, 65535));
  serve_->add_option("--base", o.api.base, "path of the API base address the shell is built with");
  serve_->add_option(
      "--secret", o.secret,
      std::string("support secret for answer codes (or ") + pack::kSecretEnvironment + ")");
  serve_->add_option("--operator-token", o.operatorToken,
                     std::string("token of the release-health page (or ") +
                         kOperatorTokenEnvironment + "; an option shows in the process list)");
  serve_
      ->add_option("--validity", o.api.validitySeconds,
                   "seconds an accepted answer code opens the recovery menu")
      ->check(CLI::PositiveNumber);
  health_ = app.add_subcommand("health", "print the per-version release health");
  health_->add_option("--db", o.db, "the SQLite file");
  health_->add_option("--postgres", o.postgres, kPostgresHelp);
  health_->add_flag("--json", o.json, "one JSON document, for scripts");
}

// Defined here because the unique_ptr can only delete Options where the type is complete.
ApiCommands::~ApiCommands() = default;

// A PostgreSQL string wins over --db, which always has a value through its default.
std::unique_ptr<Store> ApiCommands::Open(const Options& o) {
  if (!o.postgres.empty()) return std::make_unique<PostgresStore>(o.postgres);
  return std::make_unique<SqliteStore>(o.db);
}

std::optional<int> ApiCommands::Run() {
  Options& o = *options_;
  if (*health_) {
    // Checked first because Open is also how `api` creates a missing file: a mistyped path should
    // end in an error, not in a report on an empty database. A PostgreSQL store has no file to
    // look for.
    if (o.postgres.empty() && !std::filesystem::exists(o.db)) {
      std::fprintf(stderr, "zarnovel-pack health: no database at %s\n", o.db.c_str());
      return cli::kFailure;
    }
    // The store is a temporary that goes at the end of this statement; the report is printed after
    // that.
    const HealthReport report = Open(o)->Report(48);
    const std::string out = o.json ? ReportJson(report).dump(2) + "\n" : ReportText(report);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return cli::kSuccess;
  }
  if (!*serve_) return std::nullopt;
  o.api.secret = pack::SupportSecret(Given(o.secret));
  o.api.operatorToken = pack::FlagOrEnvironment(Given(o.operatorToken), kOperatorTokenEnvironment);
  // Signals are taken by this thread alone; the server's threads never see them.
  const sigset_t signals = cli::BlockQuitSignals();
  // Declared before the server that refers to it, so it is destroyed after it.
  const auto store = Open(o);
  const bool hasSecret = o.api.secret.has_value(), hasToken = o.api.operatorToken.has_value();
  const std::string base = o.api.base;
  ApiServer server(o.api, *store, [](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  });
  // Start returns the port to print, because o.api.port may be 0 for any free one.
  const int port = server.Start();
  std::printf("API at http://%s:%d%s, stored in %s; release health at http://%s:%d/saglik\n",
              o.api.host.c_str(), port, base.c_str(),
              o.postgres.empty() ? o.db.c_str() : "PostgreSQL", o.api.host.c_str(), port);
  if (!hasSecret)
    std::printf("no support secret (--secret or %s): every answer code is refused\n",
                pack::kSecretEnvironment);
  if (!hasToken)
    std::printf("no operator token (--operator-token or %s): the page shows nothing\n",
                kOperatorTokenEnvironment);
  std::fflush(stdout);
  cli::WaitForQuitSignal(signals);
  server.Stop();
  std::printf("stopped\n");
  return cli::kSuccess;
}

}  // namespace zarnovel::api
