/*
 * Holds one fault plan for the whole process and counts the bytes granted to reads and writes
 * against its limits. Disarmed, it grants everything.
 */
#include "platform/fault_injection.h"

#include <algorithm>

namespace vived::platform::faults {
namespace {

bool g_armed = false;
FaultPlan g_plan;
std::int64_t g_read = 0;
std::int64_t g_written = 0;

// With a limit of 10 and 8 used, a want of 5 gets 2 and the next call gets -1. A negative limit
// grants all and counts nothing.
std::int64_t take(std::int64_t limit, std::int64_t& used, std::size_t want) {
  if (!g_armed || limit < 0) return static_cast<std::int64_t>(want);
  const std::int64_t left = limit - used;
  if (left <= 0) return -1;
  const std::int64_t allowed = std::min(left, static_cast<std::int64_t>(want));
  used += allowed;
  return allowed;
}

}  // namespace

void arm(const FaultPlan& plan) {
  g_plan = plan;
  // Each arming starts both counts anew.
  g_read = 0;
  g_written = 0;
  g_armed = true;
}

void disarm() {
  g_armed = false;
}

bool armed() {
  return g_armed;
}

std::int64_t takeRead(std::size_t want) {
  return take(g_plan.readsFailAfter, g_read, want);
}

std::int64_t takeWrite(std::size_t want) {
  return take(g_plan.writesFailAfter, g_written, want);
}

bool commitAllowed() {
  return !g_armed || !g_plan.commitFails;
}

bool makeFolderAllowed() {
  return !g_armed || !g_plan.makeFolderFails;
}

bool hardLinksAllowed() {
  return !g_armed || !g_plan.noHardLinks;
}

}  // namespace vived::platform::faults
