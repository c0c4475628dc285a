// What the install journal costs an installation: many small files written
// the installer's way (new files, then the same files replaced in batches
// flushed to disk), once without the journal and once recording into it.
//
//   build/bench/vived_journal_bench [FOLDER] [FILES] [ROUNDS] [create|replace]
//
// FOLDER (default: a new folder in the current one) must not exist yet.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive/installer.h"
#include "journal/journal.h"
#include "platform/file_system.h"
#include "platform/platform.h"

namespace {

using vived::journal::Journal;
namespace platform = vived::platform;
namespace fs = std::filesystem;

struct Payload {
  std::vector<std::string> paths;
  std::vector<std::string> contents;
};

Payload makePayload(int files, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> size(0, 8192);
  Payload payload;
  for (int i = 0; i < files; ++i) {
    payload.paths.push_back("data/many/f" + std::to_string(i % 200) + "/file" + std::to_string(i) +
                            ".dat");
    payload.contents.emplace_back(static_cast<std::size_t>(size(random)),
                                  static_cast<char>('a' + i % 26));
  }
  return payload;
}

// The working folder, which runOnce makes the bench's folder.
platform::FileSystem& files() {
  static const std::unique_ptr<platform::FileSystem> system = platform::openFileSystem(".");
  return *system;
}

// Flushes the file system that holds folder: a batch of one file, which the
// system's file system makes durable with one flush of the whole disk.
void settle(const fs::path& folder) {
  const std::unique_ptr<platform::FileSystem> here = platform::openFileSystem(folder.string());
  std::unique_ptr<platform::StagedFile> marker = here->stage("settle.mark", true, nullptr);
  if (!marker || !marker->finish()) return;
  here->commitBatch({marker.get()});
  here->removeFile("settle.mark");
}

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// New files, each linked under its name as soon as it is written.
double createAll(const Payload& payload, Journal* journal) {
  const auto start = std::chrono::steady_clock::now();
  if (journal) journal->beginInstallation("bench.vkt", 0);
  for (std::size_t i = 0; i < payload.paths.size(); ++i) {
    const std::string& path = payload.paths[i];
    if (journal) journal->beforeCreate(path);
    std::unique_ptr<platform::StagedFile> file = files().stage(path, true, nullptr);
    if (!file) {
      vived::createFolders(files(), path);
      file = files().stage(path, true, nullptr);
    }
    if (!file) continue;
    file->write(payload.contents[i].data(), payload.contents[i].size());
    file->commit();
    if (journal) journal->afterWrite(path);
  }
  if (journal) journal->endInstallation();
  return seconds(start);
}

// Replacements in batches of 128: written and closed, one flush of the file
// system, then renamed over their targets.
double replaceAll(const Payload& payload, Journal* journal) {
  const auto start = std::chrono::steady_clock::now();
  if (journal) journal->beginInstallation("bench.vkt", 0);
  std::vector<std::pair<std::unique_ptr<platform::StagedFile>, std::size_t>> batch;
  auto commitBatch = [&] {
    if (batch.empty()) return;
    if (journal) journal->commit();
    std::vector<platform::StagedFile*> staged;
    for (auto& item : batch) staged.push_back(item.first.get());
    files().commitBatch(staged);
    for (auto& item : batch) {
      if (journal) journal->afterWrite(payload.paths[item.second]);
    }
    batch.clear();
  };
  for (std::size_t i = 0; i < payload.paths.size(); ++i) {
    const std::string& path = payload.paths[i];
    if (journal) journal->beforeReplace(path);
    std::unique_ptr<platform::StagedFile> file = files().stage(path, false, nullptr);
    if (!file) continue;
    const std::string content = payload.contents[i] + "+";
    file->write(content.data(), content.size());
    file->finish();
    batch.emplace_back(std::move(file), i);
    if (batch.size() >= 128) commitBatch();
  }
  commitBatch();
  if (journal) journal->endInstallation();
  return seconds(start);
}

struct Times {
  double create = 0;
  double replace = 0;
};

// Which runs to time; both without a choice.
bool g_create = true;
bool g_replace = true;

Times runOnce(const fs::path& folder, const Payload& payload, bool withJournal) {
  fs::create_directories(folder);
  fs::current_path(folder);
  std::unique_ptr<Journal> journal;
  if (withJournal) {
    std::string problem;
    journal = Journal::openForInstalling(problem);
    if (!journal) {
      std::fprintf(stderr, "no journal: %s\n", problem.c_str());
      std::exit(1);
    }
  }
  Times times;
  // The replace run needs the files; its journal then records only it.
  times.create = createAll(payload, g_create ? journal.get() : nullptr);
  if (g_replace) times.replace = replaceAll(payload, journal.get());
  journal.reset();
  fs::current_path(folder.parent_path());
  fs::remove_all(folder);
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path base = fs::absolute(argc > 1 ? argv[1] : "journal-bench");
  const int files = argc > 2 ? std::atoi(argv[2]) : 20000;
  if (argc > 4) {
    g_create = std::string(argv[4]) == "create";
    g_replace = std::string(argv[4]) == "replace";
  }
  if (fs::exists(base)) {
    std::fprintf(stderr, "%s exists already\n", base.string().c_str());
    return 2;
  }
  fs::create_directories(base);
  const Payload payload = makePayload(files, 1);
  const int kRounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  std::vector<Times> plain;
  std::vector<Times> journaled;
  runOnce(base / "warm-up", payload, true);
  // Alternating which goes first, each after the disk has settled, so that
  // neither pays for the other's write-back.
  for (int round = 0; round < kRounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool withJournal = (round + turn) % 2 == 1;
      settle(base);
      (withJournal ? journaled : plain)
          .push_back(runOnce(base / (withJournal ? "journal" : "plain"), payload, withJournal));
    }
  }
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  auto column = [&](const std::vector<Times>& runs, double Times::*field) {
    std::vector<double> values;
    for (const Times& t : runs) values.push_back(t.*field);
    return median(values);
  };
  const double createPlain = column(plain, &Times::create);
  const double createJournal = column(journaled, &Times::create);
  const double replacePlain = column(plain, &Times::replace);
  const double replaceJournal = column(journaled, &Times::replace);
  std::printf("%d files, median of %d rounds\n", files, kRounds);
  std::printf("| run     | without journal | with journal | cost   | target |\n");
  std::printf("|---------|-----------------|--------------|--------|--------|\n");
  if (g_create) {
    std::printf("| create  | %13.3f s | %10.3f s | %+5.1f %% | 10 %%   |\n", createPlain,
                createJournal, (createJournal / createPlain - 1) * 100);
  }
  if (g_replace) {
    std::printf("| replace | %13.3f s | %10.3f s | %+5.1f %% | 20 %%   |\n", replacePlain,
                replaceJournal, (replaceJournal / replacePlain - 1) * 100);
  }
  fs::remove_all(base);
  return 0;
}
