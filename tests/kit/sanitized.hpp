#pragma once
// ZV_SANITIZED is 1 in a build with AddressSanitizer or ThreadSanitizer: tests
// that preload a shim into a child, or that kill children at random moments
// under a sanitizer's slowdown, skip there.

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
