// In-process figures: SHA-256 throughput of the digest the store uses, the
// store's file digest against the same loop with other read sizes, and the
// cost of one manifest signature check.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/package/paket_depo.hpp"
#include "core/package/paket_imza.hpp"
#include "platform/digest.hpp"
#include "platform/base64.hpp"

namespace {

void BM_Sha256(benchmark::State& state) {
  const std::string data(static_cast<std::size_t>(state.range(0)), 'z');
  for (auto _ : state) {
    zarnovel::Sha256 h;
    h.Update(data);
    benchmark::DoNotOptimize(h.Final());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(1 << 20)->Arg(16 << 20);

// A 64 MiB file of random bytes, written once and read from the page cache by
// every file-digest benchmark; removed when the program ends.
class DigestFile {
 public:
  DigestFile() {
    const char* tmp = std::getenv("TMPDIR");
    path_ = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
            ("zarnovel-microbench-" + std::to_string(::getpid()) + ".bin");
    // Written 16 KiB at a time, as a download arrives: how a file was written
    // decides the size of its page-cache pages, and with them the read cost.
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(2048);  // 16 KiB
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    for (std::int64_t done = 0; done < kBytes;) {
      for (auto& word : block) word = random();
      const auto n = ::write(fd, block.data(), block.size() * sizeof(block[0]));
      if (n <= 0) break;
      done += n;
    }
    ::close(fd);
  }
  ~DigestFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  DigestFile(const DigestFile&) = delete;
  DigestFile& operator=(const DigestFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  static constexpr std::int64_t kBytes = std::int64_t{64} << 20;

 private:
  std::filesystem::path path_;
};

const DigestFile& TheDigestFile() {
  static const DigestFile file;
  return file;
}

// The store's own file digest, as the installer and PaketDepo::Sha256 run it.
void BM_DosyaSha256(benchmark::State& state) {
  const auto& file = TheDigestFile();
  for (auto _ : state) {
    std::string error;
    auto hex = zarnovel::core::PaketDepo::DosyaSha256(file.path(), error);
    if (!hex) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(hex);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * DigestFile::kBytes);
}
BENCHMARK(BM_DosyaSha256)->Unit(benchmark::kMillisecond);

// The same read-and-hash loop with the read size as the argument: a read that
// fits the CPU's cache is hashed while it is still there.
void BM_ReadAndSha256(benchmark::State& state) {
  const auto& file = TheDigestFile();
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto buffer = std::make_unique_for_overwrite<char[]>(size);
  for (auto _ : state) {
    const int fd = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("cannot open the digest file");
      break;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    zarnovel::Sha256 digest;
    for (ssize_t n; (n = ::read(fd, buffer.get(), size)) > 0;)
      digest.Update(buffer.get(), static_cast<std::size_t>(n));
    ::close(fd);
    benchmark::DoNotOptimize(digest.Final());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * DigestFile::kBytes);
}
BENCHMARK(BM_ReadAndSha256)
    ->Unit(benchmark::kMillisecond)
    ->Arg(16 << 10)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20);

// A signed manifest of a typical size, signed with a key made for the run.
struct Signed {
  std::string key;
  std::string manifest;
  std::string signature;
};

Signed MakeSigned() {
  Signed s;
  s.manifest = R"({"schema":1,"version":"p1-bench","shellBuild":1,"files":[)";
  for (int i = 0; i < 64; ++i)
    s.manifest +=
        (i ? "," : "") + std::string(R"({"path":"hot/p1-bench/f)") + std::to_string(i) +
        R"(.bin","sha256":"00000000000000000000000000000000000000000000000000000000000000ff","size":4194304})";
  s.manifest += "]}";
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY_keygen_init(kctx);
  EVP_PKEY_keygen(kctx, &pkey);
  EVP_PKEY_CTX_free(kctx);
  std::vector<unsigned char> pub(32);
  std::size_t publen = pub.size();
  EVP_PKEY_get_raw_public_key(pkey, pub.data(), &publen);
  std::vector<unsigned char> sig(64);
  std::size_t siglen = sig.size();
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestSignInit(md, nullptr, nullptr, nullptr, pkey);
  EVP_DigestSign(md, sig.data(), &siglen, reinterpret_cast<const unsigned char*>(s.manifest.data()),
                 s.manifest.size());
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(pkey);
  s.key = zarnovel::Base64Encode(std::span<const std::uint8_t>(pub.data(), pub.size()));
  s.signature = zarnovel::Base64Encode(std::span<const std::uint8_t>(sig.data(), sig.size()));
  return s;
}

void BM_ManifestSignature(benchmark::State& state) {
  const auto s = MakeSigned();
  for (auto _ : state) {
    std::optional<std::string> kod;
    bool ok = zarnovel::core::PaketImza::VerifyWithKey(s.key, s.manifest, s.signature, kod);
    if (!ok) state.SkipWithError("signature did not verify");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_ManifestSignature)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
