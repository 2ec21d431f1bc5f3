// Loads the contract_check game module the way the shell loads a game: by its
// exported type table, then creates "Zarnovel.GameApp" and starts and stops it
// against the real services.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "kit/temp_dir.hpp"
#include "kit/test_platform.hpp"
#include "platform/engine.hpp"
#include "shell/shell.hpp"
#include "zarnovel/module.hpp"

namespace {

// A type of this test program itself: the program's own table must list it, and
// only it, whatever modules are loaded beside it.
class LocalType {};

}  // namespace

// Gives the test program a type table of its own, which the last test looks up through the handle
// of the main program.
ZARNOVEL_MODULE("Zarnovel.ContractTest");
ZARNOVEL_EXPORT_TYPE("Zarnovel.ContractTest.Local", LocalType);

namespace zarnovel {
namespace {

const std::filesystem::path kModule =
    std::filesystem::path(ZARNOVEL_GAME_DIR) / "contract_check.so";

// unique_ptr calls its deleter only for a non-null handle, so a failed dlopen never reaches
// dlclose.
struct Closer {
  void operator()(void* handle) const { dlclose(handle); }
};
using ModuleHandle = std::unique_ptr<void, Closer>;

// RTLD_NOW makes a symbol the host does not provide fail here and not at a later call. RTLD_LOCAL
// keeps the module's symbols out of global lookup. ADD_FAILURE does not end the test and the
// result may be null, so callers must assert on it.
ModuleHandle Load(const std::filesystem::path& file) {
  ModuleHandle h(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!h) ADD_FAILURE() << "dlopen " << file << ": " << dlerror();
  return h;
}

// Looks the entry function up through the given handle and calls it. Returns null when the symbol
// is not exported.
const zarnovel_module_info* TableOf(void* handle) {
  auto entry =
      reinterpret_cast<zarnovel_module_types_fn>(dlsym(handle, ZARNOVEL_MODULE_ENTRY_NAME));
  return entry ? entry() : nullptr;
}

// Reads the table without a null check, so callers assert on the pointer first. Keeps table order,
// which the comparisons rely on.
std::vector<std::string> TypeNames(const zarnovel_module_info* info) {
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < info->type_count; ++i) names.emplace_back(info->types[i].full_name);
  return names;
}

// Loads the module for each test and closes it afterwards. Members are destroyed in reverse order,
// so the module is closed before the platform goes away. Instances local to a test body end
// earlier still, while the module's code is mapped. A failed assertion in SetUp skips the test
// body.
class ContractModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module = Load(kModule);
    ASSERT_TRUE(module);
    table = TableOf(module.get());
    ASSERT_NE(table, nullptr);
    live = reinterpret_cast<int (*)()>(dlsym(module.get(), "zarnovel_contract_check_live"));
    ASSERT_NE(live, nullptr);
  }

  testkit::TestPlatform platform;
  ModuleHandle module;
  const zarnovel_module_info* table = nullptr;
  // Reports how many of the module's objects exist: the tests expect 1 after one is created and 0
  // once it is destroyed.
  int (*live)() = nullptr;
};

TEST_F(ContractModuleTest, TableNamesTheModuleAndFindsTypesByExactFullName) {
  EXPECT_EQ(table->abi_version, ZARNOVEL_MODULE_ABI_VERSION);
  EXPECT_STREQ(table->module_name, "Zarnovel.ContractCheck");
  EXPECT_EQ(TypeNames(table),
            (std::vector<std::string>{"Zarnovel.GameApp", "Zarnovel.ContractCheck.Helper"}));
  EXPECT_NE(FindModuleType(table, "Zarnovel.GameApp"), nullptr);
  for (const char* missing : {"zarnovel.gameapp", "Zarnovel.GameApp ", "GameApp", ""})
    EXPECT_EQ(FindModuleType(table, missing), nullptr) << "'" << missing << "'";

  // The copy still points at the same types, so only the version can make the lookup return null.
  zarnovel_module_info otherAbi = *table;
  otherAbi.abi_version = ZARNOVEL_MODULE_ABI_VERSION + 1;
  EXPECT_EQ(FindModuleType(&otherAbi, "Zarnovel.GameApp"), nullptr);
  EXPECT_EQ(FindModuleType(nullptr, "Zarnovel.GameApp"), nullptr);
}

// The header promises the complete list of what a module takes from the host;
// a new out-of-line function in the contract must be added there. The sample
// game is what makers copy, so it counts as well as the contract's own check.
TEST(ContractModuleSymbols, EverySymbolTheModuleTakesFromTheHostIsListedInTheHeader) {
  std::ifstream header(std::filesystem::path(ZARNOVEL_SOURCE_DIR) / "include/zarnovel/module.hpp");
  ASSERT_TRUE(header) << "include/zarnovel/module.hpp";
  const std::string text((std::istreambuf_iterator<char>(header)), {});
  const auto from = text.find("What a module takes from the host");
  const auto to = text.find("Everything else a module reaches", from);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  const std::string listed = text.substr(from, to - from);

  for (const auto& module :
       {kModule, std::filesystem::path(ZARNOVEL_GAME_DIR) / "hot/sample/Zarnovel.Game.dll.bytes"}) {
    SCOPED_TRACE(module.string());
    const std::string command = "nm -D -C --undefined-only '" + module.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe) << command;
    std::vector<std::string> taken;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get())) {
      std::string symbol(line);
      const auto at = symbol.find("zarnovel::");
      if (at == std::string::npos) continue;
      symbol = symbol.substr(at);
      // Up to its arguments or its ABI tag ("Resolve[abi:cxx11](...)").
      symbol = symbol.substr(0, symbol.find_first_of("(["));
      taken.push_back(symbol);
      // The listing names each function by its last component.
      const std::string name = symbol.substr(symbol.rfind("::") + 2);
      const std::regex word("(^|[^A-Za-z0-9_~])" + name + "([^A-Za-z0-9_]|$)");
      EXPECT_TRUE(std::regex_search(listed, word)) << symbol << " is not listed in module.hpp";
    }
    EXPECT_FALSE(taken.empty()) << "nm found no contract symbols in " << module;
  }
}

TEST_F(ContractModuleTest, GameAppStartsAgainstTheServicesAndStops) {
  const auto* type = FindModuleType(table, "Zarnovel.GameApp");
  ASSERT_NE(type, nullptr);
  ModuleInstance instance(*type);
  EXPECT_EQ(live(), 1);
  // Borrowed from the instance, so it must not be used after Reset below.
  IGameApp* app = instance.AsGameApp();
  ASSERT_NE(app, nullptr);

  auto& console = platform.console();
  app->Start(Shell::Services());
  EXPECT_TRUE(console.Contains(
      "[ShellCrash] contract_check start contract=4 v4=yes platform=android package=none "
      "api=https://api.zarnovel.example/api store=yes remote=no"));
  EXPECT_TRUE(console.Contains("[ShellCrash] contract_check channels=boot,package,crash,"));
  EXPECT_TRUE(console.Contains("[ShellCrash] contract_check routine started"));

  // The refused call's continuation runs on the main thread at the next drain.
  EXPECT_FALSE(console.Contains("call refused"));
  platform.RunFrames(2);
  EXPECT_TRUE(console.Contains("[ShellCrash] contract_check call refused name=shell.none"));

  // No frame is run before the check, so the handler must have been called by the time NotifyPause
  // returns.
  platform.engine().NotifyPause(true);
  EXPECT_TRUE(console.Contains("[ShellCrash] contract_check pause=1"));

  // Both lines below must be there when Stop returns, again without another frame.
  app->Stop();
  EXPECT_TRUE(console.Contains("[ShellCrash] contract_check routine resumed"));
  EXPECT_TRUE(console.Contains("[ShellCrash] contract_check stop"));
  // Sent after Stop on purpose: a handler left behind would still log this, and could later be
  // called when its object or module is gone.
  platform.engine().NotifyPause(false);
  EXPECT_FALSE(console.Contains("pause=0")) << "Stop removed the handler";

  // Destroys the object while the fixture still holds the module open, which the call to live
  // needs.
  instance.Reset();
  EXPECT_EQ(live(), 0);
}

TEST_F(ContractModuleTest, TypeThatIsNoGameAppIsCreatedButNotStartable) {
  const auto* type = FindModuleType(table, "Zarnovel.ContractCheck.Helper");
  ASSERT_NE(type, nullptr);
  {
    ModuleInstance helper(*type);
    ASSERT_TRUE(helper);
    EXPECT_EQ(helper.AsGameApp(), nullptr);
    EXPECT_STREQ(helper.TypeName(), "Zarnovel.ContractCheck.Helper");
    // The source becomes empty while the count stays 1: the object changes owner and is not
    // copied. Leaving the scope must then destroy it just once, bringing the count to 0.
    ModuleInstance moved = std::move(helper);
    EXPECT_FALSE(helper);
    EXPECT_EQ(live(), 1);
  }
  EXPECT_EQ(live(), 0);
}

TEST_F(ContractModuleTest, TablesOfTwoModulesAndOfTheProgramStaySeparate) {
  // A second copy of the module under another file is a second module in the process.
  testkit::TempDir dir("zv-module");
  const auto copy = dir.path() / "contract_check_copy.so";
  // dlopen recognises a library by its file, so opening the same one again would return the handle
  // already loaded. Only a real copy brings its own code and data.
  std::filesystem::copy_file(kModule, copy);
  auto second = Load(copy);
  ASSERT_TRUE(second);
  const auto* secondTable = TableOf(second.get());
  ASSERT_NE(secondTable, nullptr);
  // Equal names at different addresses, and different create functions, show that each table leads
  // to its own module's code.
  EXPECT_NE(secondTable, table);
  EXPECT_EQ(TypeNames(secondTable), TypeNames(table));
  EXPECT_NE(FindModuleType(secondTable, "Zarnovel.GameApp")->create,
            FindModuleType(table, "Zarnovel.GameApp")->create);

  // The program's own table: found in the main program, listing only its own type.
  ModuleHandle self(dlopen(nullptr, RTLD_NOW));
  ASSERT_TRUE(self);
  const auto* own = TableOf(self.get());
  ASSERT_NE(own, nullptr);
  EXPECT_STREQ(own->module_name, "Zarnovel.ContractTest");
  EXPECT_EQ(TypeNames(own), std::vector<std::string>{"Zarnovel.ContractTest.Local"});
  const auto* local = FindModuleType(own, "Zarnovel.ContractTest.Local");
  ASSERT_NE(local, nullptr);
  // LocalType has no base class, so it cannot be a game app. The temporary instance ends with this
  // statement.
  EXPECT_EQ(ModuleInstance(*local).AsGameApp(), nullptr);
}

}  // namespace
}  // namespace zarnovel
