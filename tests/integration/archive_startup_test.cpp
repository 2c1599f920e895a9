// The archive and the internal storage of a register on fiscal-sim through
// its host line: the archive file's bytes, counter commands, power cuts, a
// lost internal storage, a missing or replaced SD card and a small card.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/coding.h"
#include "core/crc.h"
#include "core/tlv.h"
#include "support/bytes.h"
#include "support/host_data.h"
#include "support/host_file.h"
#include "support/sim_process.h"
#include "tables/section.h"

namespace fs = std::filesystem;

namespace {

using Answer = SimProcess::Answer;

class ArchiveStartUp : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.start()) << sim_.stderrText(); }

  Answer run(uint8_t code, const std::string& data = std::string()) {
    Answer a;
    EXPECT_TRUE(sim_.request(code, ++id_, data, &a, 15000)) << int(code);
    return a;
  }
  int code(uint8_t c, const std::string& data = std::string()) { return run(c, data).result; }

  std::string archive(uint64_t off, size_t n) const {
    std::ifstream f(sim_.dir() + "/dev/mmcblk0p1/S0XU58GK", std::ios::binary);
    f.seekg(static_cast<std::streamoff>(off));
    std::string b(n, '\0');
    f.read(&b[0], static_cast<std::streamsize>(n));
    b.resize(static_cast<size_t>(f.gcount()));
    return b;
  }
  std::string storage() const {
    return readHostFile(sim_.dir() + "/nv/STORAGE.INT");
  }

  // Status record (21 bytes) from ReadStatus, after the factory number.
  std::string status() {
    const Answer a = run(0x30);
    EXPECT_EQ(a.result, 0);
    return a.data.size() >= 21 ? a.data.substr(a.data.size() - 21) : std::string();
  }
  uint16_t flags() { return coding::loadU16(status(), 0); }

  void factoryNumber() { ASSERT_EQ(code(63, auth() + "0000000042"), 0); }

  void fiscalize() {
    ASSERT_EQ(code(8, auth()), 0);
    ASSERT_EQ(code(7, Tlv(11048, "OOO ROMASHKA").encode()), 0);
    ASSERT_EQ(code(7, Tlv(11187, "SHOP").encode()), 0);
    ASSERT_EQ(code(7, Tlv(11009, "MAIN STREET 1").encode()), 0);
    ASSERT_EQ(code(7, TaxDefinition(0x4000 | 2000, "VAT").toTlv(0).encode()), 0);
    const Answer a = run(9, std::string("123456789012") + "1234567890123456");
    ASSERT_EQ(a.result, 0);
    ASSERT_EQ(a.data.size(), 12u);
    EXPECT_EQ(coding::loadU32(a.data, 0), 1u);
  }

  static std::string sale(uint64_t price) { return operationItem("BREAD", price).encode(); }

  // Fiscalization (1), shift opening (2), deposit of 100.00 (3), a sale of
  // 800.00 paid with 1000.00 (4).
  void dayStart() {
    factoryNumber();
    fiscalize();
    ASSERT_EQ(code(17, auth()), 0);
    ASSERT_EQ(code(18), 0);
    ASSERT_EQ(code(162, auth()), 0);
    ASSERT_EQ(code(163, u64(10000)), 0);
    ASSERT_EQ(code(21, auth() + std::string(1, '\0')), 0);
    ASSERT_EQ(code(7, sale(80000)), 0);
    const Answer r = run(22, u64(100000) + u64(0));
    ASSERT_EQ(r.result, 0);
    ASSERT_EQ(r.data.size(), 32u);
    EXPECT_EQ(coding::loadU32(r.data, 0), 4u);
    EXPECT_EQ(coding::loadU64(r.data, 24), 20000u);
  }

  SimProcess sim_;
  uint32_t id_ = 0;
};

TEST_F(ArchiveStartUp, ArchiveBytesAndCounterCommands) {
  dayStart();
  // Document 1 at offset 8, its data at 16,777,220, both CRCs.
  const std::string slot = archive(8, 64);
  EXPECT_EQ(slot[0], 1);
  EXPECT_EQ(coding::loadU32(slot, 1), 1u);
  EXPECT_EQ(coding::loadU64(slot, 18), 16777220u);
  const std::string data = archive(16777220, coding::loadU16(slot, 16));
  EXPECT_EQ(coding::loadU16(slot, 26), crc::crc16(data));
  std::string head = slot.substr(0, 38);
  head.replace(28, 4, std::string(4, '\0'));
  EXPECT_EQ(coding::loadU16(slot, 38), crc::crc16(head));
  EXPECT_EQ(archive(16000200, 64), archive(8 + 3 * 64, 64));  // last document: 4

  // 54 to 57 answer the records as stored.
  const Answer shift = run(54);
  ASSERT_EQ(shift.result, 0);
  EXPECT_EQ(shift.data, archive(16001280, 406));
  EXPECT_EQ(coding::loadU64(shift.data, 26), 90000u);  // drawer: 100.00 + 800.00
  EXPECT_EQ(coding::loadU64(shift.data, 34 + 5), 80000u);
  EXPECT_EQ(run(55).data, archive(16001686, 406));
  EXPECT_EQ(run(56).data, archive(16002092, 238));
  const Answer sections = run(57);
  EXPECT_EQ(sections.result, 0);
  EXPECT_EQ(sections.data.size(), 640u);

  ASSERT_EQ(code(19, auth()), 0);
  ASSERT_EQ(code(20), 0);
  EXPECT_TRUE(sim_.waitForTape("ИТОГИ СМЕНЫ", 5000));
  ASSERT_EQ(code(24, auth()), 0);
  ASSERT_EQ(code(25), 0);
  EXPECT_EQ(code(17, auth()), 31);  // the archive is closed
}

TEST_F(ArchiveStartUp, RestartWithAnOpenShiftContinues) {
  dayStart();
  const std::string before = status();
  sim_.kill();
  ASSERT_TRUE(sim_.start()) << sim_.stderrText();
  const std::string after = status();
  EXPECT_EQ(coding::loadU16(after, 0) & 0x0008, 0x0008);  // shift open
  EXPECT_EQ(coding::loadU16(after, 4), 1u);               // shift number
  EXPECT_EQ(coding::loadU32(after, 6), 4u);               // last document
  EXPECT_EQ(coding::loadU16(after, 14), 1u);              // receipts in the shift
  EXPECT_EQ(after.substr(2, 19), before.substr(2, 19));
  const Answer shift = run(0x10);
  ASSERT_EQ(shift.result, 0);
  EXPECT_EQ(coding::loadU64(shift.data, 5 + 16), 90000u);  // drawer
  ASSERT_EQ(code(162, auth()), 0);
  const Answer d = run(163, u64(500));
  ASSERT_EQ(d.result, 0);
  EXPECT_EQ(coding::loadU32(d.data, 0), 5u);
}

TEST_F(ArchiveStartUp, LockLeftBehindRebuildsTheSameJournal) {
  dayStart();
  ASSERT_EQ(code(19, auth()), 0);
  ASSERT_EQ(code(20), 0);
  const std::string journal = storage();
  ASSERT_EQ(journal.size(), 2u * 470);
  sim_.kill();
  // A rebuild cut short: a lock and a partial journal.
  { std::ofstream(sim_.dir() + "/nv/STORAGE.INT.LOCK"); }
  fs::resize_file(sim_.dir() + "/nv/STORAGE.INT", 100);
  ASSERT_TRUE(sim_.start()) << sim_.stderrText();
  EXPECT_EQ(storage(), journal);
  EXPECT_FALSE(fs::exists(sim_.dir() + "/nv/STORAGE.INT.LOCK"));

  // Without the journal the warning comes before the greeting.
  sim_.kill();
  fs::remove(sim_.dir() + "/nv/STORAGE.INT");
  ASSERT_TRUE(sim_.start()) << sim_.stderrText();
  // Double size: the tape shows the letters spaced.
  EXPECT_TRUE(sim_.waitForTape("Х Р А Н И Л И Щ А !", 5000));
  EXPECT_EQ(storage(), journal);
}

TEST_F(ArchiveStartUp, WithoutCardAndWithAReplacementCard) {
  dayStart();
  ASSERT_EQ(code(19, auth()), 0);
  ASSERT_EQ(code(20), 0);
  sim_.kill();
  fs::rename(sim_.dir() + "/dev/mmcblk0p1", sim_.dir() + "/old-card");
  ASSERT_TRUE(sim_.start()) << sim_.stderrText();
  EXPECT_EQ(flags() & 0x0011, 0);
  EXPECT_EQ(run(54).result, 5);
  EXPECT_EQ(code(17, auth()), 15);  // the missing card, not the free records
  EXPECT_EQ(code(58, auth()), 15);

  // A new card continues the numbering; the shift is reported closed.
  sim_.kill();
  fs::create_directory(sim_.dir() + "/dev/mmcblk0p1");
  ASSERT_TRUE(sim_.start()) << sim_.stderrText();
  const std::string s = status();
  EXPECT_EQ(coding::loadU16(s, 0) & 0x0019, 0x0011);
  EXPECT_EQ(coding::loadU16(s, 4), 1u);
  EXPECT_EQ(coding::loadU32(archive(16777212, 4), 0), 5u);
  // The new archive holds no registration yet.
}

TEST(ArchiveRoom, SmallCardRefusesNewDocumentsWhenRoomRunsLow) {
  // Room for ten documents and a little more: the fiscalization's data
  // takes the rest, leaving nine.
  SimProcess sim;
  const uint64_t capacity = 16777220 + 10 * 40960 + 50;
  ASSERT_TRUE(sim.start({"--capacity", std::to_string(capacity)})) << sim.stderrText();
  const std::string admin = auth();
  uint32_t id = 0;
  auto code = [&](uint8_t c, const std::string& d) {
    SimProcess::Answer a;
    EXPECT_TRUE(sim.request(c, ++id, d, &a, 15000));
    return static_cast<int>(a.result);
  };
  ASSERT_EQ(code(63, admin + "0000000042"), 0);
  SimProcess::Answer st;
  ASSERT_TRUE(sim.request(0x30, ++id, "", &st));
  EXPECT_EQ(coding::loadU32(st.data, st.data.size() - 4), 10u);  // freeRecords
  ASSERT_EQ(code(8, admin), 0);
  ASSERT_EQ(code(7, Tlv(11048, "OOO ROMASHKA").encode()), 0);
  ASSERT_EQ(code(7, Tlv(11187, "SHOP").encode()), 0);
  ASSERT_EQ(code(7, Tlv(11009, "MAIN STREET 1").encode()), 0);
  ASSERT_EQ(code(7, TaxDefinition(0x4000 | 2000, "VAT").toTlv(0).encode()), 0);
  ASSERT_EQ(code(9, std::string("123456789012") + "1234567890123456"), 0);
  ASSERT_TRUE(sim.request(0x30, ++id, "", &st));
  EXPECT_EQ(coding::loadU32(st.data, st.data.size() - 4), 9u);
  EXPECT_EQ(code(17, admin), 6);
}

}  // namespace
