/*
 * Checks how avatar pictures get from catalog text to a usable address and a searchable list. JSON
 * is parsed into entries, which are filtered, trimmed and sorted; an entry's path and revision
 * then become an address through the configured API base, and the built-in list follows the same
 * id and path scheme. The engine and its console are set up anew for each case that needs them,
 * since the base address and the captured warnings belong to that engine. Sorting, searching and
 * reading an id from a picture run on plain values without one.
 */
#include "zarnovel/avatar_catalog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "avatar/shell_picture_url.hpp"
#include "kit/temp_dir.hpp"
#include "kit/test_platform.hpp"
#include "shell/shell.hpp"

namespace zarnovel::avatar {
namespace {

// An engine whose installed services read `apiBase` (none: no services installed).
struct Site {
  // The config file has to be there before Shell::Install, whose services read the base address
  // from it. The platform member is declared further down but is already built when this body
  // runs, so its folders exist.
  explicit Site(std::optional<std::string> apiBase) {
    if (!apiBase) return;
    testkit::WriteFile(platform.folders().resources / "AppConfig.json",
                       R"({"apiBaseUrl":")" + *apiBase + R"("})");
    Shell::Install();
  }
  testkit::TestPlatform platform;
};

std::vector<std::string> Ids(const std::vector<CatalogAvatar>& list) {
  std::vector<std::string> ids;
  for (const auto& a : list) ids.push_back(a.Id);
  return ids;
}

TEST(ShellPictureUrlTest, ResolvesEveryKindOfPictureAgainstTheBase) {
  struct Case {
    std::optional<std::string> base;
    std::string picture;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"http://s/api/", "/medya/u/5.jpg", "http://s/api/oyun/medya/u/5.jpg"},
      {"http://s/api/", "img/avatar/erkek/avatar_01.png",
       "http://s/games/img/avatar/erkek/avatar_01.png"},
      {"http://s/api/", "/games/x.png", "http://s/games/x.png"},
      {"http://s/api///", "/img/a.png", "http://s/games/img/a.png"},
      {"http://s/", "medya/x.jpg", "http://s/oyun/medya/x.jpg"},
      {"http://s/api", "https://cdn/x.png", "https://cdn/x.png"},
      {"http://s/api", "http://cdn/x.png", "http://cdn/x.png"},
      {"http://s/api", "data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
      {"http://s/api", "blob:xyz", "blob:xyz"},
      // Schemes count in lower case only.
      {"http://s/api", "HTTPS://cdn/x.png", "http://s/games/HTTPS://cdn/x.png"},
      {"http://s/api", "", ""},
      {std::nullopt, "/img/avatar/a.png", "/games/img/avatar/a.png"},
      {std::nullopt, "/medya/a.png", "/oyun/medya/a.png"},
  };
  for (const auto& c : cases) {
    Site site(c.base);
    EXPECT_EQ(ShellPictureUrl::Resolve(c.picture), c.expected)
        << c.base.value_or("(none)") << " " << c.picture;
  }
  Site site("http://s/api/");
  EXPECT_EQ(AvatarCatalog::CatalogUrl(), "http://s/games/img/avatar/catalog.json");
}

TEST(ShellPictureUrlTest, ClassifiesPictures) {
  // The folder may stand anywhere in the text, but its closing slash is part of the match. That
  // keeps "/img/avatars/" out here, and a bare "/medya" in the media check below.
  EXPECT_TRUE(ShellPictureUrl::IsSystemAvatar("x/img/avatar/erkek/a.png"));
  EXPECT_FALSE(ShellPictureUrl::IsSystemAvatar("/img/avatars/a.png"));
  EXPECT_FALSE(ShellPictureUrl::IsSystemAvatar(""));
  EXPECT_TRUE(ShellPictureUrl::IsUserMedia("https://s/api/oyun/medya/1.jpg"));
  EXPECT_FALSE(ShellPictureUrl::IsUserMedia("/medya"));
  EXPECT_TRUE(ShellPictureUrl::IsRemote("https://x"));
  EXPECT_TRUE(ShellPictureUrl::IsRemote("http://x"));
  EXPECT_FALSE(ShellPictureUrl::IsRemote("HTTP://x"));
  EXPECT_FALSE(ShellPictureUrl::IsRemote("data:x"));
}

TEST(CatalogAvatarTest, SrcAddsTheEscapedRevisionOnlyWhenThereIsOne) {
  Site site("http://s/api");
  CatalogAvatar a;
  a.Id = "kadin/avatar_03.png";
  a.Path = "/img/avatar/kadin/avatar_03.png";
  EXPECT_EQ(a.Src(), "http://s/games/img/avatar/kadin/avatar_03.png");
  EXPECT_EQ(a.File(), "avatar_03.png");
  // Escaping works on UTF-8 bytes: the space becomes %20, the slash %2F and "ç" its two bytes
  // %C3%A7, while "~" stays as it is.
  a.Rev = "2 b/ç~";
  EXPECT_EQ(a.Src(), "http://s/games/img/avatar/kadin/avatar_03.png?v=2%20b%2F%C3%A7~");
  // Without a path there is no picture, so the revision still set above must not produce a lone
  // "?v=" address.
  a.Path.clear();
  EXPECT_EQ(a.Src(), "");
  a.Id = "plain";
  EXPECT_EQ(a.File(), "plain");
}

TEST(AvatarCatalogTest, ParseKeepsValidActiveEntriesSortedAndTrimmed) {
  testkit::TestPlatform platform;
  // Apart from three good entries, each one breaks a single rule: active is false or absent, the
  // gender is not one of the two, the id is blank, the path is absent or has the wrong case, or
  // the element is not an object. The first also has outer blanks to trim and tags that are blank,
  // null or a number, which are dropped one by one without losing the entry.
  const auto list = AvatarCatalog::Parse(R"({
    "version": 3, "published_at": "2026-01-01", "extra": {"x": 1},
    "avatars": [
      {"id": " erkek/b.png ", "path": " /img/avatar/erkek/b.png", "gender": "erkek",
       "sort_order": 2, "active": true, "rev": " 7 ", "tags": [" sarı ", "", null, "  ", "gözlük", 5]},
      {"id": "kadin/a.png", "path": "/img/avatar/kadin/a.png", "gender": "Kadin ", "sort_order": 1, "active": true},
      {"id": "erkek/Z.png", "path": "/img/avatar/erkek/Z.png", "gender": "erkek", "sort_order": 2, "active": true},
      {"id": "erkek/inactive.png", "path": "/img/avatar/erkek/i.png", "gender": "erkek", "active": false},
      {"id": "erkek/noactive.png", "path": "/img/avatar/erkek/n.png", "gender": "erkek"},
      {"id": "kadin/dotless.png", "path": "/img/avatar/kadin/d.png", "gender": "kadın", "active": true},
      {"id": "kadin/other.png", "path": "/img/avatar/kadin/o.png", "gender": "diger", "active": true},
      {"id": "  ", "path": "/img/avatar/erkek/e.png", "gender": "erkek", "active": true},
      {"id": "erkek/badpath.png", "path": "/IMG/avatar/erkek/p.png", "gender": "erkek", "active": true},
      {"id": "erkek/nopath.png", "gender": "erkek", "active": true},
      null, 7, "x"
    ]})");
  // Order 1 comes first. The two entries with order 2 are decided by id, where "Z" (0x5A) precedes
  // "b" (0x62) because case counts.
  EXPECT_EQ(Ids(list), (std::vector<std::string>{"kadin/a.png", "erkek/Z.png", "erkek/b.png"}));
  const auto& b = list[2];
  EXPECT_EQ(b.Path, "/img/avatar/erkek/b.png");
  EXPECT_EQ(b.Rev, "7");
  EXPECT_EQ(b.SortOrder, 2);
  EXPECT_EQ(b.Tags, (std::vector<std::string>{"sarı", "gözlük"}));
  // "Kadin " is accepted in spite of its capital and blank, but "kadın" with a dotless ı was
  // dropped: the match ignores case, not spelling.
  EXPECT_EQ(list[0].Gender, AvatarGender::Kadin);
  EXPECT_EQ(list[0].Rev, "");
  EXPECT_TRUE(list[0].Tags.empty());
  EXPECT_FALSE(platform.console().Contains("[AvatarCatalog]"));
}

TEST(AvatarCatalogTest, ParseOfNothingOrBrokenTextIsEmptyWithAWarningForBrokenText) {
  struct Case {
    std::string json;
    bool warns;
  };
  // Blank text, null and an object without a usable avatars array mean an empty catalog and stay
  // quiet. Text that does not parse, or whose root is an array or a string, gives the same empty
  // list but leaves a warning.
  const std::vector<Case> cases = {
      {"", false},
      {" \n\t", false},
      {"null", false},
      {"{}", false},
      {R"({"avatars":null})", false},
      {R"({"avatars":{}})", false},
      {"{", true},
      {"[1,2]", true},
      {"\"text\"", true},
      {"{\"avatars\":[", true},
  };
  for (const auto& c : cases) {
    // A new platform per case starts with an empty console, so a warning from one row cannot
    // satisfy the next.
    testkit::TestPlatform platform;
    EXPECT_TRUE(AvatarCatalog::Parse(c.json).empty()) << c.json;
    EXPECT_EQ(platform.console().Contains(platform::LogType::Warning, "[AvatarCatalog] json: "),
              c.warns)
        << c.json;
  }
}

TEST(AvatarCatalogTest, SortIsStableByOrderThenByUtf16Id) {
  auto make = [](std::string id, int order, std::string rev = "") {
    CatalogAvatar a;
    a.Id = std::move(id);
    a.SortOrder = order;
    a.Rev = std::move(rev);
    return a;
  };
  const auto sorted = AvatarCatalog::Sort({make("b", 1), make("a", 2), make("B", 1),
                                           make("same", 0, "first"), make("same", 0, "second"),
                                           // U+FFFD sorts after U+1F600 in UTF-16 units
                                           make("\xEF\xBF\xBD", 3), make("\xF0\x9F\x98\x80", 3)});
  // U+1F600 is the pair D83D DE00 in UTF-16 and so comes before FFFD. Comparing UTF-8 bytes would
  // reverse them, as EF is below F0. The equal "same" entries must keep their input order.
  EXPECT_EQ(Ids(sorted), (std::vector<std::string>{"same", "same", "B", "b", "a",
                                                   "\xF0\x9F\x98\x80", "\xEF\xBF\xBD"}));
  EXPECT_EQ(sorted[0].Rev, "first");
  EXPECT_TRUE(AvatarCatalog::Sort({}).empty());
}

TEST(AvatarCatalogTest, FallbackListsThirtySixLegacyAvatarsInOrder) {
  const auto list = AvatarCatalog::Fallback();
  ASSERT_EQ(list.size(), 36u);
  EXPECT_EQ(list[0].Id, "erkek/avatar_01.png");
  EXPECT_EQ(list[0].Path, "/img/avatar/erkek/avatar_01.png");
  EXPECT_EQ(list[0].SortOrder, 1);
  EXPECT_EQ(list[17].Id, "erkek/avatar_18.png");
  EXPECT_EQ(list[18].Id, "kadin/avatar_01.png");
  // File numbers start again at 01 for the second gender, but the sort order runs on: index 18 is
  // avatar_01 with order 19. Restarting it would mix the two groups when sorted.
  EXPECT_EQ(list[18].SortOrder, 19);
  EXPECT_EQ(list[18].Gender, AvatarGender::Kadin);
  EXPECT_EQ(list[35].Id, "kadin/avatar_18.png");
  EXPECT_EQ(list[35].SortOrder, 36);
  EXPECT_EQ(AvatarCatalog::ByGender(list, AvatarGender::Kadin).size(), 18u);
  EXPECT_EQ(AvatarCatalog::ByGender(list, AvatarGender::Erkek).front().Id, "erkek/avatar_01.png");
  EXPECT_EQ(AvatarCatalog::Sort(list).size(), 36u);
}

TEST(AvatarCatalogTest, IdFromPictureAndDefaultGender) {
  // An id is what follows "/img/avatar/", and it must be one known gender folder and one file
  // name. Case and a query are kept as written. A missing, empty or unknown folder, a missing file
  // name or a deeper path gives an empty id.
  const std::vector<std::pair<std::string, std::string>> ids = {
      {"http://s/games/img/avatar/kadin/avatar_03.png", "kadin/avatar_03.png"},
      {"/img/avatar/Erkek/a.png?v=2", "Erkek/a.png?v=2"},
      {"/img/avatar/avatar_03.png", ""},
      {"/img/avatar//a.png", ""},
      {"/img/avatar/kedi/a.png", ""},
      {"/img/avatar/kadin/", ""},
      {"/img/avatar/kadin/x/a.png", ""},
      {"/medya/kadin/a.png", ""},
      {"", ""},
  };
  for (const auto& [picture, id] : ids)
    EXPECT_EQ(AvatarCatalog::IdFromPicture(picture), id) << picture;

  // A readable gender text wins over the picture's folder, after trimming and ignoring case. The
  // folder decides when the text is empty or unknown.
  EXPECT_EQ(AvatarCatalog::DefaultGender("/img/avatar/kadin/a.png", " ERKEK "),
            AvatarGender::Erkek);
  EXPECT_EQ(AvatarCatalog::DefaultGender("/img/avatar/kadin/a.png", "?"), AvatarGender::Kadin);
  EXPECT_EQ(AvatarCatalog::DefaultGender("/img/avatar/erkek/a.png", ""), AvatarGender::Erkek);
  EXPECT_EQ(AvatarCatalog::DefaultGender("", "kadin"), AvatarGender::Kadin);
}

TEST(AvatarCatalogTest, SearchNormalizesTurkishCaseAndNeedsEveryWord) {
  EXPECT_EQ(AvatarCatalog::Normalize(" IŞIK "), "ışık");
  EXPECT_EQ(AvatarCatalog::Normalize("İzmir"), "izmir");
  EXPECT_EQ(AvatarCatalog::Normalize(""), "");
  auto make = [](std::string id, std::vector<std::string> tags) {
    CatalogAvatar a;
    a.Id = std::move(id);
    a.Tags = std::move(tags);
    return a;
  };
  const std::vector<CatalogAvatar> list = {make("erkek/a.png", {"ılık", "Sakal"}),
                                           make("erkek/b.png", {"ilik"}),
                                           make("kadin/c.png", {"sakal", "gözlük"})};
  // "ILIK" becomes "ılık", which matches the first entry's tag but not "ilik" in the second.
  EXPECT_EQ(Ids(AvatarCatalog::Search(list, "ILIK")), (std::vector<std::string>{"erkek/a.png"}));
  EXPECT_EQ(Ids(AvatarCatalog::Search(list, "sakal")),
            (std::vector<std::string>{"erkek/a.png", "kadin/c.png"}));
  // A tab separates words too. The first entry has just "Sakal", so the second word leaves the
  // third entry alone. The next search finds its word in an id, as no tag holds it.
  EXPECT_EQ(Ids(AvatarCatalog::Search(list, "SAKAL\tgözlük")),
            (std::vector<std::string>{"kadin/c.png"}));
  EXPECT_EQ(Ids(AvatarCatalog::Search(list, "kadin")), (std::vector<std::string>{"kadin/c.png"}));
  EXPECT_EQ(Ids(AvatarCatalog::Search(list, " \t\r\n")), Ids(list));
  EXPECT_TRUE(AvatarCatalog::Search(list, "yok").empty());
  EXPECT_TRUE(AvatarCatalog::Search({}, "sakal").empty());
}

}  // namespace
}  // namespace zarnovel::avatar

namespace zarnovel::avatar {
namespace {

// Text that is not UTF-8 in one entry costs that entry, not the catalog.
TEST(AvatarCatalogTest, ParseDropsOnlyTheEntryWithTextThatIsNotUtf8) {
  const auto entry = [](const std::string& id, const std::string& tag) {
    return R"({"id":")" + id +
           R"(","path":"/img/avatar/erkek/x.png","gender":"erkek",)"
           R"("active":true,"tags":[")" +
           tag + R"("]})";
  };
  const struct {
    const char* name;
    std::string id, tag;
  } bad[] = {
      {"a stray 0xFF in the id", "erkek/\xFF.png", "ok"},
      {"a cut sequence in a tag", "erkek/b.png", "g\xC3"},
      {"a lone high surrogate", "erkek/\\ud83d.png", "ok"},
      {"a lone low surrogate in a tag", "erkek/b.png", "\\ude00"},
      {"an encoded surrogate", "erkek/\xED\xA0\x80.png", "ok"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    testkit::TestPlatform platform;
    // The bad entry stands between two good ones, which shows that parsing goes on after it. Its
    // place, counted from zero, is the "avatar 1" of the warning.
    const std::string json = R"({"avatars":[)" + entry("erkek/a.png", "g\xC3\xBCl") + "," +
                             entry(c.id, c.tag) + "," +
                             entry("erkek/c.png", "\\ud83d\\ude00 \xEF\xBF\xBD") + "]}";
    const auto list = AvatarCatalog::Parse(json);
    EXPECT_EQ(Ids(list), (std::vector<std::string>{"erkek/a.png", "erkek/c.png"}));
    EXPECT_TRUE(platform.console().Contains(
        platform::LogType::Warning,
        "[AvatarCatalog] 1 entry dropped: text that is not UTF-8 (first: avatar 1)"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Tags, std::vector<std::string>{"g\xC3\xBCl"});
    // A pair of escapes is one emoji, and a written U+FFFD is text.
    EXPECT_EQ(list[1].Tags, std::vector<std::string>{"\xF0\x9F\x98\x80 \xEF\xBF\xBD"});
  }
}

// An entry the game made itself may hold any bytes: each one that is not UTF-8
// becomes U+FFFD, three bytes for one, and the search must have room for them.
TEST(AvatarCatalogTest, SearchAndNormalizeTakeBytesThatAreNotUtf8) {
  CatalogAvatar a;
  a.Id = std::string(64, '\xFF');
  a.Tags = {std::string(100, '\x80'), "k\xC3"};
  CatalogAvatar b;
  b.Id = "erkek/b.png";
  const std::string replacement = "\xEF\xBF\xBD";
  // The query becomes the words U+FFFD and "k". The first entry has both, its id growing from 64
  // to 192 bytes on the way; the second has a "k" in "erkek" but no U+FFFD. The id returned still
  // holds the original bytes, since the replacement serves the comparison alone.
  EXPECT_EQ(Ids(AvatarCatalog::Search({a, b}, "\xFF k")), std::vector<std::string>{a.Id});
  EXPECT_EQ(Ids(AvatarCatalog::Search({a, b}, "erkek")), std::vector<std::string>{"erkek/b.png"});
  std::string three;
  for (int i = 0; i < 3; ++i) three += replacement;
  EXPECT_EQ(AvatarCatalog::Normalize("\xFF\xFE\x80"), three);
}

}  // namespace
}  // namespace zarnovel::avatar
