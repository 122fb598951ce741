// Which sanitizer the build runs under, for the few places whose memory or
// timing must differ there: MORVANE_ASAN under AddressSanitizer,
// MORVANE_TSAN under ThreadSanitizer, MORVANE_SANITIZED under either.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define MORVANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVANE_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define MORVANE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MORVANE_TSAN 1
#endif
#endif

#if defined(MORVANE_ASAN) || defined(MORVANE_TSAN)
#define MORVANE_SANITIZED 1
#endif
