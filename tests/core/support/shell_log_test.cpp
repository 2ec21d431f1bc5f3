/*
 * Checks what ShellLog leaves on disk and in memory, including when files, folders or the engine
 * itself are not usable. A test either writes through Boot, Paket, Hata or Yaz and reads the
 * channel's file back directly, or plants files first and looks at what rotation, read-back,
 * clearing or Kur makes of them. Line bodies are compared without their time stamp, which depends
 * on the clock. The last error, the lost-line counter and the on/off state are shared by the
 * static calls, so the order of calls within a test matters. Kirp and Maskele only transform text
 * and are tested without a platform.
 */
#include "core/support/shell_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/temp_dir.hpp"
#include "kit/test_platform.hpp"
#include "kit/text_match.hpp"

namespace zarnovel::core {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps carriage returns and exact bytes, which the byte comparisons below need. A
// file that cannot be opened reads as an empty string, so tests that must tell a missing file from
// an empty one ask fs::exists.
std::string Oku(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// getline also returns a last line that has no LF, so a line count alone does not prove that the
// final write was terminated. A missing file gives no lines.
std::vector<std::string> Satirlar(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(Oku(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

using testkit::Kalip;

// The text after "yyyy-MM-dd HH:mm:ss ".
std::string Govde(const std::string& line) {
  // The stamp takes 10 characters for the date, a blank, 8 for the time and a blank, 20 in all. A
  // shorter line gives an empty body, where substr(20) would throw.
  return line.size() > 20 ? line.substr(20) : std::string();
}

// Each test gets its own platform object, and with it the folder that Klasor() resolves to. Kur is
// not called here: lines are written without it, and tests that need its effects call it
// themselves.
class ShellLogTest : public ::testing::Test {
 protected:
  fs::path Dosya(const std::string& name) const { return ShellLog::Klasor() / name; }

  testkit::TestPlatform platform;
};

// A blank detail is dropped together with its separating blank, so the line ends at the code. A
// blank channel or code drops the whole call, and such a call is not a lost line, which is why
// YazilamayanSatir stays 0.
TEST_F(ShellLogTest, WritesStampedLinesAndIgnoresBlankChannelsAndCodes) {
  ShellLog::Boot("zincir_basladi", "gomulu");
  ShellLog::Paket("kara_liste");
  ShellLog::Paket("bos_ayrinti", " \t ");
  ShellLog::Yaz("", "kod", "x");
  ShellLog::Yaz("boot", "  ", "x");

  const auto boot = Satirlar(Dosya("boot.log"));
  ASSERT_EQ(boot.size(), 1u);
  EXPECT_TRUE(Kalip(boot[0], "9999-99-99 99:99:99 zincir_basladi gomulu")) << boot[0];
  const auto paket = Satirlar(Dosya("package.log"));
  ASSERT_EQ(paket.size(), 2u);
  EXPECT_EQ(Govde(paket[0]), "kara_liste");
  EXPECT_EQ(Govde(paket[1]), "bos_ayrinti");
  // Satirlar would hide a missing LF, so the last raw byte is checked too; without that LF the
  // next append would run into this line.
  EXPECT_EQ(Oku(Dosya("package.log")).back(), '\n');
  EXPECT_EQ(ShellLog::YazilamayanSatir(), 0);
}

// An LF becomes the return mark with a blank on each side, a CR vanishes and a tab becomes one
// blank. So "ik\ri" joins to "iki", and the closing CR LF leaves one mark, not two.
TEST_F(ShellLogTest, FoldsEveryDetailToOneLine) {
  ShellLog::Boot("kod", "bir\nik\ri\tüç\r\n");
  const auto lines = Satirlar(Dosya("boot.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Govde(lines[0]), "kod bir \u23CE iki üç \u23CE ");
}

// The ellipsis comes on top of the limit, so a cut text can be limit + 1 units long. In "a😀b" with
// limit 2 the pair would take units 2 and 3, so only "a" is kept and the result is shorter than
// the limit allows.
TEST(ShellLogKirp, CountsUtf16UnitsAndNeverSplitsACodePoint) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", 0, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc\u2026"},
      {"şğüçöı", 6, "şğüçöı"},  // 12 bytes, 6 characters: not cut
      {"şğüçöıİ", 6, "şğüçöı\u2026"},
      {"😀😀", 4, "😀😀"},       // two surrogate pairs are four characters
      {"😀😀", 3, "😀\u2026"},  // the second pair would straddle the limit
      {"a😀b", 2, "a\u2026"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShellLog::Kirp(c.in, c.limit), c.out) << c.in << " / " << c.limit;
}

TEST_F(ShellLogTest, CutsLongLinesTo2000CharactersPlusEllipsis) {
  struct Case {
    std::string detail;
    std::string filler;  // what the kept part of the detail consists of
  };
  // A stamped line starts with "yyyy-MM-dd HH:mm:ss k " (22 characters).
  const std::vector<Case> cases = {
      {std::string(5000, 'x'), "x"},
      {[] {
         std::string s;
         for (int i = 0; i < 3000; ++i) s += "ş";
         return s;
       }(),
       "ş"},
      {[] {
         std::string s = "a";  // shifts the pairs so one straddles the limit
         for (int i = 0; i < 3000; ++i) s += "😀";
         return s;
       }(),
       ""},
  };
  for (const auto& c : cases) {
    // The cases share one boot.log, so it is cleared to make lines[0] the line just written.
    ShellLog::Temizle();
    ShellLog::Yaz("boot", "k", c.detail);
    const auto lines = Satirlar(Dosya("boot.log"));
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    ASSERT_GE(line.size(), 3u);
    EXPECT_EQ(line.substr(line.size() - 3), "\u2026");
    // The first 22 characters are ASCII, so here the character count equals the byte offset. The 3
    // bytes taken off the end are the UTF-8 form of the ellipsis.
    const std::string kept = line.substr(22, line.size() - 22 - 3);
    if (!c.filler.empty()) {
      std::string expected;
      for (int i = 0; i < 2000 - 22; ++i) expected += c.filler;
      EXPECT_EQ(kept, expected);
    } else {
      // "a" then whole pairs: 1 + 2k characters fit in 1,978; the straddling pair is dropped.
      std::string expected = "a";
      // (2000 - 22 - 1) / 2 is 1977 / 2 = 988 pairs. With the "a" they fill 1,977 of the 1,978
      // characters, and the one place left cannot hold half a pair.
      for (int i = 0; i < (2000 - 22 - 1) / 2; ++i) expected += "😀";
      EXPECT_EQ(kept, expected);
    }
  }
}

// Whatever follows the key, be it a colon, a blank, a quote or more letters, is replaced by
// "=***", while the text before it and the key's own spelling stay. A match inside a harmless word
// therefore costs the rest of that line.
TEST(ShellLogMaskele, HidesTokensAndEverythingAfterASensitiveKey) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"sade bir satır", "sade bir satır"},
      // A web token in a query string: the run goes first, then the key cuts the rest.
      {"GET /v1/oda?Token=eyJhbGciOi.eyJzdWIiOjF9.c2ln_x-y&oda=5", "GET /v1/oda?Token=***"},
      {"Authorization: Bearer abc.def.ghi", "Authorization=***"},
      {"authorization: bearer eyJabc", "authorization=***"},
      {R"({"user":"ali","password":"hunter2"})", R"({"user":"ali","password=***)"},
      {"PassWord=hunter2", "PassWord=***"},
      {"PASSWD hunter2", "PASSWD=***"},
      {"accessTokens=abc", "accessToken=***"},  // the key inside a longer word
      {"X-Internal-Key: s3cr", "X-Internal-Key=***"},
      {"api_KEY=1", "api_KEY=***"},
      {"Cookie: sid=1", "Cookie=***"},
      {"SIFRE=1234", "SIFRE=***"},
      {"yeni parola: 1234", "yeni parola=***"},
      // "secret" further on: cut after "token" first, then after "secret".
      {"secret=a token=b", "secret=***"},
      // Non-ASCII letters before the key: the lower-cased copy must not shift positions.
      {"İİİ ẞẞ ŞİŞLİ token=abc", "İİİ ẞẞ ŞİŞLİ token=***"},
      {"😀😀 apikey=abc", "😀😀 apikey=***"},
      // "eyJ" anywhere, case-sensitive, and the run stops at the first other character.
      {"xeyJabcç.9_-z!kalan", "x***!kalan"},
      {"eyJ", "***"},
      {"a eyJ1 b eyJ2 c", "a *** b *** c"},
      {"EYJabc eyj", "EYJabc eyj"},
      {"ey", "ey"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellLog::Maskele(c.in), c.out) << c.in;
}

// Each detail goes through a plain channel and through Hata, because Hata also keeps a copy in
// memory that is not folded like the file line. Only the second detail holds an "eyJ" run; the
// others depend on their key being found.
TEST_F(ShellLogTest, HostileLinesNeverCarryTheirSecretToTheFile) {
  const std::string secret = "S3CRETVALUE";
  const std::vector<std::string> details = {
      "GET /oyun?jwt=" + secret + "&x=1",
      "GET /oyun?Token=eyJ" + secret + "&x=1",
      "Authorization: Bearer " + secret,
      R"({"password":")" + secret + R"("})",
      "PaSsWoRd=" + secret,
      "myapikeyvalue " + secret,
      "Çağrı şifre parola: " + secret,
      "ÖĞÜŞİ\nsatır\tTOKEN\r\n" + secret,
      "x-internal-key=" + secret,
      "privateKey=" + secret,
      "credentials " + secret,
  };
  for (const auto& d : details) {
    ShellLog::Paket("istek", d);
    ShellLog::Hata("hata", d);
    EXPECT_EQ(ShellLog::SonHata().find(secret), std::string::npos) << d;
  }
  // One line per detail shows that the calls reached the file, so the search below does not run on
  // an empty text, and that the detail with line breaks was folded.
  EXPECT_EQ(Satirlar(Dosya("package.log")).size(), details.size());
  EXPECT_EQ(Oku(Dosya("package.log")).find(secret), std::string::npos);
  EXPECT_EQ(Oku(Dosya("crash.log")).find(secret), std::string::npos);
}

TEST_F(ShellLogTest, RotatesWhenTheAppendWouldPassTheCap) {
  const std::string line = "k şşşşşşşşşş";  // 10 Turkish letters: 10 characters, 20 bytes
  // The text is 2 + 20 = 22 bytes, so the appended line is 20 + 22 + 1 = 43 bytes. line.size()
  // counts UTF-8 bytes, the unit in which the cap is measured.
  const long long lineBytes =
      20 + static_cast<long long>(line.size()) + 1;  // stamp + blank + text + LF
  struct Case {
    const char* name;
    long long existing;  // bytes already in boot.log
    bool rotates;
  };
  // An existing size of cap - 43 ends exactly at the cap and is allowed. With cap - 42 the append
  // would end one byte past it, so the file rotates first.
  const std::vector<Case> cases = {
      {"fits exactly", ShellLog::DosyaEnCokBayt - lineBytes, false},
      // Counting characters instead of bytes would let this one through and pass the cap.
      {"one byte over", ShellLog::DosyaEnCokBayt - lineBytes + 1, true},
      {"full", ShellLog::DosyaEnCokBayt, true},
  };
  for (const auto& c : cases) {
    ShellLog::Temizle();
    // The LF written below is the last of the existing bytes, so the planted file is exactly
    // c.existing bytes long.
    const std::string old(static_cast<std::size_t>(c.existing - 1), 'o');
    testkit::WriteFile(Dosya("boot.log"), old + "\n");
    testkit::WriteFile(Dosya("boot.1.log"), "older generation\n");
    ShellLog::Yaz("boot", "k", "şşşşşşşşşş");
    if (c.rotates) {
      // Rotation replaces the older generation, whose content is gone, and the new line starts a
      // file of its own.
      EXPECT_EQ(Oku(Dosya("boot.1.log")), old + "\n") << c.name;
      EXPECT_EQ(static_cast<long long>(fs::file_size(Dosya("boot.log"))), lineBytes) << c.name;
    } else {
      EXPECT_EQ(Oku(Dosya("boot.1.log")), "older generation\n") << c.name;
      EXPECT_EQ(static_cast<long long>(fs::file_size(Dosya("boot.log"))), ShellLog::DosyaEnCokBayt)
          << c.name;
    }
    EXPECT_LE(static_cast<long long>(fs::file_size(Dosya("boot.log"))), ShellLog::DosyaEnCokBayt)
        << c.name;
  }
}

// Asking for 10 takes all 4 lines of crash.log and fills up with the last 6 of crash.1.log, r5 to
// r10. Counts below 1 act as 1. The CR of the planted lines is stripped, and a name that is not a
// known channel, such as "../crash", gives no lines.
TEST_F(ShellLogTest, ReadsBackAcrossBothFilesOldestFirst) {
  std::string rotated, current;
  for (int i = 1; i <= 10; ++i) rotated += "r" + std::to_string(i) + "\n";
  for (int i = 1; i <= 4; ++i) current += "c" + std::to_string(i) + "\r\n";
  current.insert(0, " \n\n");  // blank lines are never returned
  testkit::WriteFile(Dosya("crash.1.log"), rotated);
  testkit::WriteFile(Dosya("crash.log"), current);

  struct Case {
    std::string channel;
    int count;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"crash", 2, {"c3", "c4"}},
      {"crash", 10, {"r5", "r6", "r7", "r8", "r9", "r10", "c1", "c2", "c3", "c4"}},
      {"CRASH", 5, {"r10", "c1", "c2", "c3", "c4"}},
      {"crash", 0, {"c4"}},
      {"crash", -7, {"c4"}},
      {"boot", 3, {}},
      {"", 3, {}},
      {"../crash", 3, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShellLog::SonSatirlar(c.channel, c.count), c.lines) << c.channel << c.count;
  EXPECT_TRUE(ShellLog::KanalGecerli("CRASH"));
}

TEST_F(ShellLogTest, ReadBackIsCappedAt300LinesAnd64KiBPerFile) {
  std::string many;
  for (int i = 0; i < 400; ++i) many += "satir " + std::to_string(i) + "\n";
  testkit::WriteFile(Dosya("boot.log"), many);
  // The file holds 3,890 bytes, far below the byte limit, so only the line limit acts: of 400
  // lines, 100 to 399 remain.
  auto lines = ShellLog::SonSatirlar("boot", 1000);
  ASSERT_EQ(lines.size(), 300u);
  EXPECT_EQ(lines.front(), "satir 100");
  EXPECT_EQ(lines.back(), "satir 399");

  // Lines of 1,000 bytes: only the whole ones inside the last 64 KiB come back, and
  // the tail may start inside a two-byte letter without breaking the text.
  std::string big;
  for (int i = 0; i < 100; ++i) {
    std::string line = std::to_string(1000 + i) + " ";
    while (line.size() < 999) line += "ş";
    big += line.substr(0, 999) + "\n";
  }
  testkit::WriteFile(Dosya("package.log"), big);
  lines = ShellLog::SonSatirlar("package", 300);
  ASSERT_EQ(lines.size(), 65u);  // 65,536 / 1,000 whole lines fit, the partial first one is dropped
  EXPECT_EQ(lines.front().substr(0, 5), "1035 ");
  EXPECT_EQ(lines.back().substr(0, 5), "1099 ");
  for (const auto& l : lines) EXPECT_EQ(l.size(), 999u);
}

// Names are compared whole and untrimmed, and a full-width letter does not pass for its ASCII
// twin. The list does not limit writing: Yaz accepts other channel names, which the concurrency
// test relies on.
TEST_F(ShellLogTest, KanalGecerliKnowsTheThreeChannelsInAnyCase) {
  struct Case {
    std::optional<std::string_view> name;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"boot", true}, {"Package", true}, {"CRASH", true},   {std::nullopt, false}, {"", false},
      {"  ", false},  {" boot", false},  {"crash2", false}, {"ｂoot", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShellLog::KanalGecerli(c.name), c.valid) << c.name.value_or("<null>");
}

// The two files of a channel are added up, 100 + 50 for boot. A channel without files, here
// package, has no entry at all instead of a zero.
TEST_F(ShellLogTest, SizesCountBothGenerationsAndClearingEmptiesEverything) {
  testkit::WriteFile(Dosya("boot.log"), std::string(100, 'b'));
  testkit::WriteFile(Dosya("boot.1.log"), std::string(50, 'b'));
  testkit::WriteFile(Dosya("crash.1.log"), std::string(7, 'c'));
  ShellLog::Hata("kod", "ayrinti");
  const auto crashBytes = 7 + static_cast<long long>(fs::file_size(Dosya("crash.log")));

  const std::vector<std::pair<std::string, long long>> expected = {{"boot", 150},
                                                                   {"crash", crashBytes}};
  EXPECT_EQ(ShellLog::Boyutlar(), expected);
  EXPECT_EQ(ShellLog::SonHata(), "kod: ayrinti");

  ShellLog::Temizle();
  EXPECT_TRUE(ShellLog::Boyutlar().empty());
  EXPECT_EQ(ShellLog::SonHata(), "");
  EXPECT_EQ(ShellLog::SonHataKod(), "");
  EXPECT_FALSE(fs::exists(Dosya("boot.1.log")));
}

// A partly failed clear leaves the last error in place, in contrast to the full clear above, which
// empties it.
TEST_F(ShellLogTest, ClearingThatFailsWarnsAndKeepsTheLastError) {
  ShellLog::Hata("kod");
  fs::create_directories(Dosya("package.1.log") / "dolu");  // a folder that unlink cannot remove
  ShellLog::Temizle();
  EXPECT_TRUE(
      platform.console().Contains(platform::LogType::Warning, "[ShellLog] temizlenemedi: "));
  EXPECT_EQ(ShellLog::SonHata(), "kod");
  EXPECT_FALSE(fs::exists(Dosya("crash.log")));  // the other files still went
}

// Only SonHataKod cuts the code to 64 characters; SonHata and the file line carry all 70. SonHata
// also keeps the real line break, which the file line folds.
TEST_F(ShellLogTest, HataKeepsACutMaskedUnfoldedLastError) {
  const std::string longCode(70, 'k');
  ShellLog::Hata(longCode, std::string("bir\nsatır token=gizli"));
  EXPECT_EQ(ShellLog::SonHataKod(), std::string(64, 'k') + "\u2026");
  EXPECT_EQ(ShellLog::SonHata(), longCode + ": bir\nsatır token=***");

  // SonHata is cut as a whole, code included: "uzun: " takes 6 of the 300 characters and leaves
  // 294 for the detail.
  ShellLog::Hata("uzun", std::string(400, 'x'));
  EXPECT_EQ(ShellLog::SonHata(), "uzun: " + std::string(294, 'x') + "\u2026");
  const auto lines = Satirlar(Dosya("crash.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Govde(lines[0]), longCode + " bir \u23CE satır token=***");
}

// A blocked file affects just its own channel: both boot lines are lost, the package line is
// written. The console stays empty, so the counter is the only sign of the loss.
TEST_F(ShellLogTest, FailedWritesAreCountedSilently) {
  fs::create_directories(Dosya("boot.log"));  // the file's place is taken by a folder
  ShellLog::Boot("a");
  ShellLog::Boot("b");
  ShellLog::Paket("c");
  EXPECT_EQ(ShellLog::YazilamayanSatir(), 2);
  EXPECT_TRUE(platform.console().Captured().empty());
  EXPECT_EQ(Satirlar(Dosya("package.log")).size(), 1u);
}

TEST(ShellLogWithoutEngine, LinesAreLostNotWrittenIntoTheWorkingFolder) {
  platform::ResetAllStatics();
  const auto stray = fs::current_path() / "boot.log";
  // A boot.log already lying in the working folder would make the later check meaningless, so the
  // test stops here.
  ASSERT_FALSE(fs::exists(stray));
  ShellLog::Boot("kod", "ayrinti");
  EXPECT_EQ(ShellLog::YazilamayanSatir(), 1);
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_TRUE(ShellLog::Boyutlar().empty());
  // Resets again so that the lost line counted here does not carry over into the next test.
  platform::ResetAllStatics();
}

class ShellLogKurTest : public ShellLogTest {};

// The last line of the old crash file becomes the last error, stamp included: 30 characters of
// stamp and code plus 270 of the 400 letters make up the 300 kept. A second Kur must not add
// another opening line.
TEST_F(ShellLogKurTest, WritesTheFirstLineOnceAndTakesThePreviousCrashLine) {
  const std::string previous = "2025-03-01 08:15:02 exception " + std::string(400, 'e');
  testkit::WriteFile(Dosya("crash.log"), "eski\n" + previous + "\n");
  // False here although lines can be written before Kur; it turns true once Kur has succeeded.
  EXPECT_FALSE(ShellLog::Yazilabilir());
  ShellLog::Kur();
  ShellLog::Kur();
  EXPECT_TRUE(ShellLog::Yazilabilir());
  EXPECT_EQ(ShellLog::SonHataKod(), "onceki_acilis");
  EXPECT_EQ(ShellLog::SonHata(), previous.substr(0, 300) + "\u2026");

  const auto boot = Satirlar(Dosya("boot.log"));
  ASSERT_EQ(boot.size(), 1u);
  EXPECT_EQ(Govde(boot[0]), "acilis kabuk p1 \u00B7 kontrat 4 \u00B7 apk 1.4.0 \u00B7 Android");
}

TEST_F(ShellLogKurTest, WithoutACrashFileTheLastErrorStaysEmpty) {
  ShellLog::Kur();
  EXPECT_EQ(ShellLog::SonHata(), "");
  EXPECT_EQ(ShellLog::SonHataKod(), "");
}

TEST_F(ShellLogKurTest, AFailedSetUpSwitchesLoggingOff) {
  // The data folder's place is taken by a file: the log folder cannot be made.
  const auto file = platform.root() / "not-a-folder";
  testkit::WriteFile(file, "x");
  platform.engine().folders.persistentData = file;
  ShellLog::Kur();
  EXPECT_FALSE(ShellLog::Yazilabilir());
  EXPECT_EQ(platform.console().CountContaining("[ShellLog] kurulamadı (log kapalı): "), 1u);

  // Writes are now dropped without being counted as lost.
  platform.engine().folders.persistentData = platform.root() / "data";
  ShellLog::Boot("sonra");
  EXPECT_FALSE(fs::exists(Dosya("boot.log")));
  EXPECT_EQ(ShellLog::YazilamayanSatir(), 0);
}

// After Kur, Error, Assert and Exception messages become crash lines whose code is the type in
// lower case, while Log and Warning pass by. A stack trace follows the message after " | ".
// SonHata holds the bare message here, without the code prefix that Hata adds.
TEST_F(ShellLogKurTest, ConsoleErrorsReachTheCrashChannel) {
  ShellLog::Kur();
  auto& console = platform.console();
  console.Log("duz mesaj");
  console.Warning("uyari");
  console.Error("bir hata token=gizli");
  console.Write(platform::LogType::Assert, "iddia");
  console.Write(platform::LogType::Exception, "patladi", "at A()\nat B()");
  console.Write(platform::LogType::Exception, "yigitsiz");

  std::vector<std::string> bodies;
  for (const auto& l : Satirlar(Dosya("crash.log"))) bodies.push_back(Govde(l));
  const std::vector<std::string> expected = {"error bir hata token=***", "assert iddia",
                                             "exception patladi | at A() \u23CE at B()",
                                             "exception yigitsiz"};
  EXPECT_EQ(bodies, expected);
  EXPECT_EQ(ShellLog::SonHataKod(), "exception");
  EXPECT_EQ(ShellLog::SonHata(), "yigitsiz");
}

TEST_F(ShellLogKurTest, FloodStopsDiskWritesAtThe500thErrorLine) {
  ShellLog::Kur();
  for (int i = 1; i <= 505; ++i) platform.console().Error("hata " + std::to_string(i));
  const auto lines = Satirlar(Dosya("crash.log"));
  // The 501 lines are 499 errors, the notice and the 500th error, so the notice comes just before
  // the line that reaches the limit. Errors 501 to 505 no longer touch the disk but still replace
  // the last error in memory.
  ASSERT_EQ(lines.size(), 501u);
  EXPECT_EQ(Govde(lines[498]), "error hata 499");
  EXPECT_EQ(Govde(lines[499]),
            "cokme_seli bu çalışmada 500 hata satırına ulaşıldı; diske yazma durduruldu");
  EXPECT_EQ(Govde(lines[500]), "error hata 500");
  EXPECT_EQ(ShellLog::SonHata(), "hata 505");
  EXPECT_EQ(ShellLog::SonHataKod(), "error");
}

// Eight threads write at once, each line to one of eight channels, so every file
// sees all threads, rotates once under contention, and still holds all its lines.
// At the same time console errors race through the hook into the crash channel.
TEST(ShellLogConcurrency, NoLineIsLostInterleavedOrPartial) {
  testkit::TestPlatform platform;
  ShellLog::Kur();
  constexpr int kThreads = 8;
  constexpr int kLines = 10000;
  constexpr int kErrorsPerThread = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        // For a given i the eight threads hit eight different channels, so each channel receives
        // one line per index, 10,000 in all.
        ShellLog::Yaz("k" + std::to_string((t + i) % kThreads), "t" + std::to_string(t),
                      std::to_string(i));
        // Every 100th index also raises a console error, 800 in all, so the 500-line limit is
        // reached while the threads compete for it.
        if (i % (kLines / kErrorsPerThread) == 0)
          platform::Engine::Current().console.Error("e" + std::to_string(t) + " " +
                                                    std::to_string(i));
      }
    });
  }
  for (auto& th : threads) th.join();

  std::set<std::pair<int, int>> seen;
  for (int k = 0; k < kThreads; ++k) {
    const auto base = ShellLog::Klasor() / ("k" + std::to_string(k));
    // The rotated file is read first because it holds the older lines; only then must each
    // thread's index rise across both files.
    std::vector<int> last(kThreads, -1);
    for (const auto& file :
         {fs::path(base.string() + ".1.log"), fs::path(base.string() + ".log")}) {
      // Each channel receives 278,890 bytes. file_size throws on a missing file, so every channel
      // must have rotated, yet a second rotation would discard the first generation and break the
      // total below. DosyaEnCokBayt therefore has to stay below that size and above about half of
      // it.
      EXPECT_LE(static_cast<long long>(fs::file_size(file)), ShellLog::DosyaEnCokBayt);
      for (const auto& line : Satirlar(file)) {
        ASSERT_TRUE(Kalip(line, "9999-99-99 99:99:99 t9 +")) << line;
        // After the stamp come "t" at 20, the thread digit at 21, a blank at 22 and the index from
        // 23. A single digit is enough only while kThreads is at most 10.
        const int t = line[21] - '0';
        const int i = std::stoi(line.substr(23));
        EXPECT_EQ((t + i) % kThreads, k);
        EXPECT_GT(i, last[t]) << "thread " << t << " out of order in channel " << k;
        last[t] = i;
        EXPECT_TRUE(seen.emplace(t, i).second) << line;
      }
    }
  }
  // A line is either found once or counted as lost, and both together must give 80,000.
  EXPECT_EQ(static_cast<long long>(seen.size()) + ShellLog::YazilamayanSatir(),
            static_cast<long long>(kThreads) * kLines);

  // Each channel keeps its current file and at most one rotated generation.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(ShellLog::Klasor()))
    names.insert(e.path().filename().string());
  // crash.1.log is not in the set, so the 501 crash lines must fit into one file. boot.log comes
  // from the opening line that Kur writes.
  std::set<std::string> allowed = {"boot.log", "crash.log"};
  for (int k = 0; k < kThreads; ++k) {
    allowed.insert("k" + std::to_string(k) + ".log");
    allowed.insert("k" + std::to_string(k) + ".1.log");
  }
  for (const auto& n : names) EXPECT_TRUE(allowed.count(n)) << n;

  // The hook wrote exactly the first 500 errors plus the flood notice, each whole.
  int errors = 0, notices = 0;
  for (const auto& line : Satirlar(ShellLog::Klasor() / "crash.log")) {
    if (Govde(line).rfind("cokme_seli ", 0) == 0) {
      ++notices;
    } else {
      EXPECT_TRUE(Kalip(line, "9999-99-99 99:99:99 error e9 +")) << line;
      ++errors;
    }
  }
  // More than 500 errors or a second notice would mean that two threads had passed the limit check
  // together.
  EXPECT_EQ(errors, ShellLog::CokmeSatirTavan);
  EXPECT_EQ(notices, 1);
  // Which thread raises the last error is not fixed, so only its shape is checked.
  EXPECT_TRUE(Kalip(ShellLog::SonHata(), "e9 +")) << ShellLog::SonHata();
}

}  // namespace
}  // namespace zarnovel::core
