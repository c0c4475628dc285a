/*
 * Prints what the walk decides on the console that the base class was given, one call giving one
 * text. No method keeps state, so the calls may come in whatever order the walk makes them.
 */
#include "container/container_reporter.h"

#include <string>

#include "common/text.h"
#include "container/messages.h"

namespace vived {
namespace {

namespace msg = container_messages;

}  // namespace

void ConsoleReporter::zipFailed(ZipStep step, int code) {
  // There is no default, so a compiler that warns of unhandled enumerators points here when
  // ZipStep grows; a value without a case prints nothing.
  switch (step) {
    case ZipStep::globalInfo:
      console().print(msg::kGlobalInfoFailed, code);
      break;
    case ZipStep::memberInfo:
      console().print(msg::kFileInfoFailed, code);
      break;
    case ZipStep::nextMember:
      console().print(msg::kNextFileFailed, code);
      break;
    case ZipStep::openMember:
      console().print(msg::kOpenMemberFailed, code);
      break;
    case ZipStep::readMember:
      console().print(msg::kReadFailed, code);
      break;
    case ZipStep::closeMember:
      console().print(msg::kCloseMemberFailed, code);
      break;
  }
}

void ConsoleReporter::unzipping(std::string_view baseName) {
  // The pointer is used within this one statement, so a string returned by value still lives when
  // print reads it.
  console().print(msg::kUnzippingMember, AddOnNames::printableName(baseName).c_str());
}

void ConsoleReporter::extracting(std::string_view baseName) {
  console().print(msg::kExtractingMember, AddOnNames::printableName(baseName).c_str());
}

void ConsoleReporter::cannotCreate(std::string_view baseName) {
  console().print(msg::kCannotCreate, AddOnNames::printableName(baseName).c_str());
}

void ConsoleReporter::memberNotWritten() {
  console().print(msg::kWriteFailed);
}

void ConsoleReporter::outOfMemory() {
  console().print(msg::kNoMemory);
}

}  // namespace vived
