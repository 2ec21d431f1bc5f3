// The hot-update code loader against the real modules of game/: loading from
// bytes, supplementary modules and their statuses, a module linked into this very
// program, and what a refusal says.

#include "platform/code_loader.hpp"

#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/test_platform.hpp"
#include "platform/desktop/code_loader_elf.hpp"
#include "platform/file_util.hpp"
#include "shell/shell.hpp"
#include "zarnovel/module.hpp"

namespace {

// The game linked into this program, as a host that builds it in would have it.
class LinkedGameApp final : public zarnovel::IGameApp {
 public:
  // Empty bodies are enough: the tests look this type up and create it, but never start it.
  void Start(zarnovel::IShellServices&) override {}
  void Stop() override {}
};

}  // namespace

// Makes the test program itself a module with the same name as the game builds loaded from bytes.
// Several tests below rely on that clash: a lookup by name finds this one, so a loaded build has
// to be told apart by its pointer or its types.
ZARNOVEL_MODULE("Zarnovel.Game");
ZARNOVEL_EXPORT_TYPE("Zarnovel.GameApp", LinkedGameApp);

namespace zarnovel::platform {
namespace {

// ZARNOVEL_GAME_DIR has to come from the build. Below it each variant folder holds the game's
// bytes, and its aot folder the supplementary modules.
const std::filesystem::path kHot = std::filesystem::path(ZARNOVEL_GAME_DIR) / "hot";

std::string Bytes(const std::filesystem::path& file) {
  auto data = ReadFile(file);
  // Records the failure and goes on with empty bytes, because a fatal assertion cannot be used in
  // a function that returns a value.
  if (!data) ADD_FAILURE() << "missing " << file;
  return data.value_or("");
}

std::string Game(const char* variant) {
  return Bytes(kHot / variant / "Zarnovel.Game.dll.bytes");
}
std::string Aot(const char* variant, const char* name) {
  return Bytes(kHot / variant / "aot" / (std::string(name) + ".dll.bytes"));
}

// Needed before the sample game is loaded, since the game takes its rules from this module. The
// tests can share one process in which it is already present, so the check is for an accepted
// status and not for a fresh load. A failed assertion leaves only this helper, not the calling
// test.
void LoadRules() {
  const auto r = CodeLoader::LoadMetadata(Aot("sample", "Zarnovel.Rules"));
  ASSERT_TRUE(r.Accepted()) << MetadataStatusName(r.status) << " " << r.message;
}

class CodeLoaderTest : public ::testing::Test {
 protected:
  testkit::TestPlatform platform;
};

TEST_F(CodeLoaderTest, ModuleLinkedIntoTheProgramIsListedFirstWithItsTypes) {
  const auto modules = CodeLoader::LoadedModules();
  ASSERT_FALSE(modules.empty());
  EXPECT_EQ(modules.front()->Name(), "Zarnovel.Game");
  EXPECT_FALSE(modules.front()->LoadedFromBytes());
  EXPECT_EQ(modules.front()->TypeNames(), std::vector<std::string>{"Zarnovel.GameApp"});

  const auto found = CodeLoader::FindLoaded("Zarnovel.Game");
  ASSERT_NE(found, nullptr);
  const auto* type = found->FindType("Zarnovel.GameApp");
  ASSERT_NE(type, nullptr);
  // Creates an object of the type found in the table; the view as a game app is non-null only when
  // the type is one.
  ModuleInstance instance(*type);
  EXPECT_NE(instance.AsGameApp(), nullptr);
  // An unknown name gives null and does not throw.
  EXPECT_EQ(CodeLoader::FindLoaded("Zarnovel.Nowhere"), nullptr);
}

TEST_F(CodeLoaderTest, GameLoadedFromBytesRunsAgainstTheEngineAndItsSupplementaryModule) {
  LoadRules();
  const std::string bytes = Game("sample");
  const auto module = CodeLoader::LoadModule(bytes);
  EXPECT_EQ(module->Name(), "Zarnovel.Game");
  EXPECT_EQ(module->Size(), bytes.size());
  EXPECT_TRUE(module->LoadedFromBytes());

  bool listed = false;
  // Compares pointers, not names, because the module linked into this program is also called
  // Zarnovel.Game and would match by name.
  for (const auto& m : CodeLoader::LoadedModules()) listed = listed || m == module;
  EXPECT_TRUE(listed);

  const auto* type = module->FindType("Zarnovel.GameApp");
  ASSERT_NE(type, nullptr);
  ModuleInstance instance(*type);
  ASSERT_NE(instance.AsGameApp(), nullptr);
  instance.AsGameApp()->Start(Shell::Services());
  // The rules came from the supplementary module, the scene load and the line from the engine.
  EXPECT_TRUE(platform.console().Contains("[Zarnovel.Game] başladı: paket (yok), 106 taş, el 14"));
  // Shows that the loaded code worked on this test's own engine and not on a copy it brought
  // along.
  EXPECT_EQ(platform.engine().world.activeSceneName(), "Lobi");
  instance.AsGameApp()->Stop();
  EXPECT_TRUE(platform.console().Contains("[Zarnovel.Game] durdu"));
}

// Both builds carry the same module name but different type tables. If the second load were
// resolved to the first, or to the module linked into the program, its list would show the wrong
// types. It also shows that a build without the entry type still loads; only the lookup of that
// type comes back null.
TEST_F(CodeLoaderTest, TwoBuildsOfOneModuleKeepTheirOwnTypes) {
  LoadRules();
  const auto noEntry = CodeLoader::LoadModule(Game("broken_noentry"));
  const auto sample = CodeLoader::LoadModule(Game("sample"));
  EXPECT_EQ(noEntry->Name(), "Zarnovel.Game");
  EXPECT_EQ(noEntry->TypeNames(), std::vector<std::string>{"Zarnovel.Lobby"});
  EXPECT_EQ(noEntry->FindType("Zarnovel.GameApp"), nullptr);
  EXPECT_EQ(sample->TypeNames(), std::vector<std::string>{"Zarnovel.GameApp"});
}

TEST_F(CodeLoaderTest, ResetForgetsModulesLoadedFromBytes) {
  LoadRules();
  const auto module = CodeLoader::LoadModule(Game("sample"));
  ResetAllStatics();
  // Looks at each entry instead of expecting an empty list, since the module linked into the
  // program may stay listed.
  for (const auto& m : CodeLoader::LoadedModules()) EXPECT_FALSE(m->LoadedFromBytes());
  // The module itself stays loaded and usable.
  EXPECT_NE(module->FindType("Zarnovel.GameApp"), nullptr);
}

TEST_F(CodeLoaderTest, RefusedModulesSayWhy) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  // Cut to 100 bytes, this still holds the complete 64-byte header of a 64-bit module, so it gets
  // further than plain text does. That row compares only the common start of the message.
  const std::string sample = Game("sample");
  // The last row hands over a supplementary module that the metadata call accepts: being a valid
  // shared object is not enough here, the module table must be there too.
  const std::vector<Case> cases{
      {"text", "not a module at all", "not a loadable module: no ELF header"},
      {"cut", sample.substr(0, 100), "not a loadable module: "},
      {"needs a module nobody loaded", Game("broken_needs"),
       "Zarnovel.Missing: cannot open shared object file"},
      {"shared object without a table", Aot("sample", "Zarnovel.Rules"),
       "no module table (zarnovel_module_types, ABI version 1) in Zarnovel.Rules"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      CodeLoader::LoadModule(c.bytes);
      ADD_FAILURE() << "loaded";
    } catch (const CodeLoadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // A path to an open descriptor tells a reader nothing, so the message has to name the module
      // instead.
      EXPECT_EQ(std::string(e.what()).find("/proc/self/fd"), std::string::npos) << e.what();
    }
  }
}

TEST_F(CodeLoaderTest, SupplementaryModuleStatuses) {
  struct Case {
    const char* what;
    std::string bytes;
    MetadataStatus status;
    const char* name;
    const char* message;  // part of the message; "" for an accepted module
  };
  // The same bytes twice: the second time they are in the process for sure.
  const auto first = CodeLoader::LoadMetadata(Aot("sample", "Zarnovel.Rules"));
  // Asks only for acceptance, because an earlier test in the same process may already have loaded
  // the module.
  ASSERT_TRUE(first.Accepted()) << first.message;
  EXPECT_EQ(first.soname, "Zarnovel.Rules");

  // The second row passes a game build whose own name equals that of the module linked into this
  // program, so it counts as present.
  const std::vector<Case> cases{
      {"loaded before", Aot("sample", "Zarnovel.Rules"), MetadataStatus::AlreadyLoaded,
       "ALREADY_LOADED", ""},
      {"the game linked into the program", Game("sample"), MetadataStatus::AlreadyLoaded,
       "ALREADY_LOADED", ""},
      {"not an image", std::string(64, 'x'), MetadataStatus::BadImage, "BAD_IMAGE",
       "no ELF header"},
      {"missing symbol", Aot("broken_aot", "Zarnovel.Broken"), MetadataStatus::UnresolvedSymbol,
       "UNRESOLVED_SYMBOL", "Zarnovel.Broken: undefined symbol: zarnovel_symbol_nobody_defines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = CodeLoader::LoadMetadata(c.bytes);
    EXPECT_EQ(r.status, c.status) << r.message;
    EXPECT_EQ(MetadataStatusName(r.status), c.name);
    // The empty message doubles as the mark of an accepted row. The search below then passes by
    // itself, as empty text is found in any string.
    EXPECT_EQ(r.Accepted(), std::string(c.message).empty());
    EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
  }
  // A rejected module was not taken: asking again gives the same refusal.
  EXPECT_EQ(CodeLoader::LoadMetadata(Aot("broken_aot", "Zarnovel.Broken")).status,
            MetadataStatus::UnresolvedSymbol);
}

// Bytes of a real module with one header field changed.
template <class T>
std::string WithField(std::string bytes, std::size_t offset, T value) {
  // Copies byte by byte, so the offset needs no alignment for T. The bytes came in by value, which
  // leaves the caller's good image unchanged for the next row. The field must lie inside the data.
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
  return bytes;
}

TEST_F(CodeLoaderTest, ImageInspectionRefusesDamagedHeaders) {
  const std::string good = Game("sample");
  // Guarantees that each header field changed below lies inside the bytes.
  ASSERT_GT(good.size(), sizeof(ElfW(Ehdr)));
  EXPECT_EQ(elf::Inspect(good).soname, "Zarnovel.Game");
  EXPECT_EQ(elf::Inspect(Aot("sample", "Zarnovel.Rules")).soname, "Zarnovel.Rules");

  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  // The first rows grow piece by piece, each failing at a later check. The far offset tests for
  // overflow: on a 64-bit system it is 2^64 - 9, and adding one 56-byte program header wraps
  // around to 47, which a plain sum would take for a place inside the file.
  const std::vector<Case> cases{
      {"empty", "", "no ELF header"},
      {"magic only", good.substr(0, 4), "no ELF header"},
      {"identification only", good.substr(0, EI_NIDENT), "truncated"},
      {"header only", good.substr(0, sizeof(ElfW(Ehdr))), "program headers outside the file"},
      {"other class", WithField<unsigned char>(good, EI_CLASS, ELFCLASS32), "wrong ELF class"},
      {"other byte order", WithField<unsigned char>(good, EI_DATA, ELFDATA2MSB),
       "wrong byte order"},
      {"a program", WithField<ElfW(Half)>(good, offsetof(ElfW(Ehdr), e_type), ET_EXEC),
       "not a shared object"},
      {"other machine", WithField<ElfW(Half)>(good, offsetof(ElfW(Ehdr), e_machine), EM_S390),
       "built for another machine"},
      {"headers far away",
       WithField<ElfW(Off)>(good, offsetof(ElfW(Ehdr), e_phoff), ~ElfW(Off){0} - 8),
       "program headers outside the file"},
      // Cut to 64 KiB: 0xFFFF headers need 3.6 MiB, which a debug build of the
      // module itself may well exceed.
      {"too many headers",
       WithField<ElfW(Half)>(good.substr(0, 64 * 1024), offsetof(ElfW(Ehdr), e_phnum), 0xFFFF),
       "program headers outside the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      elf::Inspect(c.bytes);
      ADD_FAILURE() << "accepted";
    } catch (const CodeLoadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace zarnovel::platform
