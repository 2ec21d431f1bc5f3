#pragma once
// The conventions every program of this project keeps on its command line:
//   exit code 0 done, 1 the work failed, 2 a usage error;
//   --version prints "<program>, shell build N, contract version M";
//   --help and --version are answers (exit 0), every other parse failure a
//   usage error that names what was wrong, an unknown command by its name;
//   colour only on a terminal, and never when NO_COLOR is set.

#include <signal.h>

#include <CLI/CLI.hpp>
#include <string>
#include <string_view>

namespace zarnovel::cli {

inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;
inline constexpr int kUsage = 2;

// "zarnovel-pack, shell build 1, contract version 4".
std::string VersionText(std::string_view program);

// Adds --version to `app`.
void AddVersionFlag(CLI::App& app, std::string_view program);

// Prints what ended the parse and gives the exit code: 0 for --help and
// --version, 2 for anything else.
int ExitOfParse(CLI::App& app, const CLI::ParseError& error);

// A count or a duration where 0 means nothing at all: below 1 it is a usage
// error that says "must be at least 1" (and not CLI11's range of doubles).
// A value that is no number is left to the option's own conversion.
CLI::Validator AtLeastOne();

// `text` in the colour of the SGR code `sgr` ("31" red, "33" yellow) when
// `fd` is a terminal and NO_COLOR does not say otherwise; else `text` as it is.
std::string Coloured(int fd, std::string_view sgr, std::string_view text);

// SIGINT, SIGTERM and SIGHUP blocked on the calling thread (and the threads it
// starts afterwards), so that only a sigwait on that set takes them: a server
// started after this call never sees them. Returns the set.
sigset_t BlockQuitSignals();
// Waits for one of BlockQuitSignals()'s signals.
void WaitForQuitSignal(const sigset_t& signals);

}  // namespace zarnovel::cli
