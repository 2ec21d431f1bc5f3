#pragma once
// Whether this test program runs under a sanitizer (ASan or TSan, with GCC or
// clang): such a build runs several times slower, and a preloaded shim cannot
// come before the sanitizer's runtime.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZV_SANITIZED 1
#endif
#endif
#ifndef ZV_SANITIZED
#define ZV_SANITIZED 0
#endif

namespace zarnovel::testkit {
inline constexpr bool kSanitized = ZV_SANITIZED;
}  // namespace zarnovel::testkit
