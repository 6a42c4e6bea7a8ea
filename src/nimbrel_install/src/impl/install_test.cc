/*
 * Runs the whole install pipeline against fakes of its outside parts and checks the exit code, the
 * final state, the store's statuses, the registry and the reported events. A test configures the
 * command line, sets the component list the fake server answers with, scripts the faults it wants,
 * and only then builds the Install and calls Run. Download scripts run on a task thread of the
 * fake downloader, so what they share with the test is atomic, locked, or set before Run. Time
 * comes from a fake clock, so stalls and throttling are checked without real waiting.
 */
#include "src/nimbrel_install/src/impl/install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "src/common/base/md5.h"
#include "src/common/base/product_locations.h"
#include "src/common/base/registry_values.h"
#include "src/common/data/config_table.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/nimbrel_install/src/impl/testing/install_fixture.h"
#include "src/platform/paths.h"

namespace nimbrel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::FakeTransfer;
using ::testing::HasSubstr;

// Adds nothing to the fixture; it gives the case tables below a type their arrange lambdas can
// take by reference.
class InstallTest : public testing::InstallFixture {};

// Two components with no archive on disk give two downloads and two setups, so a component skipped
// in either stage shows in the counts.
TEST_F(InstallTest, SuccessfulRunDownloadsInstallsAndRegisters) {
  Configure({"--engine-type=1"});
  list_->server = List({Comp("store", 1, "store bytes"), Comp("box", 2, "box bytes")});
  auto install = MakeInstall();
  const RunOutcome outcome = install->Run();
  EXPECT_EQ(outcome.code, kExitSuccess);
  EXPECT_EQ(install->state(), kStateFinished);
  EXPECT_EQ(downloads_->starts.load(), 2);
  EXPECT_EQ(setup_->runs.load(), 2);
  EXPECT_EQ(base::ReadRegText(platform::Hive::kLocalMachine, RootKey(), L"Version", L""), L"5.0");
  // IsSupersetOf ignores order and further statuses, so progress reports in between do not disturb
  // the check.
  EXPECT_THAT(store_->statuses(), ::testing::IsSupersetOf({"INIT", "complete", "BeginInstall",
                                                           "Installing", "Installed"}));
  EXPECT_TRUE(HasEvent("installer_install_complete"));
}

// Every failure: its code, the store's last status, the product keys gone, the failure event.
TEST_F(InstallTest, FailuresEndWithTheirCodeAndCleanUp) {
  // A failure while listing or downloading ends with the store status "error" and the download
  // event; one from unpacking on ends with "InstallError" and the install event. Each row names
  // the pair for its stage.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(InstallTest&)> arrange;
    int32_t code;
    const char* store_status;
    const char* event;
  } cases[] = {
      {"list request failed",
       {},
       [](InstallTest& t) { t.list_->server.reset(); },
       kExitListRequestFailed,
       "error",
       "installer_download_complete"},
      {"download and fallback failed",
       {},
       [](InstallTest& t) {
         // Both ways have to fail for this code: the script fails every attempt, and the 404 fails
         // the fallback that follows them.
         t.downloads_->script = [](FakeTransfer&) { return teemo::Result::kHttpError; };
         t.fallback_status_ = 404;
       },
       kExitDownloadFailed,
       "error",
       "installer_download_complete"},
      {"disk full",
       {},
       [](InstallTest& t) {
         // The result alone says only that a write failed; ENOSPC in file_error is what makes it a
         // full disk. With EIO the same result is retried, as FullDiskEndsTheDownloadAtOnce shows.
         t.downloads_->script = [](FakeTransfer& x) {
           x.file_error = ENOSPC;
           return teemo::Result::kFileWriteFailed;
         };
       },
       kExitDiskFull,
       "error",
       "installer_download_complete"},
      {"md5 mismatch",
       {},
       [](InstallTest& t) {
         // The attempt reports success, and a scripted transfer carries no digest, so the wrong
         // bytes can be found only by hashing the archive on disk.
         t.downloads_->script = [](FakeTransfer& x) {
           std::ofstream(x.target) << "not the archive";
           return teemo::Result::kSuccess;
         };
       },
       kExitMd5Mismatch,
       "error",
       "installer_download_complete"},
      {"unpack library cannot be written",
       {},
       [](InstallTest&) {
         // A folder where the library goes, not empty, so it cannot be removed either.
         std::filesystem::path dll = *platform::ToHostPath(platform::JoinWindowsPath(
             base::ProductLocations::Instance().GetTempFolder(base::kTempInstallResources),
             L"7za.dll"));
         // A library left there as a plain file would make create_directories throw, so it goes
         // first; remove does nothing when the path is absent.
         std::filesystem::remove(dll);
         std::filesystem::create_directories(dll / "x");
       },
       kExitUnpackLibraryFailed,
       "InstallError",
       "installer_install_complete"},
      {"unpacking failed",
       {},
       [](InstallTest& t) { t.unpacker_->fail = true; },
       kExitUnpackFailed,
       "InstallError",
       "installer_install_complete"},
      {"store files missing",
       {},
       [](InstallTest& t) { t.unpacker_->with_store_files = false; },
       kExitFileMissing,
       "InstallError",
       "installer_install_complete"},
      {"setup failed",
       {},
       [](InstallTest& t) { t.setup_->exit_code = 1603; },
       kExitSetupFailed,
       "InstallError",
       "installer_install_complete"},
      {"install only without a cached list",
       {"--install-action=2"},
       [](InstallTest&) {},
       kExitStageFailed,
       "InstallError",
       "installer_install_complete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last status and the event parameter are read from what the run recorded, so nothing of
    // the previous case may remain.
    Reset();
    Configure(c.args);
    list_->server = List({Comp("store", 1, "store bytes")});
    // Keys of an earlier installation go too.
    base::WriteRegText(platform::Hive::kLocalMachine, RootKey(), L"InstallPath", L"C:\\old");
    base::WriteRegText(platform::Hive::kCurrentUser, RootKey(), L"x", L"y");
    // Comes after Configure and the list because a case may undo them: the first one empties the
    // server's answer, which the assignment above would otherwise fill again.
    c.arrange(*this);
    auto install = MakeInstall();
    EXPECT_EQ(install->Run().code, c.code);
    EXPECT_EQ(install->outcome().code, c.code);
    EXPECT_EQ(install->state(), kStateFailed);
    // An assertion that ends the test, since back() on an empty vector is undefined.
    ASSERT_FALSE(store_->statuses().empty());
    EXPECT_EQ(store_->statuses().back(), c.store_status);
    EXPECT_EQ(base::ReadRegText(platform::Hive::kLocalMachine, RootKey(), L"InstallPath", L""),
              L"");
    EXPECT_EQ(base::ReadRegText(platform::Hive::kCurrentUser, RootKey(), L"x", L""), L"");
    // "-1" marks a failure; a cancelled run reports "-2" instead.
    EXPECT_EQ(EventParam(c.event, "result"), "-1");
  }
}

// already on disk, or that came without a digest, are read again.
TEST_F(InstallTest, ArchivesAreHashedOnlyWhenNoDigestCameWithThem) {
  // downloads counts the attempts started and hashed the archives read back from disk. A digest
  // that came with the download is compared without a read, which is why a mismatch can still have
  // hashed at 0.
  struct Case {
    const char* name;
    std::function<void(InstallTest&)> arrange;
    int32_t code;
    int downloads;
    int hashed;
  } cases[] = {
      {"fresh download", [](InstallTest&) {}, kExitSuccess, 1, 0},
      {"fresh download that differs from the list",
       [](InstallTest& t) {
         // The download thread reads contents under this mutex. The fake reports the digest of the
         // bytes it serves, so "other bytes" fails against the list without the archive being
         // read.
         std::lock_guard<std::mutex> lock(t.downloads_->mutex);
         t.downloads_->contents["https://dl.test/store.7z"] = "other bytes";
       },
       kExitMd5Mismatch, 1, 0},
      {"archive in the cache", [](InstallTest& t) { t.PlaceArchive("store", "store bytes"); },
       kExitSuccess, 0, 1},
      {"downloader without a digest",
       [](InstallTest& t) {
         // Having a script at all is what drops the digest: the fake computes one only for the
         // bytes it writes itself. The content is right, so the single read ends in success.
         t.downloads_->script = [](FakeTransfer& x) {
           std::ofstream(x.target, std::ios::binary) << "store bytes";
           return teemo::Result::kSuccess;
         };
       },
       kExitSuccess, 1, 1},
      {"fallback download",
       [](InstallTest& t) {
         // All 15 attempts fail and the fallback then delivers the archive. No digest comes with
         // it, hence the one read.
         t.downloads_->script = [](FakeTransfer&) { return teemo::Result::kHttpError; };
       },
       kExitSuccess, 15, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Configure({});
    list_->server = List({Comp("store", 1, "store bytes")});
    c.arrange(*this);
    auto install = MakeInstall();
    EXPECT_EQ(install->Run().code, c.code);
    EXPECT_EQ(downloads_->starts.load(), c.downloads);
    std::lock_guard<std::mutex> lock(hashed_mutex_);
    EXPECT_EQ(static_cast<int>(hashed_.size()), c.hashed);
    for (const std::wstring& path : hashed_)
      EXPECT_EQ(path, install->ArchivePath(install->components()[0]));
  }
}

// The pipeline's own code says which step failed, while detail[0] carries the setup's exit code
// unchanged.
TEST_F(InstallTest, SetupFailureKeepsTheSetupsExitCode) {
  Configure({});
  list_->server = List({Comp("store", 1, "store bytes")});
  setup_->exit_code = 1603;
  auto install = MakeInstall();
  const RunOutcome outcome = install->Run();
  EXPECT_EQ(outcome.code, kExitSetupFailed);
  EXPECT_EQ(outcome.detail[0], 1603);
}

// The errors of the 15 failed attempts must not leak into the outcome: once the single fallback
// succeeds, both the code and detail[0] are 0.
TEST_F(InstallTest, FallbackSuccessAfterFailedAttemptsClearsTheCode) {
  Configure({});
  list_->server = List({Comp("store", 1, "store bytes")});
  downloads_->script = [](FakeTransfer&) { return teemo::Result::kHttpError; };
  auto install = MakeInstall();
  const RunOutcome outcome = install->Run();
  EXPECT_EQ(outcome.code, kExitSuccess);
  EXPECT_EQ(outcome.detail[0], 0);
  EXPECT_EQ(downloads_->starts.load(), 15);
  EXPECT_EQ(fallbacks_.load(), 1);
}

// A full disk is not a network fault: no further attempt or second way, and the code says so.
TEST_F(InstallTest, FullDiskEndsTheDownloadAtOnce) {
  Configure({});
  list_->server = List({Comp("store", 1, "store bytes")});
  // The partial file stands for what an interrupted transfer leaves behind. On a full disk it has
  // to be removed, as it would go on taking up space.
  downloads_->script = [](FakeTransfer& x) {
    std::ofstream(x.target.string() + ".teemo") << "partial";
    x.file_error = ENOSPC;
    return teemo::Result::kFileWriteFailed;
  };
  auto install = MakeInstall();
  EXPECT_EQ(install->Run().code, kExitDiskFull);
  EXPECT_EQ(downloads_->starts.load(), 1);
  EXPECT_EQ(fallbacks_.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(*platform::ToHostPath(Config().component_dir.get()) /
                                       "store.7z.teemo"));
  // Any other write failure is retried as before.
  Reset();
  Configure({});
  list_->server = List({Comp("store", 1, "store bytes")});
  // The same result with EIO in place of ENOSPC goes through all 15 attempts and then the
  // fallback, which the 404 makes fail as well.
  downloads_->script = [](FakeTransfer& x) {
    x.file_error = EIO;
    return teemo::Result::kFileWriteFailed;
  };
  fallback_status_ = 404;
  EXPECT_EQ(MakeInstall()->Run().code, kExitDownloadFailed);
  EXPECT_EQ(downloads_->starts.load(), 15);
}

TEST_F(InstallTest, DownloadsMayNotExceedTheAnnouncedSizeAndLeaveNothingWhenBothWaysFail) {
  Configure({});
  list_->server = List({Comp("store", 1, "store bytes")});
  // Every attempt leaves what teemo keeps for a resume; the fallback fails too.
  downloads_->script = [](FakeTransfer& x) {
    std::ofstream(x.target.string() + ".teemo") << "partial";
    std::ofstream(x.target.string() + ".efdindex") << "index";
    return teemo::Result::kTooLarge;
  };
  fallback_status_ = 404;
  auto install = MakeInstall();
  EXPECT_EQ(install->Run().code, kExitDownloadFailed);
  // "store bytes" is 11 bytes long, and that size caps both the downloader and the fallback. The
  // fake starts at -1, so 11 also proves that the limit was set.
  EXPECT_EQ(downloads_->max_file_size.load(), 11);
  EXPECT_EQ(fallback_max_bytes_.load(), 11u);
  const fs::path archive = *platform::ToHostPath(install->ArchivePath(install->components()[0]));
  EXPECT_FALSE(fs::exists(archive.string() + ".teemo"));
  EXPECT_FALSE(fs::exists(archive.string() + ".efdindex"));
  EXPECT_FALSE(fs::exists(archive));
}

// A cached list naming a folder outside the product's must not reach the file system.
TEST_F(InstallTest, CachedListWithAnEscapingNameIsRefused) {
  Configure({"--install-action=2", "--sdk-product=sdk"});
  // The victim folder lies beside the data folder, one level up, where a name starting with "..\"
  // could lead. Its file shows afterwards whether anything there was replaced or deleted.
  fs::path victim = *platform::ToHostPath(Config().data_path.get()) / ".." / "victim";
  fs::create_directories(victim);
  std::ofstream(victim / "keep.txt") << "keep";
  // The real cache table, with a row as a tampered or old cache would hold it.
  data::ClientUpdateInfo escaping{"5.0", std::nullopt, {Comp("..\\victim", 1, "x")}};
  oem::OemTable().SetConfig({oem::OemTable::CacheKey(Config().channel_id),
                             data::ClientUpdateInfoToJson(escaping), false, ""});
  // Replaces the fake list source with the real one, so the row is read back and checked as in a
  // real run. It has to be set before MakeInstall.
  list_source_override_ = RealListSource();
  auto install = MakeInstall();
  EXPECT_EQ(install->Run().code, kExitStageFailed);
  EXPECT_TRUE(fs::exists(victim / "keep.txt"));
  EXPECT_EQ(unpacker_->extractions.load(), 0);
}

TEST_F(InstallTest, AllArchivesCachedSendsNoActiveStatus) {
  Configure({});
  list_->server = List({Comp("store", 1, "store bytes")});
  // The bytes match the list's digest, so the archive is accepted as it is and no transfer starts
  // that could report progress.
  PlaceArchive("store", "store bytes");
  auto install = MakeInstall();
  EXPECT_EQ(install->Run().code, 0);
  EXPECT_EQ(store_->Count("active"), 0);
  EXPECT_EQ(downloads_->starts.load(), 0);
}

TEST_F(InstallTest, ZeroSpeedStallPausesAndResumesThenRestarts) {
  Configure({});
  list_->server = List({Comp("store", 1, "store bytes")});
  std::atomic<int> attempt{0};
  // The first attempt stalls and the second delivers. The zero-speed reports run on the task
  // thread, so the counter is atomic.
  downloads_->script = [this, &attempt](FakeTransfer& x) {
    if (++attempt == 1) {
      // Four stalls of 31 zero-speed reports: three pause/resume cycles, then a restart.
      for (int i = 0; i < 200 && downloads_->stops.load() == 0; ++i)
        x.speed(0);
      // The pauses come at reports 31, 62 and 93, and the stop at 124. The loop's bound of 200
      // leaves room for that and still ends if no stop comes.
      EXPECT_EQ(downloads_->pauses.load(), 3);
      EXPECT_EQ(downloads_->resumes.load(), 3);
      // The fake's Stop only counts the call, so the script has to end the attempt itself, with
      // the result a stopped transfer gives.
      return teemo::Result::kStopped;
    }
    std::ofstream(x.target) << "store bytes";
    return teemo::Result::kSuccess;
  };
  auto install = MakeInstall();
  EXPECT_EQ(install->Run().code, 0);
  EXPECT_EQ(attempt.load(), 2);
}

// A pause from the store holds for as long as the store wants: zero speed while paused is not a
// stall, and nothing resumes or restarts the transfer behind the user's back.
TEST_F(InstallTest, UserPauseIsNeverUndoneByTheStallLogic) {
  Configure({});
  list_->server = List({Comp("store", 1, "store bytes")});
  // The script needs the Install, which is built only after the script is set; the pointer is
  // filled in before Run starts the transfer.
  Install* running = nullptr;
  downloads_->script = [this, &running](FakeTransfer& x) {
    running->Pause();
    // 300 zero-speed reports would be nine full stalls of 31 if a user pause did not suspend the
    // counting.
    for (int i = 0; i < 300; ++i) {  // five minutes of speed reports
      x.progress(100, 10);
      x.speed(0);
    }
    EXPECT_EQ(downloads_->pauses.load(), 1);
    EXPECT_EQ(downloads_->resumes.load(), 0);
    EXPECT_EQ(downloads_->stops.load(), 0);
    // Progress that arrives during the pause must not move the state on to kStateDownloading.
    EXPECT_EQ(running->state(), kStateDownloadStart);
    running->Resume();
    std::ofstream(x.target) << "store bytes";
    return teemo::Result::kSuccess;
  };
  auto install = MakeInstall();
  running = install.get();
  EXPECT_EQ(install->Run().code, 0);
  EXPECT_EQ(store_->Count("paused"), 1);
  EXPECT_EQ(downloads_->starts.load(), 1);
}

// The stall logic pauses for one second; a user pause in that second wins over its resume.
TEST_F(InstallTest, UserPauseDuringTheStallPauseStaysPaused) {
  Configure({});
  list_->server = List({Comp("store", 1, "store bytes")});
  Install* running = nullptr;
  // The hook runs inside the stall logic's own sleep, between its pause and its resume, which is
  // exactly the moment under test. Sleeps of other lengths are left alone.
  clock_->on_sleep = [&running](std::chrono::milliseconds d) {
    if (d == std::chrono::seconds(1))
      running->Pause();
  };
  downloads_->script = [this, &running](FakeTransfer& x) {
    // One report more than the 31 that make a stall, and too few for a second one.
    for (int i = 0; i < 32; ++i)
      x.speed(0);
    EXPECT_EQ(downloads_->resumes.load(), 0);
    // In the fake only Resume or a new start sets the state back to running, so kPaused here shows
    // that the user's pause still holds.
    EXPECT_EQ(downloads_->run_state.load(), static_cast<int>(teemo::RunState::kPaused));
    running->Resume();
    std::ofstream(x.target) << "store bytes";
    return teemo::Result::kSuccess;
  };
  auto install = MakeInstall();
  running = install.get();
  EXPECT_EQ(install->Run().code, 0);
}

TEST_F(InstallTest, CancelWhilePausedEndsWithoutADownload) {
  Configure({});
  list_->server = List({Comp("store", 1, "store bytes")});
  auto install = MakeInstall();
  // Both calls come before Run, so the control must be kept until the pipeline looks at it; the
  // later cancel replaces the pause, and Run returns instead of waiting for a resume.
  install->Pause();
  install->Cancel();
  EXPECT_EQ(install->Run().code, kExitCancelled);
  EXPECT_EQ(install->state(), kStateCancelled);
  EXPECT_EQ(downloads_->starts.load(), 0);
  EXPECT_EQ(store_->statuses().back(), "removed");
  EXPECT_EQ(EventParam("installer_download_complete", "result"), "-2");
}

// A stop during a setup lets that setup end but starts no further component.
TEST_F(InstallTest, CancelDuringASetupStartsNoFurtherComponent) {
  Configure({"--engine-type=1"});
  list_->server = List({Comp("store", 1, "a"), Comp("box", 2, "b"), Comp("image", 3, "c")});
  Install* running = nullptr;
  // Cancels from within the first setup and then returns 0, so the run ends because of the stop
  // and not because a setup failed.
  setup_->on_run = [&running](const std::wstring&) {
    running->Cancel();
    return 0u;
  };
  auto install = MakeInstall();
  running = install.get();
  EXPECT_EQ(install->Run().code, kExitCancelled);
  EXPECT_EQ(setup_->runs.load(), 1);
  EXPECT_EQ(install->state(), kStateCancelled);
  EXPECT_EQ(base::ReadRegText(platform::Hive::kLocalMachine, RootKey(), L"InstallPath", L""), L"");
}

TEST_F(InstallTest, ProgressIsThrottledToTwoReportsPerSecond) {
  Configure({});
  list_->server = List({Comp("store", 1, "store bytes")});
  downloads_->script = [this](FakeTransfer& x) {
    for (int i = 1; i <= 20; ++i) {
      // The fake clock stands still unless advanced, so without this step all 20 reports would
      // fall into one throttle interval. After the one at 1.6 s the next would be due at 2.1 s,
      // past the last report at 2.0 s.
      clock_->Advance(std::chrono::milliseconds(100));
      x.progress(100, i * 5);
    }
    std::ofstream(x.target) << "store bytes";
    return teemo::Result::kSuccess;
  };
  auto install = MakeInstall();
  EXPECT_EQ(install->Run().code, 0);
  // Two seconds of reports every 0.1 s, measured from the first (at 0.1 s): those at 0.6, 1.1
  // and 1.6 s pass the 0.5 s throttle, then the stage's closing "active".
  EXPECT_EQ(store_->Count("active"), 4);
}

// "x.7z" unpacks into the folder that is the archive of "x": unpacking one would delete the other.
TEST_F(InstallTest, ListWhoseArchivesAndUnpackFoldersMeetIsRefused) {
  // Archive and unpack paths are compared without regard to case. With "x" and "x.7z" the archive
  // of the first is the folder of the second; "x7z" and "x.7z.old" only look alike, since their
  // archives are x7z.7z and x.7z.old.7z.
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> args;
    int32_t code;
  } cases[] = {
      {{"store", "x", "x.7z"}, {}, kExitListUnusable},
      {{"store", "X.7Z", "x"}, {}, kExitListUnusable},  // one path on Windows
      {{"store", "box", "BOX"}, {}, kExitListUnusable},
      {{"store", "x", "x7z", "x.7z.old"}, {}, kExitSuccess},
      // Archives kept elsewhere never meet the unpack folders.
      {{"store", "x", "x.7z"}, {"--download-directory=C:\\Cache"}, kExitSuccess},
  };
  for (const Case& c : cases) {
    // Reads the second and third names, so every row needs at least three.
    SCOPED_TRACE(c.names[1] + " " + c.names[2] + (c.args.empty() ? "" : " " + c.args[0]));
    Reset();
    std::vector<std::string> args = {"--full-install=1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Configure(args);
    fs::create_directories(*platform::ToHostPath(Config().component_dir.get()));
    std::vector<data::Component> list;
    for (const std::string& name : c.names)
      list.push_back(Comp(name, name == "store" ? 1 : 3, name + " bytes"));
    list_->server = List(list);
    auto install = MakeInstall();
    EXPECT_EQ(install->Run().code, c.code);
    if (c.code != kExitSuccess) {
      // The list is refused as a whole before the first transfer, so even the harmless "store" is
      // neither downloaded nor set up.
      EXPECT_EQ(downloads_->starts.load(), 0);
      EXPECT_EQ(setup_->runs.load(), 0);
    } else {
      EXPECT_EQ(setup_->runs.load(), static_cast<int>(c.names.size()));
    }
  }
}

// Ends in kStateFinished like a full install, yet runs no setup and writes no InstallPath.
TEST_F(InstallTest, DownloadOnlyRunLeavesTheRegistryAlone) {
  Configure({"--install-action=1"});
  list_->server = List({Comp("store", 1, "store bytes")});
  auto install = MakeInstall();
  EXPECT_EQ(install->Run().code, 0);
  EXPECT_EQ(install->state(), kStateFinished);
  EXPECT_EQ(setup_->runs.load(), 0);
  EXPECT_EQ(base::ReadRegText(platform::Hive::kLocalMachine, RootKey(), L"InstallPath", L""), L"");
}

}  // namespace
}  // namespace nimbrel
