#include <gtest/gtest.h>

#include <filesystem>

#include "storage/internal_storage.h"
#include "unit/storage_archive/archive_fixture.h"

namespace {

using StorageFile = ArchiveFixture;

std::string counters(uint8_t fill) { return std::string(406, static_cast<char>(fill)); }

TEST_F(StorageFile, LockAndRemovalGoThroughTheShellLines) {
  EXPECT_FALSE(InternalStorage::lockExists());
  EXPECT_TRUE(InternalStorage::createLock());
  EXPECT_TRUE(std::filesystem::exists(hostPath("/nv/STORAGE.INT.LOCK")));
  EXPECT_TRUE(InternalStorage::removeLock());
  EXPECT_FALSE(InternalStorage::lockExists());
  const std::string d = slotBytes(2, 5);
  const std::string c = counters(1);
  ASSERT_TRUE(InternalStorage::appendRecord(&d, &c));
  EXPECT_TRUE(InternalStorage::storageExists());
  EXPECT_TRUE(InternalStorage::removeStorage());
  EXPECT_FALSE(InternalStorage::storageExists());
}

TEST_F(StorageFile, AppendWritesDescriptorAndCountersOrZeros) {
  const std::string fisc = slotBytes(1, 1);
  const std::string close = slotBytes(2, 7, 100, 1);
  const std::string c = counters(0x33);
  EXPECT_FALSE(InternalStorage::appendRecord(nullptr, &c));
  EXPECT_FALSE(InternalStorage::appendRecord(&close, nullptr));  // a closing needs counters
  EXPECT_FALSE(InternalStorage::storageExists());
  ASSERT_TRUE(InternalStorage::appendRecord(&fisc, nullptr));
  ASSERT_TRUE(InternalStorage::appendRecord(&close, &c));
  EXPECT_EQ(fileBytes(storageHostPath(), 0, 940), fisc + std::string(406, '\0') + close + c);
  EXPECT_EQ(InternalStorage::recordCount(), 2u);
  EXPECT_EQ(InternalStorage::lastStoredNumber(), 7u);
}

TEST_F(StorageFile, TornRecordIsOverwrittenByTheNextAppend) {
  const std::string a = slotBytes(2, 3, 10, 1);
  const std::string b = slotBytes(2, 9, 20, 2);
  const std::string c = counters(0x44);
  ASSERT_TRUE(InternalStorage::appendRecord(&a, &c));
  // A power cut in the middle of the next record.
  {
    std::ofstream f(storageHostPath(), std::ios::binary | std::ios::app);
    f << std::string(100, '\x7E');
  }
  EXPECT_EQ(InternalStorage::recordCount(), 1u);
  EXPECT_EQ(InternalStorage::lastStoredNumber(), 3u);
  ASSERT_TRUE(InternalStorage::appendRecord(&b, &c));
  EXPECT_EQ(std::filesystem::file_size(storageHostPath()), 940u);
  EXPECT_EQ(fileBytes(storageHostPath(), 470, 470), b + c);
  EXPECT_EQ(InternalStorage::lastStoredNumber(), 9u);
}

TEST_F(StorageFile, FailedAppendReportsFalse) {
  const std::string d = slotBytes(2, 3);
  const std::string c = counters(1);
  platform::SimOptions o;
  o.failWritesAfter = 1;
  reinstall(o);
  EXPECT_FALSE(InternalStorage::appendRecord(&d, &c));
}

TEST_F(StorageFile, LastShiftClosingSearchesFromTheNewest) {
  std::string d = "junk";
  EXPECT_FALSE(InternalStorage::lastShiftClosing(&d));  // no file
  EXPECT_EQ(d, std::string(64, '\0'));
  const std::string fisc = slotBytes(1, 1);
  ASSERT_TRUE(InternalStorage::appendRecord(&fisc, nullptr));
  EXPECT_TRUE(InternalStorage::lastShiftClosing(&d));
  EXPECT_EQ(d, std::string(64, '\0'));  // only a fiscalization
  const std::string c = counters(0);
  const std::string s1 = slotBytes(2, 4, 10, 1), s2 = slotBytes(2, 8, 20, 2);
  const std::string arch = slotBytes(4, 9);
  ASSERT_TRUE(InternalStorage::appendRecord(&s1, &c));
  ASSERT_TRUE(InternalStorage::appendRecord(&s2, &c));
  ASSERT_TRUE(InternalStorage::appendRecord(&arch, &c));
  EXPECT_TRUE(InternalStorage::lastShiftClosing(&d));
  EXPECT_EQ(d, s2);
  EXPECT_EQ(InternalStorage::lastStoredNumber(), 9u);
}

}  // namespace
