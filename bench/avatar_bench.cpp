// In-process figures of the avatar catalog at the size a large site would list:
// parsing and sorting 5,000 entries (the work of one catalog load on the main
// thread), and the chooser's tag search over them.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "zarnovel/avatar_catalog.hpp"

namespace {

constexpr int kEntries = 5000;

// 5,000 active entries in shuffled order, each with three Turkish tags out of 40.
const std::string& CatalogText() {
  // Built on the first call and kept, so later callers share the same text. The benchmarks call it
  // before their timed loops, which keeps the building out of the figures.
  static const std::string text = [] {
    static const char* words[] = {
        "gülen",  "gözlük", "sakal", "şapka",  "kıvırcık", "sarı",  "ILIK",   "mavi",
        "çiçek",  "spor",   "İzmir", "deniz",  "güneş",    "kedi",  "köpek",  "kırmızı",
        "yeşil",  "mor",    "uzun",  "kısa",   "bıyık",    "saç",   "kel",    "ışık",
        "gece",   "yıldız", "ay",    "dağ",    "orman",    "nehir", "kar",    "yağmur",
        "rüzgar", "ateş",   "su",    "toprak", "taş",      "ağaç",  "yaprak", "çay"};
    // The fixed seed gives the same catalog on each run, so figures can be compared.
    std::mt19937 random(7);
    nlohmann::json avatars = nlohmann::json::array();
    for (int i = 0; i < kEntries; ++i) {
      const bool kadin = i % 2;
      const std::string id =
          std::string(kadin ? "kadin" : "erkek") + "/avatar_" + std::to_string(i) + ".png";
      // 5,000 entries share 1,000 possible sort values, so the sort has to deal with ties. The
      // three tags are drawn independently and may repeat within an entry.
      avatars.push_back(
          {{"id", id},
           {"path", "/img/avatar/" + id},
           {"gender", kadin ? "kadin" : "erkek"},
           {"sort_order", static_cast<int>(random() % 1000)},
           {"active", true},
           {"rev", std::to_string(random() % 100)},
           {"tags", {words[random() % 40], words[random() % 40], words[random() % 40]}}});
    }
    return nlohmann::json{
        {"version", 7}, {"published_at", "2026-12-01T00:00:00Z"}, {"avatars", avatars}}
        .dump();
  }();
  return text;
}

void BM_CatalogParseAndSort(benchmark::State& state) {
  const std::string& text = CatalogText();
  // The list lives inside the loop body, so freeing it is timed along with the parse.
  for (auto _ : state) {
    auto list = zarnovel::avatar::AvatarCatalog::Parse(text);
    benchmark::DoNotOptimize(list.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["entries"] = kEntries;
}
BENCHMARK(BM_CatalogParseAndSort)->Unit(benchmark::kMillisecond);

// The catalog is parsed once, outside the timing. The count of the last pass is reported as
// `hits`, which shows whether a query matched at all.
void BM_CatalogSearch(benchmark::State& state, const char* query) {
  const auto list = zarnovel::avatar::AvatarCatalog::Parse(CatalogText());
  std::size_t found = 0;
  for (auto _ : state) {
    auto hits = zarnovel::avatar::AvatarCatalog::Search(list, query);
    found = hits.size();
    benchmark::DoNotOptimize(hits.data());
  }
  state.counters["hits"] = static_cast<double>(found);
}
// The word list spells this tag "ILIK", so the query meets it only if the search folds the Turkish
// dotless I.
BENCHMARK_CAPTURE(BM_CatalogSearch, one_word, "ılık")->Unit(benchmark::kMicrosecond);
// Mixes an upper-case form of a tag with a word that is found in the id and gender fields but not
// among the tags.
BENCHMARK_CAPTURE(BM_CatalogSearch, two_words, "SAKAL kadin")->Unit(benchmark::kMicrosecond);
// No generated field contains this text, so it times a pass over the entries that collects
// nothing.
BENCHMARK_CAPTURE(BM_CatalogSearch, no_hit, "zzz")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
