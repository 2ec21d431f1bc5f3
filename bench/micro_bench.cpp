// In-process figures: SHA-256 throughput of the digest the store uses, and
// the cost of one manifest signature check.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "core/package/paket_imza.hpp"
#include "shell/base64.hpp"
#include "shell/digest.hpp"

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
