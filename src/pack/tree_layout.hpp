#pragma once
// Where things lie in a published package tree, as the shell asks for them:
//
//   <tree>/<Android|iOS>/zorunlu.json, zorunlu.sig        mandatory-update notice
//   <tree>/<Android|iOS>/p1/manifest.json, manifest.sig   the signed manifest
//   <tree>/<Android|iOS>/p1/hot/<version>/...             code files of each version
//   <tree>/<Android|iOS>/p1/content/catalog.json, .hash   the content catalog
//   <tree>/<Android|iOS>/p1/content/<bundles>             content bundles
//
// The tree is the folder a static server publishes as the package base address.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zarnovel::pack {

// The shell build this tool publishes for; also the generation folder "p1".
inline constexpr int kShellBuild = 1;
inline constexpr int kManifestSchema = 1;
inline constexpr int kNoticeSchema = 1;
inline constexpr std::string_view kCatalogPath = "content/catalog.json";
inline constexpr std::string_view kContentFolder = "content";
inline constexpr std::string_view kCodeFile = "Zarnovel.Game.dll.bytes";
inline constexpr std::string_view kListFile = "list.txt";

// "android" or "ios" (any case) to the server folder "Android" / "iOS"; throws PackError.
std::string PlatformFolder(std::string_view platformName);
// "p1".
std::string GenerationFolder();
// <tree>/<platform folder>/p1
std::filesystem::path GenerationRoot(const std::filesystem::path& tree,
                                     std::string_view platformName);

// A path piece every static server and URL carries as it is: letters, digits
// and . _ ~ + -, not "." or "..".
bool UrlSafePiece(std::string_view piece);
// A relative path of URL-safe pieces joined by "/".
bool UrlSafePath(std::string_view path);
// A version this tool publishes: "p1-" + URL-safe text, usable as a folder name.
bool PublishableVersion(std::string_view version);

// The order of versions for people: the texts compared piece by piece, runs of
// digits as numbers ("p1-9" < "p1-10" < "p1-10a"), other runs by their bytes.
// Negative, 0 or positive as `a` sorts before, with or after `b`.
int CompareVersions(std::string_view a, std::string_view b);

// Why a file of a build folder is not part of the build (an editor's backup or
// swap file, a dot file, a file manager's note), or nothing when it is. `name`
// is one path piece.
std::optional<std::string> NotPartOfBuild(std::string_view name);

// Why a temporary file in a tree is one, or nothing: the names this tool writes
// to before it renames a file into place, and dot files, which it never writes.
std::optional<std::string> TemporaryName(std::string_view name);

// Why `url` cannot be a store page to open, or nothing when it can: an absolute
// address (scheme ":" ...; http and https with a host), no blanks or controls.
std::optional<std::string> StoreUrlProblem(std::string_view url);

}  // namespace zarnovel::pack
