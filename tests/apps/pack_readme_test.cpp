// The READMEs' zarnovel-pack commands, as a reader would follow them: the
// ```sh blocks are run line by line as they stand (a `serve` for a moment, on
// a free port), and every other command they show (synopsis lines, commands in
// the text) names a command and options the tool has. The synopsis of
// apps/pack/README.md names every command and option the tool has, so the two
// cannot drift apart.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "kit/child_process.hpp"
#include "kit/temp_dir.hpp"
#include "pack_fixture.hpp"
#include "platform/file_util.hpp"

namespace {
namespace fs = std::filesystem;
using zarnovel::testkit::TempDir;

const fs::path kSource(ZARNOVEL_SOURCE_DIR);
const std::string kTool = "zarnovel-pack";

struct Block {
  std::string info;  // what follows the opening ```
  std::vector<std::string> lines;
};

struct Readme {
  std::string name;
  std::vector<Block> blocks;
  std::vector<std::string> inlineCode;  // `...` spans outside the blocks
};

Readme Read(const std::string& name) {
  Readme readme{name, {}, {}};
  std::istringstream in(zarnovel::platform::ReadFile(kSource / name).value_or(""));
  std::optional<Block> block;
  std::string prose;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("```")) {
      if (block) {
        readme.blocks.push_back(std::move(*block));
        block.reset();
      } else {
        block = Block{line.substr(3), {}};
      }
      continue;
    }
    if (block)
      block->lines.push_back(line);
    else
      prose += line + " ";
  }
  const std::regex code("`([^`]+)`");
  for (std::sregex_iterator m(prose.begin(), prose.end(), code), end; m != end; ++m)
    readme.inlineCode.push_back((*m)[1].str());
  return readme;
}

using zarnovel::pack::testing::RunShell;
using zarnovel::pack::testing::ShellQuote;

// The tool's help: its commands, and the options of each ("" for the tool's own).
std::map<std::string, std::set<std::string>> HelpOptions() {
  std::map<std::string, std::set<std::string>> options;
  const std::string bin = ShellQuote(std::string(ZARNOVEL_BIN_DIR) + "/" + kTool);
  const std::string top = RunShell(bin + " --help").output;
  // The options a help lists, each at the start of its line ("  -h,--help ...").
  const std::regex listedOption(R"(\n +(?:-[a-z],)?(--[a-z][a-z-]*))");
  auto collect = [&](const std::string& help, std::set<std::string>& into) {
    for (std::sregex_iterator m(help.begin(), help.end(), listedOption), end; m != end; ++m)
      into.insert((*m)[1].str());
  };
  collect(top, options[""]);
  const std::regex command(R"(\n  ([a-z]+) +\S)");
  const auto start = top.find("Subcommands:");
  const std::string listed = start == std::string::npos ? "" : top.substr(start);
  for (std::sregex_iterator m(listed.begin(), listed.end(), command), end; m != end; ++m) {
    const std::string name = (*m)[1].str();
    collect(RunShell(bin + " " + name + " --help").output, options[name]);
  }
  return options;
}

// "... zarnovel-pack [--jobs N] publish --key FILE ..." -> "publish" (or "" for none).
std::string CommandOf(const std::string& text) {
  std::istringstream words(text.substr(text.find(kTool) + kTool.size()));
  bool value = false;
  for (std::string w; words >> w;) {
    if (w == "--jobs" || w == "[--jobs") {
      value = true;
      continue;
    }
    if (value) {
      value = false;
      continue;
    }
    if (std::regex_match(w, std::regex("[a-z]+"))) return w;
    if (!w.starts_with("-") && !w.starts_with("[")) return "";
  }
  return "";
}

// Every line of the readmes' blocks and text that shows a zarnovel-pack command;
// in a block, indented lines after one continue it.
std::vector<std::pair<std::string, std::string>> Shown(const std::vector<Readme>& readmes,
                                                       bool runnable) {
  std::vector<std::pair<std::string, std::string>> shown;  // readme, command text
  for (const auto& readme : readmes) {
    for (const auto& block : readme.blocks) {
      if ((block.info == "sh") != runnable) continue;
      for (const auto& line : block.lines) {
        if (line.find(kTool + " ") != std::string::npos)
          shown.emplace_back(readme.name, line);
        else if (!runnable && line.starts_with(" ") && !shown.empty() &&
                 shown.back().first == readme.name)
          shown.back().second += " " + line;
      }
    }
    if (runnable) continue;
    for (const auto& code : readme.inlineCode)
      if (code.find(kTool + " ") != std::string::npos) shown.emplace_back(readme.name, code);
  }
  return shown;
}

const std::vector<Readme>& Readmes() {
  static const std::vector<Readme> readmes = {Read("README.md"), Read("apps/pack/README.md")};
  return readmes;
}

TEST(PackReadme, EveryCommandShownNamesWhatTheToolHas) {
  const auto help = HelpOptions();
  ASSERT_GE(help.size(), 9u);  // the tool's own options and its eight commands
  const std::regex option(R"(--[a-z][a-z-]*)");
  const auto shown = Shown(Readmes(), false);
  std::map<std::string, std::set<std::string>> synopsis;  // of apps/pack/README.md
  for (const auto& [readme, text] : shown) {
    SCOPED_TRACE(readme + ": " + text);
    const std::string command = CommandOf(text);
    if (!command.empty()) {
      EXPECT_TRUE(help.contains(command)) << "no command " << command;
    }
    const auto& known = help.contains(command) ? help.at(command) : help.at("");
    for (std::sregex_iterator m(text.begin(), text.end(), option), end; m != end; ++m) {
      const std::string o = (*m)[0].str();
      EXPECT_TRUE(known.contains(o) || help.at("").contains(o)) << o;
      if (readme == "apps/pack/README.md") synopsis[command].insert(o);
    }
    if (readme == "apps/pack/README.md") synopsis[command];
  }
  // The other way round: the pack README shows every command with every option.
  for (const auto& [command, options] : help) {
    SCOPED_TRACE("zarnovel-pack " + command);
    ASSERT_TRUE(synopsis.contains(command)) << "the README shows no such command";
    for (const auto& o : options) {
      if (o == "--help") continue;
      EXPECT_TRUE(synopsis.at(command).contains(o)) << o << " is not in the README";
    }
  }
}

TEST(PackReadme, TheTryItBlockRunsAsItStands) {
  // The block's commands run from the repository's root: here a scratch folder
  // that holds the build's output as build/.
  TempDir root{"zv-readme-run"};
  fs::create_directory_symlink(fs::path(ZARNOVEL_BIN_DIR).parent_path(), root / "build");
  const auto lines = Shown(Readmes(), true);
  ASSERT_GE(lines.size(), 5u);
  std::vector<std::string> block;
  for (const auto& readme : Readmes())
    for (const auto& b : readme.blocks)
      if (b.info == "sh") block.insert(block.end(), b.lines.begin(), b.lines.end());
  const std::string cd = "cd " + ShellQuote(root.path().string()) + " && ";
  for (std::string line : block) {
    SCOPED_TRACE(line);
    if (line.empty() || line.starts_with("#")) continue;
    if (line.find(kTool + " serve") != std::string::npos) {
      // It serves until stopped: on a free port, stopped once it says it serves.
      line = std::regex_replace(line, std::regex(R"(--port \d+)"), "--port 0");
      zarnovel::testkit::ChildProcess serve({"/bin/bash", "-c", cd + "exec " + line},
                                            root / "serve.txt");
      ASSERT_TRUE(zarnovel::testkit::WaitUntil(
          [&] { return serve.Output().find("serving ") != std::string::npos || !serve.Running(); },
          std::chrono::seconds(30)))
          << serve.Output();
      ASSERT_TRUE(serve.Running()) << serve.Output();
      serve.Signal(SIGINT);
      const auto status = serve.Wait(std::chrono::seconds(30));
      ASSERT_TRUE(status);
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << serve.Output();
      continue;
    }
    const auto ran = RunShell(cd + line);
    EXPECT_EQ(ran.code, 0) << ran.output;
  }
  EXPECT_TRUE(fs::exists(root / ".data/pack-example/tree/Android/p1/manifest.json"));
}

}  // namespace
