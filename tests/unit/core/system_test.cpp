/*
 * Checks mounting of the SD card, the archive path and usable space that follow from it, and two
 * text helpers. The card tests install a simulated board that records shell commands, call the
 * mount function, then compare its console output, the commands and the resulting paths. Path and
 * space depend on the mount: before it, or after it failed, the path is empty and the space 0.
 */
#include "core/system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/sim_fixture.h"

namespace fs = std::filesystem;

namespace {

// The simulated board, recording every shell line; refuseMount makes the
// mount command fail without mounting.
class RecordingPlatform : public platform::SimPlatform {
 public:
  using SimPlatform::SimPlatform;
  // The line is recorded before the refusal, so a refused mount still counts as a command. The
  // base class is then not called and nothing gets mounted.
  int runShell(const std::string& line) override {
    lines.push_back(line);
    if (refuseMount) return 32;
    return SimPlatform::runShell(line);
  }
  std::vector<std::string> lines;
  bool refuseMount = false;
};

class SdCard : public SimFixture {
 protected:
  RecordingPlatform& install(int64_t capacity = -1) {
    platform::SimOptions o;
    o.root = dir_.path();
    o.capacity = capacity;
    auto p = std::make_unique<RecordingPlatform>(o);
    // The raw pointer is taken before the move hands the board over; it is good only while this
    // board stays installed.
    rec_ = p.get();
    platform::install(std::move(p));
    return *rec_;
  }
  // Returns what mountSdCard printed and drops its result; empty text means that no error was
  // reported.
  std::string mountQuietly() {
    testing::internal::CaptureStdout();
    mountSdCard();
    return testing::internal::GetCapturedStdout();
  }
  RecordingPlatform* rec_ = nullptr;
};

}  // namespace

TEST_F(SdCard, NoCardMeansNoMountNoPathNoRoom) {
  RecordingPlatform& p = install();
  // In the simulation the card is a directory at the device path, so removing it stands for an
  // empty slot.
  fs::remove_all(hostPath("/dev/mmcblk0p1"));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(mountSdCard());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "NO SD CARD\n");
  EXPECT_TRUE(p.lines.empty());
  EXPECT_FALSE(sdCardMounted());
  EXPECT_EQ(archivePath(), "");
  EXPECT_EQ(sdUsableBytes(), 0u);
}

TEST_F(SdCard, MissingMountPointIsCreatedThenTheCardMounted) {
  RecordingPlatform& p = install();
  ASSERT_FALSE(fs::exists(hostPath("/mnt/sd")));
  EXPECT_EQ(mountQuietly(), "");
  EXPECT_TRUE(fs::is_directory(hostPath("/mnt/sd")));
  ASSERT_EQ(p.lines, std::vector<std::string>{"mount -t vfat /dev/mmcblk0p1 /mnt/sd/ -o sync"});
  EXPECT_TRUE(sdCardMounted());
  EXPECT_EQ(archivePath(), "/mnt/sd/S0XU58GK");

  // The archive path reaches the card's files.
  auto f = platform::File::open(archivePath(), "w+");
  ASSERT_TRUE(f);
  f.reset();
  EXPECT_TRUE(fs::exists(hostPath("/dev/mmcblk0p1/S0XU58GK")));
}

TEST_F(SdCard, AlreadyMountedCardRunsNoCommand) {
  RecordingPlatform& p = install();
  mountQuietly();
  // Forgets the first mount, so that only a command of the second call would show.
  p.lines.clear();
  EXPECT_TRUE(mountSdCard());
  EXPECT_TRUE(p.lines.empty());
}

TEST_F(SdCard, FailedMountSaysSo) {
  RecordingPlatform& p = install();
  p.refuseMount = true;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(mountSdCard());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "SD CARD MOUNT ERROR\n");
  // One command: a failed mount is not tried again.
  EXPECT_EQ(p.lines.size(), 1u);
  EXPECT_EQ(archivePath(), "");
}

TEST_F(SdCard, UsableBytesAreEightTenthsInWholeSteps) {
  struct {
    int64_t capacity;
    uint64_t usable;
  } cases[] = {{1000, 800}, {9, 0}, {10, 8}, {19, 8}, {0, 0}};
  // Whole tenths are taken first, then multiplied by 8: 19 gives 1 * 8 = 8, where 19 * 8 / 10
  // would give 15. Below 10 nothing is usable.
  for (const auto& c : cases) {
    install(c.capacity);
    EXPECT_EQ(sdUsableBytes(), 0u) << "unmounted";
    mountQuietly();
    EXPECT_EQ(sdUsableBytes(), c.usable) << c.capacity;
  }
}

TEST(HexText, UpperCaseDigitsWithoutSeparators) {
  EXPECT_EQ(hexText(std::string("\x04\x0A\xFF", 3)), "040AFF");
  // The length is given because the zero byte would otherwise end the literal and leave an empty
  // string.
  EXPECT_EQ(hexText(std::string("\x00\x7F", 2)), "007F");
  EXPECT_EQ(hexText(""), "");
}

TEST(FormatTime, UsesLocalTimeAndTheGivenConversions) {
  const char* old = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer from getenv; from here on old
  // only tells whether TZ was set.
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(formatTime(0, "%d.%m.%Y %H:%M"), "01.01.1970 00:00");
  EXPECT_EQ(formatTime(1700000000, "%d.%m.%Y %H:%M:%S"), "14.11.2023 22:13:20");
  EXPECT_EQ(formatTime(1700000000, "'%Y-%m-%d %H:%M:%S'"), "'2023-11-14 22:13:20'");
  EXPECT_EQ(formatTime(1700000000, ""), "");
  // A long result must arrive whole, not cut to some buffer size.
  EXPECT_EQ(formatTime(1700000000, std::string(300, 'x')), std::string(300, 'x'));
  // In a POSIX TZ string the sign is reversed: EET-2 is two hours ahead of UTC, so time 0 reads
  // 02:00.
  setenv("TZ", "EET-2", 1);
  tzset();
  EXPECT_EQ(formatTime(0, "%H:%M"), "02:00");
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Makes the C library take up the restored zone for the tests that follow.
  tzset();
}
