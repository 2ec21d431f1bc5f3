#pragma once
// `zarnovel-pack api` (the API server over a database) and `zarnovel-pack
// health` (its per-version summary in the terminal).

#include <CLI/CLI.hpp>
#include <memory>
#include <optional>

namespace zarnovel::api {

class Store;

class ApiCommands {
 public:
  explicit ApiCommands(CLI::App& app);
  ~ApiCommands();
  // After the parse: the exit code of the command that was chosen, if it is one of these.
  std::optional<int> Run();

 private:
  struct Options;
  static std::unique_ptr<Store> Open(const Options& options);
  std::unique_ptr<Options> options_;
  CLI::App* serve_ = nullptr;
  CLI::App* health_ = nullptr;
};

}  // namespace zarnovel::api
