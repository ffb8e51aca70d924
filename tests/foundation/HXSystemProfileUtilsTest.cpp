/*
 * Checks the system profiler and the quality decisions built on it, using recorded machine
 * fixtures instead of the live system. The profiler's static parsers are tested first on raw
 * texts, then on whole fixtures, then through the JSON profile the profiler writes.
 * HXSystemProfileUtils reads that profile from a cache file in its profile folder. With no usable
 * cache it falls back to defaults and runs the profiler in the background, and the next create
 * reads what that run wrote. The quality table and the score text depend only on the CPU flag,
 * disk kind, core count and RAM.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "SettingsTestSupport.h"
#include "foundation/HXSystemProfileUtils.h"
#include "foundation/HXSystemProfiler.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;

TEST(HXSystemProfiler, ParsesRecordedTexts) {
  // Each line starting with processor counts once; other lines and blank separators do not, and
  // empty text gives 0.
  EXPECT_EQ(HXSystemProfiler::countProcessors("processor\t: 0\nmodel name\t: x\n\nprocessor\t: 1\n"), 2);
  EXPECT_EQ(HXSystemProfiler::countProcessors(""), 0);

  struct {
    const char* raw;
    const char* normalised;
  } names[] = {
      {"Intel(R) Core(TM)2 Duo CPU     E8400  @ 3.00GHz", "Intel Core 2 Duo CPU E8400 @ 3.00GHz"},
      {"Intel(R) Core(TM) i5-7500 CPU @ 3.40GHz", "Intel Core i5-7500 CPU @ 3.40GHz"},
      {"AMD Ryzen 7 2700 Eight-Core Processor", "AMD Ryzen 7 2700 Eight-Core Processor"},
      {"  ", ""},
  };
  // Normalising removes the (R) and (TM) marks, puts a space between a name and a digit it
  // touched, collapses runs of spaces and trims, so blank input becomes empty.
  for (const auto& n : names) EXPECT_EQ(HXSystemProfiler::normaliseProcessorName(n.raw), n.normalised);

  // MemTotal is given in kB and returned in bytes: 8033712 kB becomes 8033712 × 1024.
  EXPECT_EQ(HXSystemProfiler::memTotalBytes("MemTotal:        8033712 kB\n"), 8033712ull * 1024);
  // Text with no MemTotal line, or with a non-numeric value, gives no value.
  EXPECT_EQ(HXSystemProfiler::memTotalBytes("MemFree: 1 kB\n"), std::nullopt);
  EXPECT_EQ(HXSystemProfiler::memTotalBytes("MemTotal: lots\n"), std::nullopt);

  // Comments, lines without '=' and lines with an empty key are skipped, and surrounding double or
  // single quotes are stripped, which leaves three entries.
  auto os = HXSystemProfiler::parseOsRelease(
      "# c\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID='12'\nbroken\n=x\n");
  EXPECT_EQ(os["PRETTY_NAME"], "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(os["ID"], "debian");
  EXPECT_EQ(os["VERSION_ID"], "12");
  EXPECT_EQ(os.size(), 3u);

  // The root mount is the line whose mount point is '/'. Its major:minor comes from the third
  // field, and its source from the field after the ' - ' separator and the filesystem type.
  auto mount = HXSystemProfiler::rootMount(
      "22 1 0:21 / /sys rw - sysfs sysfs rw\n26 1 259:2 / / rw shared:1 - ext4 /dev/nvme0n1p2 rw\n");
  ASSERT_TRUE(mount);
  EXPECT_EQ(mount->majorMinor, "259:2");
  EXPECT_EQ(mount->source, "/dev/nvme0n1p2");
  // Text with no root line gives no mount.
  EXPECT_FALSE(HXSystemProfiler::rootMount("garbage\n\n"));
}

TEST(HXSystemProfiler, ReadsRecordedMachines) {
  // Each fixture folder stands for a recorded machine. The profiler is built on that root and must
  // report the model, processor count, memory, graphics devices and system disks found there.
  struct Case {
    const char* machine;
    const char* model;
    int processors;
    uint64_t memory;
    std::vector<std::string> gpus;
    std::vector<std::string> disks;
    // rotational is optional because a disk's kind may be unknown. It is checked only when at
    // least one disk was found.
    std::optional<bool> rotational;
  } cases[] = {
      {"quad-ssd", "Dell Inc. OptiPlex 7050", 4, 8ull << 30, {"i915 [8086:5912]"}, {"nvme0n1"}, false},
      {"octa-hdd-lvm", "To Be Filled By O.E.M.", 8, 16318480ull * 1024, {}, {"sda"}, true},
      {"core2duo", "", 2, 5138022ull * 1024, {"card0 [10de:0a65]"}, {"sda"}, false},
      {"container", "", 3, 3995624ull * 1024, {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    HXSystemProfiler p(systemProfileFixture(c.machine));
    EXPECT_EQ(p.machineModel(), c.model);
    EXPECT_EQ(p.logicalProcessorCount(), c.processors);
    EXPECT_EQ(p.physicalMemoryBytes(), c.memory);
    EXPECT_EQ(p.graphicsDevices(), c.gpus);
    auto disks = p.systemDisks();
    std::vector<std::string> names;
    for (const auto& d : disks) names.push_back(d.name);
    EXPECT_EQ(names, c.disks);
    if (!disks.empty()) {
      EXPECT_EQ(disks[0].rotational, c.rotational);
    }
  }
}

TEST(HXSystemProfiler, ProfileIsJsonNamingTheDiskKind) {
  // profileText builds a JSON document with one member for each requested section it knows;
  // unknown names such as SPOther are left out.
  std::string text = HXSystemProfiler(systemProfileFixture("octa-hdd-lvm"))
                         .profileText({"SPHardwareDataType", "SPStorageDataType", "SPOther"});
  auto profile = nlohmann::json::parse(text);
  EXPECT_EQ(profile["SPHardwareDataType"]["number_processors"], 8);
  // A rotational disk is written as medium_type Rotational, the form the cache reader recognises.
  EXPECT_EQ(profile["SPStorageDataType"][0]["medium_type"], "Rotational");
  EXPECT_EQ(profile["SPStorageDataType"][0]["device_model"], "ST2000DM008-2FR1");
  EXPECT_FALSE(profile.contains("SPOther"));
  // The output must reach the minimum size, or a later create would treat the cache as too short.
  EXPECT_GE(text.size(), HXSystemProfileUtils::kMinimumProfileBytes);
}

TEST(HXSystemProfileUtils, AutomaticQualityTable) {
  struct {
    bool core2Duo;
    bool solidState;
    int cores;
    float rate;
    float height;
  } rows[] = {
      {true, true, 2, 15, 360},   {true, false, 8, 15, 360}, {false, false, 8, 30, 720},
      {false, true, 8, 60, 1080}, {false, true, 5, 60, 1080}, {false, true, 4, 30, 720},
      {false, true, 1, 30, 720},
  };
  for (const auto& r : rows) {
    // With core2Duo set the result is 15 fps at 360 lines, whatever the disk and cores. Otherwise
    // a rotational disk gives 30 at 720. A solid-state disk gives 60 at 1080 from 5 cores up, and
    // 30 at 720 with 4 or fewer.
    auto q = HXSystemProfileUtils::automaticQuality(r.core2Duo, r.solidState, r.cores);
    EXPECT_EQ(q.frameRate, r.rate) << r.core2Duo << r.solidState << r.cores;
    EXPECT_EQ(q.videoHeight, r.height) << r.core2Duo << r.solidState << r.cores;
  }
}

TEST(HXSystemProfileUtils, ScoreText) {
  // Each of the four factors gives one line, starting with + when it does not lower the score and
  // - when it does. Fewer than 4 cores and 4 GB of RAM count against; 5 GB and more is adequate.
  EXPECT_EQ(HXSystemProfileUtils::systemProfileString(false, 4, true, 8),
            "+ Detected CPU doesn't reduce score\n+ 4 CPU cores doesn't reduce score\n"
            "+ SSD doesn't reduce score\n+ 8 GB of RAM is adequate\n");
  EXPECT_EQ(HXSystemProfileUtils::systemProfileString(true, 3, false, 4),
            "- Core 2 Duo CPU reduces score\n- CPU cores less than 4 reduces score\n"
            "- Non-SDD reduces score\n- 4 GB of RAM is below recommended\n");
  EXPECT_TRUE(HXSystemProfileUtils::systemProfileString(false, 8, true, 5)
                  .ends_with("+ 5 GB of RAM is adequate\n"));
}

TEST(HXSystemProfileUtils, FirstLaunchProbesBeforeTheProfilerHasWritten) {
  TempDir dir;
  HXSystemProfileUtils::Options options;
  options.rootDir = systemProfileFixture("core2duo");
  options.profileFolder = dir.path();
  LogCapture logs;
  // There is no cache yet, so create answers at once with solid-state defaults while the profiler
  // runs in the background and writes the cache. A second create over the same folder then reads
  // it.
  auto first = HXSystemProfileUtils::create(options);
  // No cache yet: solid-state by default, no Core 2 Duo.
  EXPECT_TRUE(first->isSolidState());
  EXPECT_FALSE(first->isCore2Duo());
  EXPECT_TRUE(logs.contains("System Profiler failed.  Defaulting to Solid State Drive Settings."));
  // Solid state, no core2Duo flag and 2 cores give 30 fps from the quality table.
  EXPECT_EQ(first->autoFrameRate(), 30);
  // waitForProfiler blocks until the background run finishes, so the log and file checks after it
  // do not race that run.
  first->waitForProfiler();
  EXPECT_TRUE(logs.contains("system_profiler complete"));
  ASSERT_GE(fs::file_size(first->profilePath()), HXSystemProfileUtils::kMinimumProfileBytes);

  // Clearing the captured log lets the second launch's messages be checked on their own.
  logs.clear();
  auto second = HXSystemProfileUtils::create(options);
  // The cache now drives the flags, and core2Duo being set switches the table to 15 fps at 360
  // lines.
  EXPECT_TRUE(second->isCore2Duo());
  EXPECT_TRUE(second->isSolidState());
  EXPECT_TRUE(logs.contains("Core 2 Duo Detected"));
  EXPECT_TRUE(logs.contains("Solid State Drive Detected"));
  EXPECT_EQ(second->autoFrameRate(), 15);
  EXPECT_EQ(second->autoVideoHeight(), 360);
  EXPECT_EQ(second->numVirtualCores(), 2);
  EXPECT_EQ(second->gbInstalledRAM(), 4);  // 4.9 GiB
  EXPECT_EQ(second->systemProfileString(),
            "- Core 2 Duo CPU reduces score\n- CPU cores less than 4 reduces score\n"
            "+ SSD doesn't reduce score\n- 4 GB of RAM is below recommended\n");
  // The fixture has no model, so the fixed fallback string is reported.
  EXPECT_EQ(second->machineModelNumber(), "Just an Apple Computer");
  // The OS name is the fixture's PRETTY_NAME, and its major version 11 and minor 0 are logged.
  EXPECT_EQ(second->macOsVersionName(), "Debian GNU/Linux 11 (bullseye)");
  EXPECT_EQ(second->majorVersion(), 11);
  EXPECT_TRUE(logs.contains("OSX Version - Major:11 Minor:0"));
}

TEST(HXSystemProfileUtils, RecordedMachinesAfterTheFirstLaunch) {
  TempDir dir;
  struct {
    const char* machine;
    float rate;
    float height;
    bool solidState;
    bool gpu;
    int gb;
  } rows[] = {
      {"quad-ssd", 30, 720, true, true, 8},
      {"octa-hdd-lvm", 30, 720, false, false, 15},
      {"container", 30, 720, true, false, 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.machine);
    LogCapture logs;
    // makeProfile builds a profile for the named machine over its own subfolder of the temporary
    // folder.
    auto p = makeProfile(dir.path() / r.machine, r.machine);
    EXPECT_EQ(p->autoFrameRate(), r.rate);
    EXPECT_EQ(p->autoVideoHeight(), r.height);
    EXPECT_EQ(p->isSolidState(), r.solidState);
    EXPECT_EQ(p->gpuDetected(), r.gpu);
    EXPECT_TRUE(p->compatibleGPUDetected());  // the software path serves without a GPU
    // The missing-GPU message is logged when, and only when, no graphics device was found.
    EXPECT_EQ(logs.contains("Compatible GPU not detected"), !r.gpu);
    // RAM is counted in whole GB rounded down: 16318480 kB is about 15.6 GiB, giving 15, and
    // 3995624 kB gives 3.
    EXPECT_EQ(p->gbInstalledRAM(), r.gb);
  }
  auto quad = makeProfile(dir.path() / "quad-ssd", "quad-ssd");
  // Graphics devices are listed inside parentheses, so a machine with none gives ().
  EXPECT_EQ(quad->gpuModelString(), "(i915 [8086:5912])");
  EXPECT_EQ(quad->machineModelNumber(), "Dell Inc. OptiPlex 7050");
  EXPECT_EQ(quad->macOsVersionName(), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(quad->physicalMemoryBytes(), 8ull << 30);
  auto octa = makeProfile(dir.path() / "octa-hdd-lvm", "octa-hdd-lvm");
  EXPECT_EQ(octa->gpuModelString(), "()");
  EXPECT_EQ(octa->macOsVersionName(), "Ubuntu 22.04.4 LTS (Jammy Jellyfish)");
  // A version such as 22.04.4 splits into major 22 and minor 4.
  EXPECT_EQ(octa->majorVersion(), 22);
  EXPECT_EQ(octa->minorVersion(), 4);
}

// Whatever cache text sits in the folder decides the disk kind, and the profiler does not run
// again. A Rotational medium anywhere wins over an SSD one. The plain-text Solid State form counts
// as solid state. Text naming neither falls back to solid state with the failure message.
TEST(HXSystemProfileUtils, CacheTextDecidesTheDiskKind) {
  TempDir dir;
  // The padding keeps every cache above the minimum size, so it is read rather than deleted.
  const std::string padding(120, ' ');
  struct {
    std::string cache;
    bool solidState;
    const char* log;
  } rows[] = {
      {"{\"medium_type\": \"SSD\"} {\"medium_type\": \"Rotational\"}" + padding, false,
       "Rotational Hard Drive Detected"},
      {"Medium Type: Solid State" + padding, true, "Solid State Drive Detected"},
      {"nothing about disks" + padding, true,
       "System Profiler failed.  Defaulting to Solid State Drive Settings."},
  };
  for (const auto& r : rows) {
    HXSystemProfileUtils::Options options;
    options.rootDir = systemProfileFixture("container");
    options.profileFolder = dir.path();
    writeTextFile(dir.path() / "system.profile", r.cache);
    LogCapture logs;
    auto p = HXSystemProfileUtils::create(options);
    EXPECT_EQ(p->isSolidState(), r.solidState) << r.cache;
    EXPECT_TRUE(logs.contains(r.log)) << r.cache;
    EXPECT_FALSE(logs.contains("system_profiler complete"));  // a valid cache is reused
  }
}

TEST(HXSystemProfileUtils, ShortCacheIsDeletedAndTheProfilerRunsAgain) {
  TempDir dir;
  // A 99-byte cache is below the minimum size, so it is thrown away and the profiler rewrites it
  // from the quad-ssd fixture.
  writeTextFile(dir.path() / "system.profile", std::string(99, 'x'));
  HXSystemProfileUtils::Options options;
  options.rootDir = systemProfileFixture("quad-ssd");
  options.profileFolder = dir.path();
  LogCapture logs;
  auto p = HXSystemProfileUtils::create(options);
  p->waitForProfiler();
  EXPECT_TRUE(logs.contains("system_profiler complete"));
  auto profile = nlohmann::json::parse(std::ifstream(dir.path() / "system.profile"));
  EXPECT_EQ(profile["SPStorageDataType"][0]["medium_type"], "SSD");
}
