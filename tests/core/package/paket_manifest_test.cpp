/*
 * Checks how JSON text becomes a PaketManifest, how the smaller PaketZorunlu notice is read, and
 * how a PaketKarar reports a decision. Parse gives back a value or nothing and writes its reason
 * into the caller's string, so the tests look at both sides. Members that the JSON leaves out stay
 * without a value, while numbers fall back to 0. The PaketKarar tests need no JSON: they build
 * manifests by hand, pass them to the factories and compare the accessors and the text form.
 */
#include "core/package/paket_manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zarnovel::core {
namespace {

// Beside the ordinary members this text has a size above 32 bits, a null entry in files and the
// unknown member gelecekAlan, which must be skipped without failing the parse.
constexpr const char* kTamManifest = R"({
  "schema": 1, "version": "p1-20260301", "shellBuild": 1, "minApk": 12,
  "platform": "android", "createdAt": "2026-03-01T10:00:00Z",
  "hotCode": {"android": true, "ios": false},
  "catalog": {"path": "content/catalog.json", "hash": "abc"},
  "files": [
    {"path": "hot/p1-20260301/Zarnovel.Game.dll.bytes", "sha256": "00ff", "size": 5000000000},
    null
  ],
  "storeUrl": "https://store.example/app",
  "gelecekAlan": {"x": 1}
})";

TEST(PaketManifest, ReadsEveryMemberAndIgnoresUnknownOnes) {
  // Starts non-empty so that the check for "" below proves that a successful Parse clears an old
  // reason, and not just that it left the string alone.
  std::string hata = "önceki";
  // Puts the UTF-8 byte order mark in front of the document; the values must come out as if it
  // were not there. The std::string is needed because two character pointers cannot be joined with
  // +.
  const auto m = PaketManifest::Parse(std::string("\xEF\xBB\xBF") + kTamManifest, hata);
  ASSERT_TRUE(m) << hata;
  EXPECT_EQ(hata, "");
  EXPECT_EQ(m->schema, 1);
  EXPECT_EQ(m->version, "p1-20260301");
  EXPECT_EQ(m->shellBuild, 1);
  EXPECT_EQ(m->minApk, 12);
  EXPECT_EQ(m->platform, "android");
  EXPECT_EQ(m->createdAt, "2026-03-01T10:00:00Z");
  ASSERT_TRUE(m->hotCode);
  EXPECT_TRUE(m->hotCode->android);
  EXPECT_FALSE(m->hotCode->ios);
  ASSERT_TRUE(m->catalog);
  EXPECT_EQ(m->catalog->path, "content/catalog.json");
  EXPECT_EQ(m->catalog->hash, "abc");
  ASSERT_TRUE(m->files);
  ASSERT_EQ(m->files->size(), 2u);
  EXPECT_EQ((*m->files)[0].size, 5000000000LL);  // sizes are 64-bit
  EXPECT_EQ((*m->files)[0].sha256, "00ff");
  EXPECT_FALSE((*m->files)[1].path);  // a null entry is an entry without a path
  EXPECT_EQ(m->storeUrl, "https://store.example/app");
  // dosya counts the entries of files, the null one included, so it is 2 here. The flag is printed
  // as True with a capital letter.
  EXPECT_EQ(m->ToString(),
            "schema=1 version=p1-20260301 shellBuild=1 minApk=12 platform=android dosya=2 "
            "hotCode(android)=True");
}

TEST(PaketManifest, MissingMembersTakeEmptyValues) {
  std::string hata;
  const auto m = PaketManifest::Parse(
      R"({"version":"p1-a","files":[{"path":"x"}],"catalog":{"path":"c"},"schema":null})", hata);
  ASSERT_TRUE(m) << hata;
  // schema is an explicit null in the JSON and shellBuild is left out altogether. Both end as 0,
  // so the number alone does not tell the two apart.
  EXPECT_EQ(m->schema, 0);
  EXPECT_EQ(m->shellBuild, 0);
  EXPECT_FALSE(m->platform);
  EXPECT_FALSE(m->createdAt);
  EXPECT_FALSE(m->hotCode);
  EXPECT_FALSE(m->storeUrl);
  EXPECT_EQ((*m->files)[0].size, 0);
  EXPECT_FALSE((*m->files)[0].sha256);
  // Without hotCode nothing follows the last equals sign, which keeps "not given" apart from a
  // flag that is off. A missing platform prints as nothing too.
  EXPECT_EQ(m->ToString(),
            "schema=0 version=p1-a shellBuild=0 minApk=0 platform= dosya=1 hotCode(android)=");
}

TEST(PaketManifest, HugeNumbersSaturateInsteadOfWrappingIntoValidValues) {
  std::string hata;
  // 2^32 + 1 would read as 1 through a 32-bit cast and pass the shell build rule.
  const auto m = PaketManifest::Parse(
      R"({"version":"p1-a","files":[{"path":"x","size":1e30}],"catalog":{"path":"c"},)"
      R"("shellBuild":4294967297,"minApk":-4294967297})",
      hata);
  // Numbers out of range are not a parse error: the manifest is still returned, and refusing it is
  // left to whoever compares the values.
  ASSERT_TRUE(m) << hata;
  EXPECT_NE(m->shellBuild, 1);
  EXPECT_LT(m->minApk, 0);
  // 1e30 is far above the 64-bit maximum of about 9.2e18, and converting such a value straight to
  // a signed integer is undefined in C++. A positive size shows that it was limited first.
  EXPECT_GT((*m->files)[0].size, 0);
}

struct RedCase {
  const char* ad;
  std::string json;
  std::string hata;  // exact, or a prefix when it ends with "…"
};

TEST(PaketManifest, RefusesUnusableManifestsWithTheirReason) {
  // Each missing-member case keeps the other two required members usable, so only the rule under
  // test can give the reason. Blank text counts as missing, both for version and for the catalog
  // path.
  const RedCase cases[] = {
      {"empty", "", "manifest boş"},
      {"blanks", " \n\t ", "manifest boş"},
      {"bom only", "\xEF\xBB\xBF", "manifest boş"},
      {"broken json", "{\"version\":", "manifest JSON okunamadı: …"},
      {"version of wrong type", R"({"version":5,"files":[{}],"catalog":{"path":"c"}})",
       "manifest JSON okunamadı: …"},
      {"files not an array", R"({"version":"p1-a","files":{},"catalog":{"path":"c"}})",
       "manifest JSON okunamadı: …"},
      {"array", "[1,2]", "manifest JSON okunamadı (boş nesne)"},
      {"null", "null", "manifest JSON okunamadı (boş nesne)"},
      {"no version", R"({"files":[{}],"catalog":{"path":"c"}})", "manifest'te version yok"},
      {"blank version", R"({"version":"  ","files":[{}],"catalog":{"path":"c"}})",
       "manifest'te version yok"},
      {"no files", R"({"version":"p1-a","catalog":{"path":"c"}})", "manifest'te files yok"},
      {"empty files", R"({"version":"p1-a","files":[],"catalog":{"path":"c"}})",
       "manifest'te files yok"},
      {"no catalog", R"({"version":"p1-a","files":[{}]})", "manifest'te catalog yok"},
      {"blank catalog path", R"({"version":"p1-a","files":[{}],"catalog":{"path":" "}})",
       "manifest'te catalog yok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ad);
    // A new string for each case, so a reason left by the previous one cannot satisfy this check.
    std::string hata;
    EXPECT_FALSE(PaketManifest::Parse(c.json, hata));
    // The ellipsis is one character but three bytes in UTF-8. size() counts bytes, so cutting
    // ek.size() from the end removes it whole.
    const std::string_view ek = "…";
    if (c.hata.ends_with(ek)) {
      const std::string onek = c.hata.substr(0, c.hata.size() - ek.size());
      EXPECT_TRUE(hata.starts_with(onek)) << hata;
      EXPECT_GT(hata.size(), onek.size()) << "the reader's message is missing";
    } else {
      EXPECT_EQ(hata, c.hata);
    }
  }
}

TEST(PaketManifest, HotKodVarPicksThePlatformsFlag) {
  PaketManifest m;
  EXPECT_FALSE(m.HotKodVar("android"));  // no hotCode: no code at all
  m.hotCode = PaketHotCode{true, false};
  EXPECT_TRUE(m.HotKodVar("android"));
  EXPECT_TRUE(m.HotKodVar("other"));  // anything but "ios" reads the android flag
  EXPECT_FALSE(m.HotKodVar("ios"));
  // With the flags swapped the answers must swap as well. The first pair alone would also pass if
  // the method only compared the name with "ios" and ignored the flags.
  m.hotCode = PaketHotCode{false, true};
  EXPECT_TRUE(m.HotKodVar("ios"));
  EXPECT_FALSE(m.HotKodVar("android"));
}

TEST(PaketZorunlu, ReadsTheNoticeOrSaysWhyNot) {
  std::string hata;
  const auto z = PaketZorunlu::Parse(
      "\xEF\xBB\xBF{\"schema\":1,\"minKabuk\":2,\"storeUrl\":\"s\",\"createdAt\":\"t\"}", hata);
  ASSERT_TRUE(z) << hata;
  EXPECT_EQ(z->minKabuk, 2);
  EXPECT_EQ(z->storeUrl, "s");
  EXPECT_EQ(z->createdAt, "t");

  // An array is well-formed JSON but not an object, so it gets its own message instead of the one
  // for broken text. hata is reused from call to call, and each failure must overwrite it.
  EXPECT_FALSE(PaketZorunlu::Parse("[]", hata));
  EXPECT_EQ(hata, "boş JSON");
  EXPECT_FALSE(PaketZorunlu::Parse("{\"minKabuk\":", hata));
  EXPECT_TRUE(hata.starts_with("JSON bozuk: ")) << hata;
  EXPECT_GT(hata.size(), std::string("JSON bozuk: ").size());
}

TEST(PaketKarar, FactoriesAndTextForm) {
  PaketManifest m;
  m.version = "p1-b";
  m.storeUrl = "   ";

  const PaketKarar bos;
  EXPECT_EQ(bos.Durum(), PaketDurum::Bilinmiyor);
  EXPECT_EQ(bos.ToString(), "Bilinmiyor");

  const auto yok = PaketKarar::Yok("ağ yok — x");
  EXPECT_EQ(yok.Durum(), PaketDurum::Yok);
  EXPECT_FALSE(yok.Surum());
  EXPECT_EQ(yok.ToString(), "Yok — ağ yok — x");

  const auto hataliYalniz = PaketKarar::Hatali("imza doğrulanamadı");
  EXPECT_FALSE(hataliYalniz.Manifest());
  EXPECT_EQ(hataliYalniz.ToString(), "Hatali — imza doğrulanamadı");

  // The manifest is an optional second argument. When given, its version appears between the state
  // and the reason; without it, as above, the reason follows the state directly.
  const auto hatali = PaketKarar::Hatali("şema 2", m);
  EXPECT_EQ(hatali.Surum(), "p1-b");
  EXPECT_EQ(hatali.ToString(), "Hatali p1-b — şema 2");

  // Guncel carries no reason, so the text form drops the dash along with it, and it reports no hot
  // code. Uygun below passes on the flag it is given.
  const auto guncel = PaketKarar::Guncel(m);
  EXPECT_EQ(guncel.ToString(), "Guncel p1-b");
  EXPECT_FALSE(guncel.Sebep());
  EXPECT_FALSE(guncel.HotKod());

  const auto uygun = PaketKarar::Uygun(m, true);
  EXPECT_EQ(uygun.Durum(), PaketDurum::Uygun);
  EXPECT_TRUE(uygun.HotKod());
  EXPECT_EQ(uygun.ToString(), "Uygun p1-b");

  // A blank store address means "use the default page".
  const auto magaza = PaketKarar::Magaza(m, "minApk 20, cihaz versionCode 14");
  EXPECT_EQ(magaza.Durum(), PaketDurum::MagazaGerekli);
  EXPECT_FALSE(magaza.MagazaUrl());
  // Only the address is set, so the decision has no version and its text goes straight from the
  // state to the reason.
  PaketManifest yalnizAdres;
  yalnizAdres.storeUrl = "https://store.example/x";
  const auto zorunlu = PaketKarar::Magaza(yalnizAdres, "minKabuk 2, bu APK kabuk p1");
  EXPECT_FALSE(zorunlu.Surum());
  EXPECT_EQ(zorunlu.MagazaUrl(), "https://store.example/x");
  EXPECT_EQ(zorunlu.ToString(), "MagazaGerekli — minKabuk 2, bu APK kabuk p1");
}

TEST(PaketKarar, StateNames) {
  const std::pair<PaketDurum, const char*> cases[] = {
      {PaketDurum::Bilinmiyor, "Bilinmiyor"},
      {PaketDurum::Yok, "Yok"},
      {PaketDurum::Guncel, "Guncel"},
      {PaketDurum::Uygun, "Uygun"},
      {PaketDurum::MagazaGerekli, "MagazaGerekli"},
      {PaketDurum::Hatali, "Hatali"},
  };
  for (const auto& [durum, ad] : cases) EXPECT_EQ(PaketDurumAdi(durum), ad);
  // Pins the number as well as the name, so a change in the numbering of the states is noticed
  // here.
  EXPECT_EQ(static_cast<int>(PaketDurum::Hatali), 5);
}

}  // namespace
}  // namespace zarnovel::core
