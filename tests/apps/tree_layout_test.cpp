/*
 * Table-driven checks of three text rules behind a package tree: how version names sort, which
 * file names stay out of a build, and which store addresses count as absolute.
 */
#include "pack/tree_layout.hpp"

#include <gtest/gtest.h>

namespace zarnovel::pack {
namespace {

TEST(PackVersionOrder, NumbersCountAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Runs of digits compare by value, so p1-9 comes before p1-10 although '9' is the greater
  // character. Equal values still need a fixed order when the spelling differs: p1-007 sorts
  // before p1-7.
  const Case cases[] = {
      {"p1-9", "p1-10", -1},
      {"p1-10", "p1-9", 1},
      {"p1-2026.12.9", "p1-2026.12.10", -1},
      {"p1-1.0", "p1-1.0", 0},
      {"p1-10", "p1-10a", -1},
      {"p1-007", "p1-7", -1},
      {"p1-7", "p1-008", -1},
      {"p1-beta", "p1-alpha", 1},
      {"p1-1", "p1-a", -1},
      {"p1-demo.5.1", "p1-demo.5.2", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // The swapped call must give the exact negative, so the results have to be -1, 0 or 1.
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(PackBuildFiles, WhatIsNotPartOfABuild) {
  for (const char* name : {".DS_Store", "Thumbs.db", "list.txt~", ".list.txt.swp", "a.swo",
                           "#notes#", "old.bak", ".git", ".hidden", "x.orig"})
    EXPECT_TRUE(NotPartOfBuild(name)) << name;
  for (const char* name :
       {"Zarnovel.Game.dll.bytes", "list.txt", "ortak.bin", "a-b_c+d~e.bin", "content.json", "#1"})
    EXPECT_FALSE(NotPartOfBuild(name)) << name;
}

TEST(PackStoreUrl, OnlyAbsoluteAddressesArePages) {
  for (const char* good :
       {"https://play.google.com/store/apps/details?id=x", "http://store.example/z",
        "market://details?id=com.x", "itms-apps://apps.apple.com/app/id1"})
    EXPECT_FALSE(StoreUrlProblem(good)) << good;
  // Near misses: "1http" starts its scheme with a digit, and the last one ends in a line break.
  for (const char* bad : {"play.google.com/store", "not a url", "https:", "https://", "https:/x",
                          "://x", "https://a b", "1http://x", "https://x\n"})
    EXPECT_TRUE(StoreUrlProblem(bad)) << bad;
}

}  // namespace
}  // namespace zarnovel::pack
