// vkt plan against the install it plans: random game folders and archives,
// seeded, in the code pages 1252, 1251 and 65001, with names in other letter
// cases, names too long once decoded, links that lead nowhere, deletions,
// conditions and containers, members that fail their CRC included. The
// install is watched from a layer right over the disk; every planned
// outcome, size, identical flag and the space needed must be what it did.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>

#include "archive/archive_builder.h"
#include "archive/format.h"
#include "archive/installer.h"
#include "container/container.h"
#include "encoding/code_page.h"
#include "game/facts.h"
#include "platform/file_system_layer.h"
#include "support/game_folder.h"
#include "support/run_vkt.h"
#include "support/zip_maker.h"
#include "vkt/plan.h"

namespace vived::vkt {
namespace {

// What one committed file did on disk.
struct SeenWrite {
  // Filled from written when the file is committed, so it is the size of what was really passed
  // on.
  std::int64_t bytes = 0;
  std::optional<std::string> old;  // the file replaced
  std::string written;
};

// Keeps the bytes a staged file is given, and those of the file it replaces.
class SeeingStagedFile final : public platform::StagedFile {
 public:
  // seen is borrowed and has to outlive the staged file. The old bytes are handed in because they
  // must be read before a commit can replace them.
  SeeingStagedFile(std::unique_ptr<platform::StagedFile> inner, std::optional<std::string> old,
                   std::deque<SeenWrite>& seen)
      : inner_(std::move(inner)), seen_(seen) {
    write_.old = std::move(old);
  }
  const std::string& target() const override { return inner_->target(); }
  bool replacesExisting() const override { return inner_->replacesExisting(); }
  platform::Status write(const char* data, std::size_t size) override {
    write_.written.append(data, size);
    return inner_->write(data, size);
  }
  // Copies through this object's own write() instead of handing the copy to inner_; otherwise the
  // bytes would go past written, and the size and identical flag would come out wrong.
  platform::CopyResult copyFrom(platform::ReadableFile& source, std::int64_t count,
                                const platform::CopyProgress& progress) override {
    return platform::copyThroughBuffer(source, *this, count, progress, 4096);
  }
  platform::Status finish() override { return inner_->finish(); }
  platform::CommitResult commit() override {
    const platform::CommitResult result = inner_->commit();
    // Only a commit that succeeded is queued. A discarded or failed file leaves no record, which
    // keeps the queue in step with the written() calls of InstallWatcher.
    if (result == platform::CommitResult::committed) {
      write_.bytes = static_cast<std::int64_t>(write_.written.size());
      seen_.push_back(write_);
    }
    return result;
  }
  void discard() override { inner_->discard(); }

 private:
  std::unique_ptr<platform::StagedFile> inner_;
  std::deque<SeenWrite>& seen_;
  SeenWrite write_;
};

class SeeingFileSystem final : public platform::FileSystemLayer {
 public:
  SeeingFileSystem(std::unique_ptr<platform::FileSystem> inner, std::deque<SeenWrite>& seen)
      : FileSystemLayer(std::move(inner)), seen_(seen) {}
  std::unique_ptr<platform::StagedFile> stage(const std::string& target, bool targetSeenMissing,
                                              platform::Status* why) override {
    // Stays without a value if the target cannot be opened, while an empty file gives an empty
    // string. The difference counts: writing nothing over an empty file is an identical
    // replacement, writing nothing to a new path is a create.
    std::optional<std::string> old;
    if (std::unique_ptr<platform::ReadableFile> file = inner().openForReading(target)) {
      old.emplace();
      char buffer[4096];
      for (std::int64_t got; (got = file->read(buffer, sizeof buffer)) > 0;) {
        old->append(buffer, static_cast<std::size_t>(got));
      }
    }
    std::unique_ptr<platform::StagedFile> staged = inner().stage(target, targetSeenMissing, why);
    if (!staged) return nullptr;
    return std::make_unique<SeeingStagedFile>(std::move(staged), std::move(old), seen_);
  }

 private:
  std::deque<SeenWrite>& seen_;
};

// The install's decisions as planned entries, every file replaced.
class InstallWatcher final : public InstallObserver, public ContainerObserver {
 public:
  // Pairs callbacks with disk writes purely by order: each written() takes the oldest record in
  // seen, so a record too many or too few would shift the sizes of all entries after it.
  explicit InstallWatcher(std::deque<SeenWrite>& seen) : seen_(seen) {}
  std::vector<PlannedEntry> entries;

  void cannotOpen(std::string_view) override {}
  void notAnArchive() override {}
  void archiveDamaged(std::string_view) override {}
  void description(std::string_view) override {}
  void archiveBegins(std::string_view) override {
    // The container's copy of the member is not one of its entries.
    if (copyMade_ && !seen_.empty()) seen_.pop_front();
    copyMade_ = false;
  }
  void outsideGameFolder(const EntryName& entry, bool) override { add(entry, Outcome::outside); }
  void reservedName(const EntryName& entry, bool) override { add(entry, Outcome::outside); }
  void deleting(const EntryName&) override {}
  void deleted(const EntryName& entry, bool removed) override {
    add(entry, removed ? Outcome::deleteFile : Outcome::nothingToDelete);
  }
  void skipped(const EntryName& entry, SkipReason reason) override {
    // Keeps one entry where the installer tells of both conditions, as PlanRecorder does. The
    // words "folder" and "file" serve only this check; comparable() clears them before the
    // comparison.
    if (reason == SkipReason::fileMissing && !entries.empty() &&
        entries.back().outcome == Outcome::keep && entries.back().reason == "folder" &&
        entries.back().path == entry.path) {
      return;  // the same entry's second condition
    }
    add(entry, Outcome::keep).reason = reason == SkipReason::folderMissing ? "folder" : "file";
  }
  ReplaceAnswer replaceQuestion(const EntryName&) override { return ReplaceAnswer::yes; }
  void written(const EntryName& entry, bool replaced) override {
    // Here the installer's own flag decides between replace and create, while the plan takes it
    // from the looking layer, so the comparison sets two separate sources against each other.
    PlannedEntry& done = add(entry, replaced ? Outcome::replace : Outcome::create);
    if (seen_.empty()) return;
    const SeenWrite write = seen_.front();
    seen_.pop_front();
    done.bytes = write.bytes;
    done.oldSize = write.old ? static_cast<std::int64_t>(write.old->size()) : 0;
    done.identical = write.old && *write.old == write.written;
  }
  // Makes no difference by the kind of failure, unlike PlanRecorder, which turns an unreadable
  // archive into a state without an entry.
  void failed(const EntryName& entry, EntryFailure) override { add(entry, Outcome::cannotCreate); }
  void cannotCreate(const EntryName& entry) override { add(entry, Outcome::cannotCreate); }
  void waitForAcknowledgement() override {}

  void zipFailed(ZipStep, int) override {}
  void unzipping(std::string_view) override {}
  void extracting(std::string_view) override { copyMade_ = true; }
  void cannotCreate(std::string_view) override {}
  void memberNotWritten() override {}
  void outOfMemory() override {}

 private:
  PlannedEntry& add(const EntryName& entry, Outcome outcome) {
    PlannedEntry done;
    done.path = std::string(entry.path);
    done.outcome = outcome;
    entries.push_back(done);
    return entries.back();
  }

  std::deque<SeenWrite>& seen_;
  bool copyMade_ = false;
};

// Installs path in the working folder as vived does and tells what it did.
std::vector<PlannedEntry> installWatched(const std::string& path, bool container) {
  // Declared before files so that it is destroyed after it: the layer and its staged files hold a
  // reference to this queue.
  std::deque<SeenWrite> seen;
  std::unique_ptr<platform::FileSystem> files =
      platform::openFileSystem(".", [&seen](std::unique_ptr<platform::FileSystem> system) {
        return std::make_unique<SeeingFileSystem>(std::move(system), seen);
      });
  // Found through the same file system the install uses, so the code page set in the game folder
  // decides how the archive's names are decoded.
  const AddOnNames names = addOnNamesIn(*files);
  // The install makes the journal's folder first, where no file stands.
  if (!files->isPresentFile(".vived")) files->makeFolder(".vived");
  InstallWatcher watcher(seen);
  if (container) {
    // The watcher is passed twice because it is both observers; sharing one object lets
    // extracting() and archiveBegins() work together with written().
    unzipContainer(path, *files, watcher, watcher, names);
  } else {
    installArchive(path, *files, watcher, names);
  }
  return watcher.entries;
}

// Names as an archive stores them in each code page, with other letter
// cases of the same names.
struct CodePageNames {
  // raw holds the bytes as stored in an archive, not UTF-8 unless the code page is 65001;
  // fillGameFolder decodes them before using them on disk.
  unsigned codePage;
  std::vector<std::string> raw;
};

// Some literals are split because a hex escape takes in every hex digit that follows: "\xdc"
// joined to "ber" would swallow the b and the e. The name of 130 accented letters is 134 bytes in
// the archive but 264 in UTF-8, as each letter becomes two bytes, which passes the usual limit of
// 255 for a file name.
const CodePageNames kNames[] = {
    {1252,
     {"caf\xe9.txt", "CAF\xc9.TXT",
      "\xdc"
      "ber/a.txt",
      "\xfc"
      "BER/A.txt",
      std::string(130, '\xe9') + ".txt"}},
    {1251,
     {"\xe6.txt", "\xc6.txt", "\xe6/\xe6.txt", "\xc6/\xc6.TXT", std::string(130, '\xe6') + ".txt"}},
    {65001,
     {"\xc3\xbc.txt", "\xc3\x9c.txt",
      "\xc3\x9c"
      "ber/a.txt",
      "\xc3\xbc"
      "ber/A.TXT",
      "caf\xe9.txt"}},
};

// Chosen to collide: "dir" and "sound" can be files where other names need folders, "dir\\b.txt"
// is another spelling of "dir/b.txt", and the rest bring in paths that are refused or too long.
const std::vector<std::string> kAsciiNames = {
    "a.txt",     "A.TXT",    "dir/b.txt",  "DIR/B.TXT",           "dir",   "new/c.txt",
    "NEW/C.txt", "link.txt", "dir\\b.txt", std::string(260, 'n'), "sound", "sound/in.txt",
    "../up.txt", ".vived/x", ".vived",     "data/CON.txt"};

// So few contents make identical replacements common, and the lengths 1, 2, 4 and 0 make files
// grow as well as shrink.
const std::string kContents[] = {"1", "22", "same", ""};

struct Round {
  // All choices of a round are drawn from this one generator, so adding or moving a draw changes
  // everything after it for the same seed.
  std::mt19937 random;
  explicit Round(unsigned seed) : random(seed) {}
  std::size_t below(std::size_t n) {
    // n must be at least 1: for 0 the upper bound would wrap round to the largest size_t.
    // chance(4) is true when the draw from 0 to 3 gives 0, one time in four.
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  }
  bool chance(std::size_t inN) { return below(inN) == 0; }
};

std::string randomArchive(Round& round, const CodePageNames& names) {
  ArchiveBuilder archive;
  const std::size_t count = 1 + round.below(8);
  // Zero stands here twice so that an entry without conditions comes up in two draws of six.
  const std::uint32_t flagChoices[] = {
      0, 0, requireFile, requireFolder, requireFile | requireFolder, deleteFile};
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& path = round.chance(2) ? names.raw[round.below(names.raw.size())]
                                              : kAsciiNames[round.below(kAsciiNames.size())];
    archive.addEntry(storedEntry("\\" + path, kContents[round.below(4)],
                                 flagChoices[round.below(std::size(flagChoices))]));
  }
  return archive.bytes();
}

void fillGameFolder(Round& round, testing::GameFolder& game, const CodePageNames& names) {
  const CodePage decoder(names.codePage);
  // Names the code page the archives of this round are written in, so that the install decodes
  // them as decoder does below.
  game.write("inf/app.ini", "[vived]\r\nCodePage=" + std::to_string(names.codePage) + "\r\n");
  for (std::size_t i = 0, n = round.below(6); i < n; ++i) {
    const std::string& raw = round.chance(2) ? names.raw[round.below(names.raw.size())]
                                             : kAsciiNames[round.below(kAsciiNames.size())];
    // Decoded as the install would decode it, so that files in the folder and entries in the
    // archive can meet under one name.
    std::string onDisk = decoder.toUtf8(raw);
    std::replace(onDisk.begin(), onDisk.end(), '\\', '/');
    if (onDisk.size() > 200 || game.exists(onDisk)) continue;
    const std::filesystem::path at = game.path() / onDisk;
    std::error_code failed;
    std::filesystem::create_directories(at.parent_path(), failed);
    if (failed) continue;  // a file where its folder would go
    // ASSERT_EQ returns from the function it stands in, which must be void; the test itself goes
    // on after such a failure.
    if (round.chance(5)) {
      ASSERT_EQ(symlink("nowhere", at.c_str()), 0);
    } else {
      game.write(onDisk, kContents[round.below(4)]);
    }
  }
}

// One line for each entry, so a mismatch shows which entry differs. Replacing a 2-byte a.txt by
// "1" reads "replace a.txt 1 2".
std::string describe(const std::vector<PlannedEntry>& entries) {
  std::ostringstream text;
  for (const PlannedEntry& e : entries) {
    text << outcomeName(e.outcome) << ' ' << e.path << ' ' << e.bytes;
    if (e.outcome == Outcome::replace) text << ' ' << e.oldSize << (e.identical ? " same" : "");
    text << '\n';
  }
  return text.str();
}

// Takes a copy and clears what the two sides word differently or what has no meaning for the
// outcome, so that only real differences are left.
std::vector<PlannedEntry> comparable(std::vector<PlannedEntry> entries) {
  for (PlannedEntry& e : entries) {
    e.reason.clear();
    if (e.outcome != Outcome::create && e.outcome != Outcome::replace) e.bytes = 0;
    if (e.outcome != Outcome::replace) {
      e.oldSize = 0;
      e.identical = false;
    }
  }
  return entries;
}

// Works the space out again from what the install did, without using the plan's totals. Creating
// "same" needs 4 bytes, replacing "1" by "same" needs 3 more, and replacing "22" by "1" adds
// nothing.
std::int64_t spaceNeeded(const std::vector<PlannedEntry>& entries) {
  std::int64_t needed = 0;
  for (const PlannedEntry& e : entries) {
    if (e.outcome == Outcome::create) needed += e.bytes;
    if (e.outcome == Outcome::replace && e.bytes > e.oldSize) needed += e.bytes - e.oldSize;
  }
  return needed;
}

TEST(PlanProperty, EveryPlanIsWhatTheInstallThenDid) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    Round round(seed);
    const CodePageNames& names = kNames[round.below(std::size(kNames))];
    testing::GameFolder game;
    fillGameFolder(round, game, names);
    const bool container = round.chance(4);
    const std::string path = container ? "addon.zip" : "addon.vkt";
    if (container) {
      testing::ZipMaker zip;
      zip.add("first.vkt", randomArchive(round, names));
      // The base name is a reserved device name, so such a member may come between others without
      // adding any planned entries.
      if (round.chance(3)) zip.add("con.vkt", randomArchive(round, names));
      // Found damaged only at its end: nothing of it is installed.
      if (round.chance(2)) {
        zip.add("crc.vkt", randomArchive(round, names), testing::kStored).declareWrongCrc();
      }
      // Always comes after the damaged member, so a plan that kept that member's changes would
      // differ here from what the install does.
      zip.add("dir/second.VKT", randomArchive(round, names));
      ASSERT_TRUE(zip.writeTo(path));
    } else {
      game.write(path, randomArchive(round, names));
    }

    // Both plans have to be made before installWatched, which changes the folder they describe.
    // Planning twice also shows that the first plan left the folder as it was, since the second
    // must still give the right space.
    const FilePlan plan = planInWorkingFolder(path);
    std::vector<PlannedEntry> planned;
    for (const ArchivePlan& archive : plan.archives) {
      planned.insert(planned.end(), archive.entries.begin(), archive.entries.end());
    }
    const testing::VktRun json = testing::runVkt({"plan", "--json", path});
    const std::vector<PlannedEntry> done = installWatched(path, container);
    const std::string seen = describe(comparable(done));
    EXPECT_EQ(describe(comparable(planned)), seen) << "seed " << seed;
    // The closing brace makes the whole number match: without it, 12 would also be found in 123.
    EXPECT_NE(json.out.find("\"bytesNeeded\":" + std::to_string(spaceNeeded(done)) + "}"),
              std::string::npos)
        << "seed " << seed << "\n"
        << json.out;
  }
}

}  // namespace
}  // namespace vived::vkt

#endif
