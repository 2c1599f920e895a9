// Simulated device with the card mounted, and byte tools on the archive
// and internal storage files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/coding.h"
#include "platform/platform.h"
#include "storage/document_archive.h"
#include "support/sim_fixture.h"

class ArchiveFixture : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    mount();
  }

  static void mount() {
    // A fatal assertion ends mount itself; the test body would still run when it is called from
    // reinstall.
    ASSERT_EQ(mountCard(), 0);
  }

  // Reinstalls the simulated platform with options, card mounted again.
  void reinstall(platform::SimOptions opts) {
    // A new simulation starts unmounted, so mounting has to follow. Files written earlier remain,
    // which lets a test prepare an archive and then limit the card.
    installSim(opts);
    mount();
  }

  std::string archiveHostPath() const { return hostPath("/dev/mmcblk0p1/S0XU58GK"); }
  std::string storageHostPath() const { return hostPath("/nv/STORAGE.INT"); }

  // A new archive file as created at start-up, base number b, no counters.
  void makeBlankArchive(uint32_t b = 0) {
    std::ofstream f(archiveHostPath(), std::ios::binary | std::ios::trunc);
    std::string head;
    coding::putU32(head, DocumentArchive::kMagic);
    // The identity must not be zero, since a zero identity fails the archive check.
    coding::putU32(head, 0x12345678);
    f.write(head.data(), static_cast<std::streamsize>(head.size()));
    // Seeking past the end before writing leaves a gap that reads as zeros: empty slots and
    // counters without writing 16 MB.
    f.seekp(static_cast<std::streamoff>(DocumentArchive::kBaseNumberOffset));
    std::string tail;
    coding::putU32(tail, b);
    coding::putU32(tail, DocumentArchive::kMagic);
    f.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  }

  std::string fileBytes(const std::string& hostFile, uint64_t off, size_t n) const {
    std::ifstream f(hostFile, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(off));
    std::string b(n, '\0');
    f.read(&b[0], static_cast<std::streamsize>(n));
    b.resize(static_cast<size_t>(f.gcount()));
    return b;
  }
  std::string archiveBytes(uint64_t off, size_t n) const {
    return fileBytes(archiveHostPath(), off, n);
  }
  void putFileBytes(const std::string& hostFile, uint64_t off, const std::string& b) const {
    std::fstream f(hostFile, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(off));
    f.write(b.data(), static_cast<std::streamsize>(b.size()));
  }
  // Changes the card's file behind the register's back (as another
  // machine would): an archive kept open is told.
  void putArchiveBytes(uint64_t off, const std::string& b) const {
    putFileBytes(archiveHostPath(), off, b);
    archiveChangedOutside();
  }
  virtual void archiveChangedOutside() const {}
  uint64_t archiveSize() const { return std::filesystem::file_size(archiveHostPath()); }

  // A 64-byte slot with the fields the archive reads.
  static std::string slotBytes(uint8_t type, uint32_t number, uint32_t date = 0,
                               uint16_t shift = 0, uint16_t length = 0, uint64_t offset = 0) {
    // Type is at 0, number at 1, date at 5, shift at 9, length at 16 and offset at 18; the bytes
    // between stay zero.
    std::string s(64, '\0');
    s[0] = static_cast<char>(type);
    coding::storeU32(s, 1, number);
    coding::storeU32(s, 5, date);
    coding::storeU16(s, 9, shift);
    coding::storeU16(s, 16, length);
    coding::storeU64(s, 18, offset);
    return s;
  }
};
