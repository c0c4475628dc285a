// Times each of the journal's views, as the window serves them, in the game
// folder it is run in: vived_views_bench ROUNDS INSTALLATION ADD-ONS.
// Prints one line per view: its name, the median and the slowest time in
// milliseconds, the median processor time (user and system: what the view
// costs where other programs share the processor), and the size of its JSON.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "journal/views.h"

namespace {

using vived::journal::View;

// The three times are in milliseconds, and bytes is the JSON size from the last round.
struct Timing {
  double median = 0;
  double slowest = 0;
  double processor = 0;
  std::size_t bytes = 0;
};

// Takes the values by copy, so sorting leaves the caller's order alone. There must be at least one
// value. An even count gives the upper of the two middle values: 1, 2, 3, 4 gives index 2, which
// is 3.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Calls the view rounds times, which must be at least 1 for the medians to exist. A failed view
// ends the whole program with exit code 2, so no line is printed for it.
Timing timeView(int rounds, const std::function<View()>& view) {
  std::vector<double> times;
  std::vector<double> processorTimes;
  std::size_t bytes = 0;
  for (int round = 0; round < rounds; ++round) {
    // The processor clock starts before the wall clock and is read again after it, so its span
    // encloses the timed call and also covers the status check.
    const std::clock_t processorStart = std::clock();
    const auto start = std::chrono::steady_clock::now();
    const View made = view();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (made.status != vived::journal::ViewStatus::ok) {
      std::fprintf(stderr, "a view failed: %s\n", made.problem.c_str());
      std::exit(2);
    }
    times.push_back(took.count());
    // The conversion to double comes before the division, which keeps fractions: 2500 ticks at
    // 1,000,000 per second become 2.5 ms.
    processorTimes.push_back(static_cast<double>(std::clock() - processorStart) * 1000.0 /
                             CLOCKS_PER_SEC);
    bytes = made.json.size();
  }
  return {median(times), *std::max_element(times.begin(), times.end()), median(processorTimes),
          bytes};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vived_views_bench ROUNDS INSTALLATION ADD-ONS\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  const std::int64_t big = std::atoll(argv[2]);
  const int addOns = std::atoi(argv[3]);
  namespace j = vived::journal;
  const std::vector<std::pair<const char*, std::function<View()>>> views = {
      {"history (all, JSON)", [] { return j::historyView(); }},
      {"history (page of 100)",
       [] {
         return j::historyView({0, 100});
       }},
      {"show (page of 500)",
       [big] {
         return j::installationView(big, {0, 500});
       }},
      {"show (last page of 500)",
       [big] {
         // The offset is fixed, so this is the last page only for an installation of 10,000 files:
         // 9500 + 500 = 10,000.
         return j::installationView(big, {9500, 500});
       }},
      {"conflicts", [] { return j::conflictsView(); }},
      {"installed, for each add-on",
       [addOns] {
         // The lookup is built once per round and then asked about each add-on, and both parts are
         // timed. A failure travels back as an unreadable View, which timeView reports. The JSON
         // is just the number of matches, so the size column shows its count of digits.
         std::string problem;
         const auto installed = j::installedAddOns(problem);
         View view;
         if (!installed) return View{j::ViewStatus::unreadable, "", problem};
         std::size_t found = 0;
         for (int i = 0; i < addOns; ++i) {
           const j::AddOnFile file{"addons/a" + std::to_string(i) + ".vkt",
                                   static_cast<std::uint32_t>(i), 1000 + i};
           found += installed->madeFrom(file).size();
         }
         view.json = std::to_string(found);
         return view;
       }},
      {"undo preview (95 files)", [] { return j::undoPreviewView(2); }},
      {"undo preview (10,000 files)", [big] { return j::undoPreviewView(big); }},
  };
  for (const auto& [name, view] : views) {
    const Timing timing = timeView(rounds, view);
    std::printf("%-28s %9.1f %9.1f %9.1f %10zu\n", name, timing.median, timing.slowest,
                timing.processor, timing.bytes);
  }
  return 0;
}
