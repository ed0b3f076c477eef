#pragma once
// Whether this test program (and the `quarn` it starts) is the sanitizer
// build: its shadow memory inflates every process's resident size, so tests
// skip their memory thresholds there (what they measure otherwise still runs).
namespace quarn::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

}  // namespace quarn::test
