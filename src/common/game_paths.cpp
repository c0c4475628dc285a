/*
 * Names member copies by run, so that leftovers of other runs can be told from copies in use.
 */
#include "common/game_paths.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace vived {
namespace {

// Sixteen hex digits drawn once per run.
std::string drawRunToken() {
  std::uint64_t value = 0;
  try {
    std::random_device device;
    value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  } catch (...) {
    // No source of randomness: the clock tells runs apart well enough.
  }
  // Mixed in even when random_device worked; if it threw, value is still 0 and the clock alone
  // makes the token.
  value ^= static_cast<std::uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
  char digits[17] = {};
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
  return digits;
}

const std::string& thisRunsMemberCopyPrefix() {
  // Drawn once, since isLeftMemberCopy() must recognise the prefix that nextMemberCopyName() gives
  // out.
  static const std::string prefix = std::string(kMemberCopyMark) + drawRunToken() + "-";
  return prefix;
}

}  // namespace

std::string nextMemberCopyName() {
  // Atomic, so that concurrent calls get different numbers.
  static std::atomic<unsigned> counter{0};
  return thisRunsMemberCopyPrefix() + std::to_string(counter++);
}

bool isLeftMemberCopy(std::string_view name) {
  return name.starts_with(kMemberCopyMark) && !name.starts_with(thisRunsMemberCopyPrefix());
}

}  // namespace vived
