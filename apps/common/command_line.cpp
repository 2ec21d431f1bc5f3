/*
 * Turns the command-line conventions into functions the programs call: a version text, the exit
 * code of an ended parse, a check on numbers, coloured text, and quitting by signal. ExitOfParse
 * belongs in the handler of CLI11's ParseError. BlockQuitSignals has to run before other threads
 * start, because a thread inherits its creator's signal mask, and the set it returns is what
 * WaitForQuitSignal takes.
 */
#include "command_line.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/console.hpp"
#include "zarnovel/shell_info.hpp"

namespace zarnovel::cli {

std::string VersionText(std::string_view program) {
  return std::string(program) + ", shell build " + std::to_string(ShellInfo::Build) +
         ", contract version " + std::to_string(ShellInfo::ContractVersion);
}

void AddVersionFlag(CLI::App& app, std::string_view program) {
  app.set_version_flag("--version", VersionText(program));
}

int ExitOfParse(CLI::App& app, const CLI::ParseError& error) {
  // A word where a command was expected: name it and the commands there are.
  if (error.get_exit_code() != 0 && app.get_subcommands().empty() &&
      !app.get_subcommands({}).empty()) {
    const auto extras = app.remaining();
    // A leftover that starts with a dash is an option and no mistyped command, so it is left to
    // app.exit below.
    if (!extras.empty() && !extras.front().starts_with("-")) {
      std::string names;
      for (const auto* sub : app.get_subcommands({}))
        names += (names.empty() ? "" : ", ") + sub->get_name();
      std::fprintf(stderr, "%s: unknown command '%s' (the commands: %s; --help says more)\n",
                   app.get_name().c_str(), extras.front().c_str(), names.c_str());
      return kUsage;
    }
  }
  const int code = app.exit(error);
  // CLI11's own non-zero codes differ by kind of error; all of them become 2 here.
  return error.get_exit_code() == 0 ? code : kUsage;
}

CLI::Validator AtLeastOne() {
  return CLI::Validator(
      [](std::string& value) {
        char* end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        // To CLI11 an empty result means accepted. strtod leaves `end` at the first character it
        // did not take: "5x" stops at the x and passes on to the conversion, while "0.5" is read
        // whole and refused.
        if (value.empty() || end == value.c_str() || *end != '\0') return std::string();
        return number < 1 ? "must be at least 1, not " + value : std::string();
      },
      "N >= 1");
}

std::string Coloured(int fd, std::string_view sgr, std::string_view text) {
  if (!platform::ColourWanted(fd)) return std::string(text);
  return "\033[" + std::string(sgr) + "m" + std::string(text) + "\033[0m";
}

sigset_t BlockQuitSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

void WaitForQuitSignal(const sigset_t& signals) {
  int received = 0;
  sigwait(&signals, &received);
}

}  // namespace zarnovel::cli
