/*
 * Checks the support ticket and code verification calls against a local HTTP server: what the
 * request carries, which answers count as success, which message the caller gets and what the boot
 * log records. Most tests set the server's answer for a path, then let Kayit() or Kod() run the
 * routine and frames until its callback has fired, and compare the captured arguments. The topic
 * and body tests call the static helpers directly and need no answer.
 */
#include "core/support/destek_sunucu.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/package/paket_telemetri.hpp"
#include "core/support/shell_tani.hpp"
#include "destek_ortam.hpp"

namespace zarnovel::core::test {
namespace {

// Expected whenever no HTTP answer arrives, for a refused connection as well as a timeout. The
// texts are compared exactly, so a change of wording must be made here too.
constexpr const char* kBaglantiYok = "İnternet bağlantısı yok. Bu işlem için bağlantı gerekiyor.";
// Expected only for a ticket answered with status 200 whose body does not accept it. Other
// statuses give a message with the status number in it.
constexpr const char* kKayitRed = "Kayıt kabul edilmedi. Lütfen biraz sonra tekrar deneyin.";
// The code check gives this one text for each refusal, whether the status is 200, 403 or 500.
constexpr const char* kKodRed = "Kod geçersiz ya da süresi dolmuş.";

struct KayitCevap {
  // Set only by the callback; the frame loop stops on it.
  bool geldi = false;
  bool ok = false;
  std::optional<std::string> no, mesaj;
};

struct KodCevap {
  bool geldi = false;
  bool ok = false;
  // No expected answer has -1, since a refusal reports 0, so a callback that never ran can be told
  // from a refusal.
  int sure = -1;
  std::optional<std::string> mesaj;
};

class DestekSunucuTest : public DestekOrtami {
 protected:
  KayitCevap Kayit(std::optional<std::string> konu = "cokme",
                   std::optional<std::string> aciklama = "oyun açılmıyor") {
    // The callback writes to this local by reference, so the wait below has to end before the
    // function returns. On a timeout the EXPECT fails and geldi stays false.
    KayitCevap c;
    EXPECT_TRUE(Calistir(DestekSunucu::KayitGonder(konu, aciklama,
                                                   [&](bool ok, auto no, auto mesaj) {
                                                     // Assigning the whole struct sets geldi together
                                                     // with the results, so the wait never ends on a
                                                     // half-filled answer.
                                                     c = {true, ok, no, mesaj};
                                                   }),
                         [&] { return c.geldi; }));
    return c;
  }
  // The default arguments are only filler: the outcome comes from the answer the test gave the
  // server.
  KodCevap Kod(std::string challenge = "0427", std::string kod = "AbC123xyz") {
    KodCevap c;
    EXPECT_TRUE(Calistir(DestekSunucu::KodDogrula(challenge, kod,
                                                  [&](bool ok, int sure, auto mesaj) {
                                                    c = {true, ok, sure, mesaj};
                                                  }),
                         [&] { return c.geldi; }));
    return c;
  }
  std::vector<std::string> Boot() { return ShellLog::SonSatirlar("boot", 300); }
  // Matches part of a line, so callers can leave out whatever stands before or after the text they
  // look for.
  bool BootSatiri(std::string_view parca) {
    for (const auto& s : Boot())
      if (s.find(parca) != std::string::npos) return true;
    return false;
  }
};

TEST_F(DestekSunucuTest, TopicsOutsideTheKnownFourBecomeOther) {
  // The match is exact: a capital letter or a leading space is enough to fall back to "diger", as
  // do null and empty.
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {"acilmiyor", "acilmiyor"},
      {"yukleme_takildi", "yukleme_takildi"},
      {"indirme_hatasi", "indirme_hatasi"},
      {"cokme", "cokme"},
      {"Cokme", "diger"},
      {" cokme", "diger"},
      {std::nullopt, "diger"},
      {"", "diger"},
  };
  for (const auto& [konu, beklenen] : cases)
    EXPECT_EQ(DestekSunucu::KonuNormalize(konu), beklenen) << konu.value_or("(null)");
}

TEST_F(DestekSunucuTest, TicketBodyCarriesTheReportAsAnObject) {
  // The outer spaces and the newline must go, while the inner quotes stay and come out escaped.
  const std::string govde = DestekSunucu::KayitGovdesi("cokme", "  \"tırnak\"\n ");
  // Compared as text rather than as parsed JSON, so the order of the fields is fixed as well.
  const std::string onek =
      R"({"v":1,"installId":")" + PaketTelemetri::InstallId() +
      R"(","apk":14,"shellBuild":1,"platform":"Android",)"
      R"("paketSurum":"embedded","konu":"cokme","aciklama":"\"tırnak\"","tani":)";
  // The diagnostics go in last and unquoted, which makes them a nested object and not a string.
  EXPECT_EQ(govde, onek + ShellTani::AlanlarJson() + "}");
  const auto j = nlohmann::json::parse(govde);
  EXPECT_TRUE(j["tani"].is_object());
  EXPECT_EQ(j["tani"]["kusak"], "p1");
}

TEST_F(DestekSunucuTest, DescriptionIsTrimmedAndCut) {
  const std::string bin(1500, 'a');
  // A character outside the basic plane is two units and never split.
  const std::string cift = std::string(999, 'b') + "😀" + "cc";
  // Trimming comes before the cut: cutting "  " plus 1500 letters at 1000 first would leave 998.
  // In the emoji case 999 + 2 units pass the limit of 1000, so the whole character is dropped and
  // the "cc" after it does not move up.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, ""},
      {"   \t ", ""},
      {"  " + bin + "  ", std::string(1000, 'a')},
      {cift, std::string(999, 'b')},
      {"ğüşıöç", "ğüşıöç"},
  };
  for (const auto& [aciklama, beklenen] : cases) {
    const auto j = nlohmann::json::parse(DestekSunucu::KayitGovdesi("diger", aciklama));
    EXPECT_EQ(j["aciklama"], beklenen);
  }
}

TEST_F(DestekSunucuTest, TicketAnswers) {
  struct Durum {
    const char* ad;
    testkit::HttpAnswer cevap;
    bool ok;
    std::optional<std::string> no;
    std::optional<std::string> mesaj;
    const char* log;
  };
  // Acceptance needs status 200 and a hata of 0, as a number or a string; a missing hata is a
  // refusal. With another status the body does not count, so 500 with hata 0 still fails.
  const Durum cases[] = {
      {"number zero",
       {.body = R"({"hata":0,"kayitNo":"T-77"})"},
       true,
       "T-77",
       std::nullopt,
       "destek_kayit T-77"},
      {"string zero",
       {.body = R"({"kayitNo":"A1","hata":"0"})"},
       true,
       "A1",
       std::nullopt,
       "destek_kayit A1"},
      {"no hata field",
       {.body = R"({"kayitNo":"A1"})"},
       false,
       std::nullopt,
       kKayitRed,
       "destek_kayit_red 200"},
      {"refused",
       {.body = R"({"hata":3})"},
       false,
       std::nullopt,
       kKayitRed,
       "destek_kayit_red 200"},
      {"server error",
       {.status = 500, .body = R"({"hata":0})"},
       false,
       std::nullopt,
       "Sunucuya ulaşıldı ama işlem tamamlanamadı (500).",
       "destek_kayit_hata 500"},
      {"forbidden",
       {.status = 403, .body = R"({"hata":1})"},
       false,
       std::nullopt,
       "Sunucuya ulaşıldı ama işlem tamamlanamadı (403).",
       "destek_kayit_hata 403"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ad);
    server.Answer("/api/destek/kayit", c.cevap);
    const auto r = Kayit();
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.no, c.no);
    EXPECT_EQ(r.mesaj, c.mesaj);
    EXPECT_TRUE(BootSatiri(c.log)) << c.log;
  }
}

TEST_F(DestekSunucuTest, RequestsArePlainJsonPostsWithoutAuthorization) {
  // A stored token gives the calls something they could leak; the body check below looks for its
  // first letters.
  platform.prefs().SetString("authToken", "eyJhbGciOi.gizli.jeton");
  server.Answer("/api/destek/kayit", {.body = R"({"hata":0,"kayitNo":"1"})"});
  server.Answer("/api/destek/kod/dogrula", {.body = R"({"hata":0})"});
  Kayit();
  Kod("0427", "KOD9");
  const auto istekler = server.requests();
  // Asserted, because the indexes below need both requests to be there.
  ASSERT_EQ(istekler.size(), 2u);
  for (const auto& i : istekler) {
    EXPECT_EQ(i.method, "POST");
    EXPECT_EQ(i.Header("Content-Type"), "application/json");
    EXPECT_EQ(i.Header("Authorization"), std::nullopt);
    EXPECT_EQ(i.body.find("eyJ"), std::string::npos);
  }
  EXPECT_EQ(istekler[0].path, "/api/destek/kayit");
  EXPECT_EQ(istekler[1].path, "/api/destek/kod/dogrula");
  // The challenge travels as a string, so the leading zero of "0427" is kept.
  EXPECT_EQ(istekler[1].body, R"({"installId":")" + PaketTelemetri::InstallId() +
                                  R"(","apk":14,"shellBuild":1,"challenge":"0427","kod":"KOD9"})");
}

TEST_F(DestekSunucuTest, WithoutAServerTheNetworkMessageComes) {
  // Points the API address at a port that refuses connections, replacing the record the fixture
  // wrote.
  testkit::WriteFile(platform.folders().resources / "AppConfig.json",
                     R"({"apiBaseUrl":"http://127.0.0.1:)" +
                         std::to_string(testkit::HttpServer::RefusedPort()) + R"("})");
  platform::ResetAllStatics();  // read the record again
  ShellLog::Kur();
  const auto kayit = Kayit();
  EXPECT_FALSE(kayit.ok);
  EXPECT_EQ(kayit.mesaj, kBaglantiYok);
  // Status 0 stands for no HTTP answer at all.
  EXPECT_TRUE(BootSatiri("destek_kayit_hata 0 "));

  const auto kod = Kod();
  EXPECT_FALSE(kod.ok);
  EXPECT_EQ(kod.sure, 0);
  EXPECT_EQ(kod.mesaj, kBaglantiYok);
  EXPECT_FALSE(BootSatiri("destek_kod"));  // nothing is logged without an answer
}

TEST_F(DestekSunucuTest, CodeCheckAnswers) {
  struct Durum {
    testkit::HttpAnswer cevap;
    bool ok;
    int sure;
    std::optional<std::string> mesaj;
    const char* log;
  };
  // A lifetime that is missing, zero, negative, unreadable or too large becomes 300 seconds:
  // 99999999999 does not fit a 32-bit int, and "--45" is no number. Spaces and a single plus sign
  // are accepted, so " +45 " gives 45.
  const Durum cases[] = {
      {{.body = R"({"hata":0,"gecerlilikSaniye":900})"},
       true,
       900,
       std::nullopt,
       "destek_kod_ok 900s"},
      {{.body = R"({"hata":0})"}, true, 300, std::nullopt, "destek_kod_ok 300s"},
      {{.body = R"({"hata":"0","gecerlilikSaniye":0})"},
       true,
       300,
       std::nullopt,
       "destek_kod_ok 300s"},
      {{.body = R"({"hata":0,"gecerlilikSaniye":-20})"},
       true,
       300,
       std::nullopt,
       "destek_kod_ok 300s"},
      {{.body = R"({"hata":0,"gecerlilikSaniye":" +45 "})"},
       true,
       45,
       std::nullopt,
       "destek_kod_ok 45s"},
      {{.body = R"({"hata":0,"gecerlilikSaniye":"--45"})"},
       true,
       300,
       std::nullopt,
       "destek_kod_ok 300s"},
      {{.body = R"({"hata":0,"gecerlilikSaniye":"abc"})"},
       true,
       300,
       std::nullopt,
       "destek_kod_ok 300s"},
      {{.body = R"({"hata":0,"gecerlilikSaniye":99999999999})"},
       true,
       300,
       std::nullopt,
       "destek_kod_ok 300s"},
      {{.body = R"({"hata":1})"}, false, 0, kKodRed, "destek_kod_red 200"},
      {{.status = 403, .body = R"({"hata":"yanlis"})"}, false, 0, kKodRed, "destek_kod_red 403"},
      // The body of an error status is read: the server's verdict counts.
      {{.status = 403, .body = R"({"hata":0,"gecerlilikSaniye":60})"},
       true,
       60,
       std::nullopt,
       "destek_kod_ok 60s"},
      {{.status = 500, .body = "iç hata"}, false, 0, kKodRed, "destek_kod_red 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cevap.body);
    server.Answer("/api/destek/kod/dogrula", c.cevap);
    const auto r = Kod();
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.sure, c.sure);
    EXPECT_EQ(r.mesaj, c.mesaj);
    EXPECT_TRUE(BootSatiri(c.log)) << c.log;
  }
}

TEST_F(DestekSunucuTest, TheCodeAndDeviceCodeNeverReachTheLogs) {
  const std::string challenge = "8264";
  const std::string kod = "Q7W3ZX9K2M";
  // Covers both the accepted and the refused log line.
  for (int status : {200, 403, 500}) {
    server.Answer("/api/destek/kod/dogrula",
                  {.status = status, .body = status == 200 ? R"({"hata":0})" : R"({"hata":1})"});
    Kod(challenge, kod);
  }
  ShellLog::Hata("son", "satir");  // the files exist and are written to
  const std::string loglar = LogDosyalari();
  // Without this, empty logs would pass the two absence checks below.
  ASSERT_NE(loglar.find("destek_kod_ok"), std::string::npos);
  EXPECT_EQ(loglar.find(challenge), std::string::npos);
  EXPECT_EQ(loglar.find(kod), std::string::npos);
  for (const auto& satir : platform.console().Captured())
    EXPECT_EQ(satir.message.find(kod), std::string::npos) << satir.message;
}

TEST_F(DestekSunucuTest, AServerThatStallsTimesOutAfterTenSeconds) {
  server.Answer("/api/destek/kod/dogrula", {.stall = true});
  KodCevap c;
  const auto basla = std::chrono::steady_clock::now();
  int kareler = 0;
  // Started directly rather than through Kod(), whose wait ends after 15 seconds, so that frames
  // can be counted and the limit can be 60.
  ShellRuntime::Calistir(DestekSunucu::KodDogrula("1", "2", [&](bool ok, int sure, auto mesaj) {
    c = {true, ok, sure, mesaj};
  }));
  // Frames keep running while the request waits.
  ASSERT_TRUE(platform.RunUntilRealtime(
      [&] {
        ++kareler;
        return c.geldi;
      },
      60));
  const double gecen =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - basla).count();
  // Half a second of tolerance below the timeout, and a wide margin above it for slow machines.
  EXPECT_GE(gecen, DestekSunucu::TimeoutSaniye - 0.5);
  EXPECT_LT(gecen, DestekSunucu::TimeoutSaniye + 30);
  // A request that blocked the frame loop would leave only a few frames here.
  EXPECT_GT(kareler, 100);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.mesaj, kBaglantiYok);
}

}  // namespace
}  // namespace zarnovel::core::test
