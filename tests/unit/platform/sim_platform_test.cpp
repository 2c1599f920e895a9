/*
 * Drives the simulated device through the calls the firmware itself uses (shell lines, device
 * paths, file handles) and checks the outcome on the host file tree behind hostPath. The fixture
 * starts a default simulator in sim_. A test that needs a size limit, injected write failures or
 * event recording calls installSim with its own options first, then mounts the card and opens
 * files, because those settings belong to the simulator in place at the time. Device paths pass
 * through the simulator's mapping, so what a path means can change with the mount state.
 */
#include "platform/sim/sim_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/sim_fixture.h"

namespace fs = std::filesystem;

using SimPlatformTest = SimFixture;

TEST_F(SimPlatformTest, NewDeviceHasErasedEepromNvAndEmptyCard) {
  EXPECT_EQ(fs::file_size(hostPath("/sys/bus/i2c/devices/0-0050/eeprom")), 4096u);
  EXPECT_TRUE(fs::is_directory(hostPath("/nv")));
  EXPECT_TRUE(fs::is_directory(hostPath("/dev/mmcblk0p1")));
  // A device path maps to its host place whether or not the file exists yet.
  EXPECT_EQ(platform::realPath("/nv/CASHIERS"), hostPath("/nv/CASHIERS"));
}

TEST_F(SimPlatformTest, MountShowsTheCardUnderTheMountPoint) {
  EXPECT_FALSE(sim_->sdCardMounted());
  // Without a mount the path leads to the plain folder under the mount point. The same device path
  // leads into the card folder once mounted, so a host path worked out before the mount goes
  // stale.
  EXPECT_EQ(platform::realPath("/mnt/sd/S0XU58GK"), hostPath("/mnt/sd/S0XU58GK"));
  EXPECT_EQ(platform::runShell("mount -t vfat /dev/mmcblk0p1 /mnt/sd/ -o sync"), 0);
  EXPECT_TRUE(sim_->sdCardMounted());
  EXPECT_EQ(platform::realPath("/mnt/sd/S0XU58GK"), hostPath("/dev/mmcblk0p1/S0XU58GK"));
}

TEST_F(SimPlatformTest, MountFailsWithoutCard) {
  // The card is simply this host folder, so removing it makes an empty slot.
  fs::remove_all(hostPath("/dev/mmcblk0p1"));
  EXPECT_NE(platform::runShell("mount -t vfat /dev/mmcblk0p1 /mnt/sd/ -o sync"), 0);
  EXPECT_FALSE(sim_->sdCardMounted());
}

TEST_F(SimPlatformTest, OtherShellLinesAreRefused) {
  // Several of these lines come close to an accepted one. The last begins with a complete, valid
  // clock command and adds a tail, so matching only the start of a line would let it through.
  for (const char* line : {"ls", "mount -t vfat /dev/sda1 /mnt/sd/ -o sync",
                           "rm -rf / && sync", "date -s '2026-01-01 00:00:00'; reboot",
                           "date -s '2026-01-01 00:00:00' && hwclock -w; id"}) {
    EXPECT_NE(platform::runShell(line), 0) << line;
  }
}

TEST_F(SimPlatformTest, ClockCommandWritesRtcOffset) {
  // Thirty days ahead is 2592000 seconds, far beyond the two seconds of slack allowed below for
  // time passing during the test. The stamp is made with localtime because the date command takes
  // local time.
  std::time_t target = std::time(nullptr) + 3600 * 24 * 30;
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&target));
  ASSERT_EQ(platform::runShell(std::string("date -s '") + stamp + "' && hwclock -w"), 0);
  EXPECT_NEAR(static_cast<double>(platform::now()), static_cast<double>(target), 2.0);
  // The file holds the distance from the host clock in seconds as decimal text, not the time
  // itself, so the simulated clock keeps running.
  std::ifstream rtc(hostPath("/rtc"));
  long long off = 0;
  rtc >> off;
  EXPECT_NEAR(static_cast<double>(off), 3600.0 * 24 * 30, 2.0);
}

TEST_F(SimPlatformTest, LockFileLinesCreateAndRemove) {
  ASSERT_EQ(platform::runShell("touch /nv/STORAGE.INT.LOCK && sync"), 0);
  EXPECT_TRUE(platform::exists("/nv/STORAGE.INT.LOCK"));
  ASSERT_EQ(platform::runShell("rm -rf /nv/STORAGE.INT.LOCK && sync"), 0);
  EXPECT_FALSE(platform::exists("/nv/STORAGE.INT.LOCK"));
}

TEST_F(SimPlatformTest, CapacityCountsTheFilesOnTheCard) {
  platform::SimOptions o;
  o.capacity = 10000;
  auto& sim = installSim(o);
  EXPECT_EQ(sim.sdAvailableBytes(), 0u) << "not mounted";
  ASSERT_EQ(platform::runShell("mount -t vfat /dev/mmcblk0p1 /mnt/sd/ -o sync"), 0);
  EXPECT_EQ(sim.sdAvailableBytes(), 10000u);
  // The temporary stream closes at the end of the statement, so the file has its full size before
  // the next query. Writing through the host path also goes round the capacity check.
  std::ofstream(hostPath("/dev/mmcblk0p1/f")) << std::string(4000, 'x');
  EXPECT_EQ(sim.sdAvailableBytes(), 6000u);
  // 4000 + 7000 is 1000 over the capacity. The unsigned result has to stop at 0 and not wrap to a
  // huge number.
  std::ofstream(hostPath("/dev/mmcblk0p1/g")) << std::string(7000, 'x');
  EXPECT_EQ(sim.sdAvailableBytes(), 0u);
}

TEST_F(SimPlatformTest, FailWritesAfterFailsFromTheNthWriteOn) {
  platform::SimOptions o;
  // Writes are counted from 1, so the third is the first to fail. With no count of failures given,
  // later ones fail as well.
  o.failWritesAfter = 3;
  installSim(o);
  auto f = platform::File::open("/nv/X", "w+");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->write("a", 1), 1u);
  EXPECT_EQ(f->write("b", 1), 1u);
  EXPECT_EQ(f->write("c", 1), 0u);
  EXPECT_EQ(f->write("d", 1), 0u);
}

TEST_F(SimPlatformTest, FileUsesSixtyFourBitOffsets) {
  auto f = platform::File::open("/nv/BIG", "w+");
  ASSERT_TRUE(f);
  // 4294967301 needs 33 bits. Cut to 32 bits it would become 5, and the size check would then see
  // 6.
  const uint64_t off = (1ull << 32) + 5;
  ASSERT_TRUE(f->seek(off));
  EXPECT_EQ(f->write("z", 1), 1u);
  EXPECT_EQ(f->size(), off + 1);
  // The write left the position behind the byte, so reading it back needs a second seek.
  ASSERT_TRUE(f->seek(off));
  char c = 0;
  EXPECT_EQ(f->read(&c, 1), 1u);
  EXPECT_EQ(c, 'z');
}

TEST_F(SimPlatformTest, ReadAtKeepsWhatWasThereAndWriteAtReportsFailedWrites) {
  auto f = platform::File::open("/nv/X", "w+");
  ASSERT_TRUE(f);
  // Writing at 2 in an empty file leaves zeros before it: the file is now \0 \0 a b c. Three bytes
  // from 1 are therefore \0 a b.
  ASSERT_TRUE(f->writeAt(2, "abc"));
  std::string b;
  EXPECT_TRUE(f->readAt(1, 3, &b));
  EXPECT_EQ(b, std::string("\0ab", 3));
  // A short read returns false but still hands over the bytes it got, replacing what the string
  // held before.
  EXPECT_FALSE(f->readAt(3, 4, &b));  // two bytes left
  EXPECT_EQ(b, "bc");

  platform::SimOptions o;
  o.failWritesAfter = 1;
  installSim(o);
  // Mode r+ opens the existing file without emptying it.
  auto g = platform::File::open("/nv/X", "r+");
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->writeAt(0, "z"));
}

// The prefix ends where the sector of the last byte begins, with 512-byte sectors. For offset 500
// and 1100 bytes the last byte is 1599, its sector starts at 1536, and 1536 - 500 = 1036 bytes
// survive. A write that stays inside one sector leaves nothing.
TEST_F(SimPlatformTest, TornWriteKeepsTheWholeSectorsBeforeTheLastOne) {
  struct Case {
    uint64_t offset;
    size_t n;
    size_t reaches;
  };
  const Case cases[] = {
      {0, 0, 0},       {0, 512, 0},       {0, 513, 512},     {100, 300, 0},
      {456, 64, 56},   {500, 1100, 1036},  {1024, 1024, 512}, {16004096, 1700, 1536},
      {16000200, 64, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::SimPlatform::tornPrefix(c.offset, c.n), c.reaches)
        << c.offset << "+" << c.n;
}

TEST_F(SimPlatformTest, FailureWindowAndFailingPath) {
  platform::SimOptions o;
  // The window covers writes 2 and 3. From the fourth on, writes succeed again.
  o.failWritesAfter = 2;
  o.failWritesCount = 2;
  installSim(o);
  auto f = platform::File::open("/nv/X", "w+");
  ASSERT_TRUE(f);
  std::string got;
  for (const char* c : {"a", "b", "c", "d", "e"}) got += f->write(c, 1) == 1 ? "w" : "-";
  EXPECT_EQ(got, "w--ww");

  platform::SimOptions p;
  // The path is compared as a whole: the lock file's name begins with the same text, yet its write
  // goes through.
  p.failWritesTo = "/nv/STORAGE.INT";
  installSim(p);
  auto s = platform::File::open("/nv/STORAGE.INT", "w+");
  auto t = platform::File::open("/nv/STORAGE.INT.LOCK", "w+");
  ASSERT_TRUE(s && t);
  EXPECT_FALSE(s->writeAt(0, "x"));
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(t->writeAt(0, "x"));
}

// Only growth needs room on the card; writes inside a file do not.
TEST_F(SimPlatformTest, FullCardFailsGrowingWritesWithNoSpace) {
  platform::SimOptions o;
  o.capacity = 1000;
  installSim(o);
  ASSERT_EQ(mountCard(), 0);
  auto f = platform::File::open("/mnt/sd/A", "w+");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->writeAt(0, std::string(900, 'a')));
  // 900 + 101 would be one byte over the capacity. The next write covers 500 to 999, grows the
  // file by only 100 and fills the card exactly.
  EXPECT_FALSE(f->writeAt(900, std::string(101, 'b')));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(f->writeAt(500, std::string(500, 'c')));
  EXPECT_EQ(f->size(), 1000u);
  EXPECT_FALSE(f->writeAt(1000, "d"));
  // Off the card the capacity plays no part.
  auto g = platform::File::open("/nv/B", "w+");
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->writeAt(0, std::string(2000, 'e')));
  // Room made on the card is used again.
  f.reset();
  // Cutting the file to 100 bytes behind the simulator's back frees exactly the 900 written next.
  // Use is therefore taken from the files as they are, not added up over the writes.
  fs::resize_file(hostPath("/dev/mmcblk0p1/A"), 100);
  auto h = platform::File::open("/mnt/sd/A", "r+");
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->writeAt(100, std::string(900, 'f')));
}

// A card taken out while a file on it is open: its writes fail, as on the
// board, and the moved card keeps what it had.
TEST_F(SimPlatformTest, CardTakenOutFailsWritesToFilesOpenOnIt) {
  auto& sim = installSim(platform::SimOptions());
  ASSERT_EQ(mountCard(), 0);
  auto f = platform::File::open("/mnt/sd/A", "w+");
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->writeAt(0, "abc"));
  // An open handle follows a renamed folder on the host, so without a check in the simulator the
  // write would still land in the moved card. The size of 3 below shows that it does not.
  fs::rename(hostPath("/dev/mmcblk0p1"), hostPath("/dev/mmcblk0p1.out"));
  EXPECT_FALSE(sim.sdCardMounted());
  EXPECT_FALSE(f->writeAt(3, "d"));
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(fs::file_size(hostPath("/dev/mmcblk0p1.out/A")), 3u);
  // Back in, the same file takes writes again.
  fs::rename(hostPath("/dev/mmcblk0p1.out"), hostPath("/dev/mmcblk0p1"));
  // Neither a new mount nor a new open is needed once the folder is back.
  EXPECT_TRUE(f->writeAt(3, "d"));
}

TEST_F(SimPlatformTest, SyncsAreCountedAndRecordedInOrderWithTheWrites) {
  platform::SimOptions o;
  o.recordFileEvents = true;
  auto& sim = installSim(o);
  {
    auto f = platform::File::open("/nv/NEW", "w+");
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->writeAt(3, "ab"));
    ASSERT_TRUE(f->sync());
    ASSERT_TRUE(f->writeAt(0, "c"));
    ASSERT_TRUE(f->sync());
  }
  ASSERT_EQ(platform::runShell("touch /nv/STORAGE.INT.LOCK && sync"), 0);
  // Two syncs on the file and the one at the end of the shell line.
  EXPECT_EQ(sim.syncCount(), 3);
  const std::vector<platform::FileEvent> e = sim.fileEvents();
  ASSERT_EQ(e.size(), 6u);
  using K = platform::FileEvent;
  EXPECT_TRUE(e[0].kind == K::kWrite && e[0].path == "/nv/NEW" && e[0].offset == 3 &&
              e[0].size == 2);
  // The first sync after creation is marked as also covering the new directory entry.
  EXPECT_TRUE(e[1].kind == K::kSync && e[1].path == "/nv/NEW" && e[1].created);
  EXPECT_TRUE(e[2].kind == K::kWrite && e[2].offset == 0 && e[2].size == 1);
  EXPECT_TRUE(e[3].kind == K::kSync && !e[3].created) << "the directory entry only once";
  // Touch shows up as a write, and the sync in the shell line as one event for everything, not for
  // a path.
  EXPECT_TRUE(e[4].kind == K::kWrite && e[4].path == "/nv/STORAGE.INT.LOCK");
  EXPECT_EQ(e[5].kind, K::kSyncAll);
}

// The shell lines run in child processes; no device file may be handed down.
TEST_F(SimPlatformTest, DeviceFilesAreClosedOnExec) {
  const fs::path real = hostPath("/nv/PROBE");
  // The order matters: w+ creates the file that the two read modes then need.
  for (const char* mode : {"w+", "r+", "r", "a"}) {
    auto f = platform::File::open("/nv/PROBE", mode);
    ASSERT_TRUE(f) << mode;
    int found = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      // Descriptors are found by their link target. The error code form keeps an entry that cannot
      // be read from throwing, and it is skipped because its empty path does not match.
      if (fs::read_symlink(e.path(), ec) != real) continue;
      const int fd = std::stoi(e.path().filename().string());
      EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << mode;
      ++found;
    }
    // Exactly one match proves that the flag was really looked at and that the handle of the pass
    // before is closed.
    EXPECT_EQ(found, 1) << mode;
  }
}
