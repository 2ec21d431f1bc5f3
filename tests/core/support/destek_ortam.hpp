#pragma once
// A device for the support tests: a test engine whose API server is a local
// HTTP server, the shell log set up, and free storage the simulated Android
// reports as exactly 40 MiB.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/support/shell_log.hpp"
#include "kit/http_server.hpp"
#include "kit/temp_dir.hpp"
#include "kit/test_platform.hpp"
#include "platform/sim/sim_android.hpp"
#include "platform/sim/sim_java.hpp"
#include "shell/shell_runtime.hpp"

namespace zarnovel::core::test {

inline testkit::TestPlatformOptions DestekSecenekleri(std::string model = "Test Device") {
  testkit::TestPlatformOptions o;
  o.app.deviceModel = std::move(model);
  return o;
}

class DestekOrtami : public ::testing::Test {
 protected:
  explicit DestekOrtami(testkit::TestPlatformOptions options = DestekSecenekleri())
      : platform(std::move(options)) {
    // The configuration record is read on first use, so it is in place before anything runs.
    testkit::WriteFile(platform.folders().resources / "AppConfig.json",
                       R"({"apiBaseUrl":")" + server.url("/api/") + R"("})");
    if (platform.engine().java().available() && platform.java().android())
      platform.android().OverrideStatFs(platform::sim::StatFsFigures{4096, 100000, 20000, 10240});
    ShellLog::Kur();
  }

  // Every line of every log file, current and rotated.
  std::string LogDosyalari() const {
    std::string all;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(ShellLog::Klasor(), ec)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      all.append(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }

  // Runs a routine on the shell runner and frames until `bitti` holds.
  bool Calistir(Routine r, const std::function<bool()>& bitti, double saniye = 15) {
    ShellRuntime::Calistir(std::move(r));
    return platform.RunUntilRealtime(bitti, saniye);
  }

  testkit::HttpServer server;
  testkit::TestPlatform platform;
};

}  // namespace zarnovel::core::test
