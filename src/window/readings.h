// The reads that run in the server's background (window/background.h), and
// how their results are answered a page at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal/views.h"
#include "vkt/plan.h"
#include "window/addon_catalog.h"
#include "window/background.h"

namespace vived::window {

// What verify found: only the files that changed since their installation
// are kept; the others are counted.
struct VerifyReading {
  journal::ViewStatus status = journal::ViewStatus::ok;
  std::vector<journal::VerifiedFile> changed;
  std::int64_t asInstalled = 0;
};
VerifyReading readVerify();
// {"state":"done","read":N,"total":N,"offset":N,"files":[a page of the
//  changed files],"asInstalled":N,"changed":N}; read: the read's number.
std::string verifyPageJson(const VerifyReading& reading, std::uint64_t read,
                           const journal::Paging& paging);

// The listing of GET /api/addons, as JSON; each add-on reported to
// progress as it is examined.
std::string listAddOnsJson(AddOnCatalog& catalog, ReadProgress& progress);

// An answer as it will go out: its HTTP status and its body.
struct Answer {
  int status = 200;
  std::string json;
};
// The plan of file (relative to the game folder) as GET
// /api/addons/ID/plan answers it.
// Besides the plan's members: "replacing":[{"index","installation"}] for
// each file it replaces, whose it is (an installation as the history shows
// it, or 0 for the game's own), and "installations":{"ID":"file"}.
Answer readPlan(const std::string& file);
// Those two members, without the braces around them.
std::string replacedOwnersJson(const vkt::FilePlan& plan);

}  // namespace vived::window
