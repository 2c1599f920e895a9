// A day at a new register through fiscal-sim's host line, read back from
// the built-in printer's paper and from the archive file on the card:
// factory number, fiscalization, shift, receipts, cash, reports, copies,
// Z report and the closing of the archive.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/crc.h"
#include "storage/doc_descriptor.h"
#include "storage/document_archive.h"
#include "support/host_file.h"
#include "support/register_session.h"
#include "tables/section.h"

using namespace regtest;

namespace {

// The fiscal sign printed last ("ФП 0001234567").
uint32_t lastFiscalSign(const std::vector<std::string>& lines) {
  for (size_t i = lines.size(); i-- > 0;) {
    const std::string l = squeezed(lines[i]);
    if (l.compare(0, 5, "ФП ") == 0) return static_cast<uint32_t>(std::stoul(l.substr(5)));
  }
  ADD_FAILURE() << "no fiscal sign on the paper";
  return 0;
}

// The base close answer: number, fiscal sign, time.
std::string baseAnswer(uint32_t number, uint32_t sign, uint32_t time) {
  return u32(number) + u32(sign) + u32(time);
}

class RegisterDay : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(r_.start()); }

  // After a close: its answer against the one built from the paper's fiscal
  // sign and the status' last document.
  void expectAnswer(const Answer& a, uint32_t number, const std::string& tail) {
    ASSERT_EQ(a.result, 0);
    const frhost::StatusRecord st = r_.status();
    EXPECT_EQ(st.lastDocNumber, number);
    EXPECT_EQ(st.openDocumentKind, 0);
    const std::string want = baseAnswer(number, lastFiscalSign(r_.lines()), st.lastDocTime) + tail;
    EXPECT_EQ(frhost::toHex(a.data), frhost::toHex(want)) << "document " << number;
  }

  std::string archive() const { return readHostFile(r_.dir() + "/dev/mmcblk0p1/S0XU58GK"); }

  // Factory number, fiscalization with its refusals, shift, three receipts,
  // deposit and payout: drawer 140.00 at the end.
  void runShift() {
    // Factory number: 11 digits, a letter, then ten digits, then again.
    EXPECT_EQ(r_.admin(kFactoryNumber, "01234567890").result, 22);
    EXPECT_EQ(r_.admin(kFactoryNumber, "012345678A").result, 22);
    ASSERT_EQ(r_.admin(kFactoryNumber, "0123456789").result, 0);
    EXPECT_EQ(r_.admin(kFactoryNumber, "9876543210").result, 24);

    // Fiscalization: a name of 256 bytes and an empty one are refused (35);
    // closing without the numbers names the missing taxpayer number (37).
    ASSERT_EQ(r_.admin(kOpenFiscalization).result, 0);
    EXPECT_EQ(r_.rc(kAddItem, frhost::tlvItem(11048, std::string(256, 'A'))), 35);
    EXPECT_EQ(r_.rc(kAddItem, frhost::tlvItem(11048, std::string())), 35);
    for (const std::string& i : registrationItems()) ASSERT_EQ(r_.rc(kAddItem, i), 0);
    // The preview shows the number it would get and a zero fiscal sign.
    size_t mark = r_.lineCount();
    ASSERT_EQ(r_.call(0x20, registrationNumbers()).result, 0);
    std::vector<std::string> paper = r_.linesFrom(mark);
    EXPECT_TRUE(hasLine(paper, "ПРЕДВАРИТЕЛЬНАЯ ПЕЧАТЬ")) << joined(paper);
    EXPECT_TRUE(hasLine(paper, "ФД 1 ЗОРТ-80-Ф 0123456789"));
    EXPECT_TRUE(hasLine(paper, "ФП 0000000000"));
    EXPECT_EQ(r_.status().lastDocNumber, 0u);
    Answer a = r_.call(kCloseFiscalization, registrationNumbers().substr(0, 27));
    EXPECT_EQ(a.result, 37);
    EXPECT_EQ(a.data, u16(11018));
    EXPECT_EQ(r_.status().openDocumentKind, 1);  // still open
    a = r_.call(kCloseFiscalization, registrationNumbers());
    expectAnswer(a, 1, "");
    firstSign_ = coding::loadU32(a.data, 4);
    frhost::StatusRecord st = r_.status();
    EXPECT_TRUE(st.flags & kFlagFiscalized);
    EXPECT_EQ(st.registrationCount, 1);

    // Shift opening.
    a = r_.openShift();
    expectAnswer(a, 2, u16(1));
    EXPECT_TRUE(r_.flags() & kFlagShiftOpen);

    // Sale of 179.90: a payment short of it is refused (47) and the receipt
    // stays open; 200.00 leaves 20.10 change.
    ASSERT_EQ(r_.admin(kOpenReceipt, std::string(1, static_cast<char>(kSale))).result, 0);
    ASSERT_EQ(r_.rc(kAddItem, item("Хлеб", 4500, 2)), 0);
    ASSERT_EQ(r_.rc(kAddItem, item("Молоко", 8990)), 0);
    EXPECT_EQ(r_.admin(kOpenShift).result, 28);
    EXPECT_EQ(r_.call(kCloseZ).result, 30);
    EXPECT_EQ(r_.call(kCloseReceipt, payment(17989, 0)).result, 47);
    a = r_.call(kDocumentState);
    EXPECT_EQ(frhost::toHex(a.data), frhost::toHex(std::string("\x03\x00\x01\x00\x02\x00", 6) + u64(17990)));
    a = r_.call(kCloseReceipt, payment(20000, 0));
    expectAnswer(a, 3, u16(1) + u16(1) + u64(17990) + u64(2010));
    paper = r_.lines();
    EXPECT_TRUE(hasLine(paper, "ИТОГО 179.90")) << joined(paper);
    EXPECT_TRUE(hasLine(paper, "НАЛИЧНЫМИ 200.00"));
    EXPECT_TRUE(hasLine(paper, "СДАЧА 20.10"));

    // Sale of 500.00 paid by card.
    mark = r_.lineCount();
    a = r_.receipt(kSale, {item("Сыр", 50000)}, 0, 50000);
    expectAnswer(a, 4, u16(1) + u16(2) + u64(50000) + u64(0));
    paper = r_.linesFrom(mark);
    EXPECT_TRUE(hasLine(paper, "ИТОГО 500.00")) << joined(paper);
    EXPECT_TRUE(hasLine(paper, "БЕЗНАЛИЧНЫМИ 500.00"));
    EXPECT_FALSE(hasPrefix(paper, "НАЛИЧНЫМИ"));
    EXPECT_FALSE(hasPrefix(paper, "СДАЧА"));

    // Return of the milk, in cash.
    a = r_.receipt(kSaleReturn, {item("Молоко", 8990)}, 8990, 0);
    expectAnswer(a, 5, u16(1) + u16(3) + u64(8990) + u64(0));
    EXPECT_EQ(r_.shift().record.cashInDrawer, 9000u);
    // A purchase paying out more cash than the drawer holds: 40; cancelled.
    ASSERT_EQ(r_.admin(kOpenReceipt, std::string(1, static_cast<char>(kPurchase))).result, 0);
    ASSERT_EQ(r_.rc(kAddItem, item("Лом", 9001)), 0);
    EXPECT_EQ(r_.call(kCloseReceipt, payment(9001, 0)).result, 40);
    mark = r_.lineCount();
    EXPECT_EQ(r_.rc(kCancel), 0);
    EXPECT_TRUE(hasLine(r_.linesFrom(mark), "ДОКУМЕНТ ОТМЕНЕН")) << joined(r_.linesFrom(mark));
    EXPECT_EQ(r_.rc(kCancel), 29);
    EXPECT_EQ(r_.status().lastDocNumber, 5u);

    // Deposit 100.00 and payout 50.00; the answers end with the drawer.
    a = r_.cash(true, 10000);
    expectAnswer(a, 6, u16(1) + u64(19000));
    a = r_.cash(false, 5000);
    expectAnswer(a, 7, u16(1) + u64(14000));

    const frhost::ShiftState s = r_.shift();
    EXPECT_TRUE(s.open);
    EXPECT_EQ(s.shiftNumber, 1);
    EXPECT_EQ(s.receipts, 3);
    EXPECT_EQ(s.record.openDocNumber, 2u);
    EXPECT_EQ(s.record.lastShiftDocNumber, 7u);
    EXPECT_EQ(s.record.cashInDrawer, 14000u);
  }

  RegisterSession r_;
  uint32_t firstSign_ = 0;
};

TEST_F(RegisterDay, FullDayFromFactoryNumberToArchiveClosing) {
  runShift();

  // The counters the documents imply: two sales (179.90 cash, 500.00 card),
  // one sale return of 89.90, a deposit and a payout.
  const frhost::Counters shift = r_.cycleCounters(kShiftCounters);
  EXPECT_EQ(shift.shifts, 1);
  EXPECT_EQ(shift.deposits, 1);
  EXPECT_EQ(shift.depositSum, 10000u);
  EXPECT_EQ(shift.payouts, 1);
  EXPECT_EQ(shift.payoutSum, 5000u);
  EXPECT_EQ(shift.receipts, 3u);
  EXPECT_EQ(shift.cashInDrawer, 14000u);
  EXPECT_EQ(shift.op[0].count, 2u);
  EXPECT_EQ(shift.op[0].total, 67990u);
  EXPECT_EQ(shift.op[0].cash, 17990u);
  EXPECT_EQ(shift.op[0].electronic, 50000u);
  // 20% included, a sixth of each amount: 15.00 + 14.98 + 83.33.
  EXPECT_EQ(shift.op[0].tax[0], 1500u + 1498u + 8333u);
  EXPECT_EQ(shift.op[2].tax[0], 1498u);
  EXPECT_EQ(shift.op[1].count, 0u);
  EXPECT_EQ(shift.op[2].count, 1u);
  EXPECT_EQ(shift.op[2].total, 8990u);
  EXPECT_EQ(shift.op[2].cash, 8990u);
  const frhost::Counters reg = r_.cycleCounters(kRegCounters);
  EXPECT_EQ(reg.shifts, 1);
  EXPECT_EQ(reg.receipts, 3u);
  EXPECT_EQ(reg.cashInDrawer, 14000u);
  EXPECT_EQ(reg.op[0].total, 67990u);
  EXPECT_EQ(reg.op[2].total, 8990u);
  Answer a = r_.call(kGrossTotals);
  frhost::Counters gross;
  ASSERT_EQ(a.result, 0);
  ASSERT_TRUE(frhost::decodeGrossTotals(a.data, &gross));
  EXPECT_EQ(gross.receipts, 3u);
  EXPECT_EQ(gross.op[0].total, 67990u);
  EXPECT_EQ(gross.op[0].electronic, 50000u);
  a = r_.call(kSectionTotals);
  uint64_t sections[4][frhost::kSectionCount];
  ASSERT_EQ(a.result, 0);
  ASSERT_TRUE(frhost::decodeSectionTotals(a.data, sections));
  EXPECT_EQ(sections[0][0], 67990u);
  EXPECT_EQ(sections[2][0], 8990u);
  EXPECT_EQ(sections[1][0], 0u);

  // X report.
  size_t mark = r_.lineCount();
  ASSERT_EQ(r_.admin(kReport, "\x01").result, 0);
  std::vector<std::string> paper = r_.linesFrom(mark);
  EXPECT_TRUE(hasLine(paper, "X-Отчет")) << joined(paper);
  EXPECT_TRUE(hasLine(paper, "НАЛ. В КАССЕ 140.00"));
  EXPECT_TRUE(hasLine(paper, "ПРОДАЖ 2 НА 679.90"));
  EXPECT_TRUE(hasLine(paper, "ВОЗВРАТОВ ПРОДАЖ 1 НА 89.90"));
  EXPECT_TRUE(hasLine(paper, "БЕЗНАЛИЧНЫМИ 500.00"));
  EXPECT_TRUE(hasPrefix(paper, "ОТКРЫТА "));
  EXPECT_FALSE(hasPrefix(paper, "ЗАКРЫТА"));

  // Control tape of the shift: the five documents of the shift but the
  // opening, each once, then the closing lines.
  mark = r_.lineCount();
  a = r_.admin(kControlTape);
  EXPECT_EQ(a.result, 0);
  EXPECT_TRUE(a.data.empty());
  paper = r_.linesFrom(mark);
  EXPECT_TRUE(hasLine(paper, "КОНТРОЛЬНАЯ ЛЕНТА")) << joined(paper);
  EXPECT_TRUE(hasLine(paper, "СМЕНА 1"));
  for (const char* doc : {"ПРОДАЖА ЧЕК 1 ФД 3", "ПРОДАЖА ЧЕК 2 ФД 4", "ВОЗВРАТ ПРОДАЖИ ЧЕК 3 ФД 5",
                          "Внесение ФД 6", "Выплата ФД 7"})
    EXPECT_TRUE(hasLine(paper, doc)) << doc << "\n" << joined(paper);
  EXPECT_EQ(findLine(paper, "ФД 2"), std::string::npos);
  // The card receipt's totals on the tape show its cash line too.
  const size_t card = findLine(paper, "ПРОДАЖА ЧЕК 2 ФД 4");
  ASSERT_NE(card, std::string::npos);
  EXPECT_NE(findLine(paper, "НАЛИЧНЫМИ 0.00", card), std::string::npos);
  EXPECT_TRUE(hasLine(paper, "ЗОРТ-80-Ф 0123456789"));

  // Continued from document 5: no shift lines, documents 5 to 7 only.
  mark = r_.lineCount();
  EXPECT_EQ(r_.admin(kControlTape, u32(5)).result, 0);
  paper = r_.linesFrom(mark);
  EXPECT_TRUE(hasLine(paper, "(ПРОДОЛЖЕНИЕ)")) << joined(paper);
  EXPECT_FALSE(hasLine(paper, "СМЕНА 1"));
  EXPECT_FALSE(hasLine(paper, "ПРОДАЖА ЧЕК 2 ФД 4"));
  EXPECT_TRUE(hasLine(paper, "ВОЗВРАТ ПРОДАЖИ ЧЕК 3 ФД 5"));
  EXPECT_TRUE(hasLine(paper, "Выплата ФД 7"));
  // Nothing after the last document.
  EXPECT_EQ(r_.admin(kControlTape, u32(8)).result, 17);

  // Copy of the first receipt and of the shift opening.
  mark = r_.lineCount();
  EXPECT_EQ(r_.admin(kCopy, u32(3)).result, 0);
  paper = r_.linesFrom(mark);
  EXPECT_TRUE(hasLine(paper, "(КОПИЯ)")) << joined(paper);
  EXPECT_TRUE(hasLine(paper, "ИТОГО 179.90"));
  EXPECT_TRUE(hasLine(paper, "Хлеб"));
  EXPECT_TRUE(hasLine(paper, "45.00 x 2 = 90.00"));
  // Without the stored change: the cash kept, no change line.
  EXPECT_TRUE(hasLine(paper, "НАЛИЧНЫМИ 179.90"));
  EXPECT_FALSE(hasPrefix(paper, "СДАЧА"));
  EXPECT_TRUE(hasLine(paper, "ФД 3 ЗОРТ-80-Ф 0123456789"));
  mark = r_.lineCount();
  EXPECT_EQ(r_.admin(kCopy, u32(2)).result, 0);
  paper = r_.linesFrom(mark);
  EXPECT_TRUE(hasLine(paper, "Открытие смены")) << joined(paper);
  EXPECT_TRUE(hasLine(paper, "(КОПИЯ)"));
  EXPECT_TRUE(hasLine(paper, "ФД 2 ЗОРТ-80-Ф 0123456789"));
  EXPECT_EQ(r_.admin(kCopy, u32(8)).result, 17);

  // Z report: the shift's counters on the paper, the shift closed.
  mark = r_.lineCount();
  a = r_.closeShift();
  expectAnswer(a, 8, u16(1));
  paper = r_.linesFrom(mark);
  EXPECT_TRUE(hasLine(paper, "Z-Отчет")) << joined(paper);
  EXPECT_TRUE(hasLine(paper, "НАЛ. В КАССЕ 140.00"));
  EXPECT_TRUE(hasLine(paper, "ПРОДАЖ 2 НА 679.90"));
  frhost::ShiftState s = r_.shift();
  EXPECT_FALSE(s.open);
  EXPECT_EQ(s.record.lastShiftDocNumber, 8u);
  EXPECT_NE(s.record.closeTime, 0u);
  // The X report of a closed shift shows its closing time.
  mark = r_.lineCount();
  ASSERT_EQ(r_.admin(kReport, "\x01").result, 0);
  EXPECT_TRUE(hasPrefix(r_.linesFrom(mark), "ЗАКРЫТА ")) << joined(r_.linesFrom(mark));
  // Copy of the Z report: its counters again.
  mark = r_.lineCount();
  EXPECT_EQ(r_.admin(kCopy, u32(8)).result, 0);
  paper = r_.linesFrom(mark);
  EXPECT_TRUE(hasLine(paper, "Z-Отчет")) << joined(paper);
  EXPECT_TRUE(hasLine(paper, "(КОПИЯ)"));
  EXPECT_TRUE(hasLine(paper, "ПРОДАЖ 2 НА 679.90"));
  // The other report kinds.
  mark = r_.lineCount();
  EXPECT_EQ(r_.admin(kReport, "\x04").result, 0);  // X with sections
  EXPECT_EQ(r_.admin(kReport, "\x02").result, 0);  // since registration
  EXPECT_EQ(r_.admin(kReport, "\x03").result, 0);  // gross
  EXPECT_EQ(r_.admin(kReport, std::string("\x05", 1) + u32(0) + u32(0xFFFFFFFFu)).result, 0);
  EXPECT_EQ(r_.admin(kReport, std::string("\x05", 1) + u32(0) + u32(1000)).result, 17);
  EXPECT_EQ(r_.admin(kReport, std::string("\x05", 1) + u32(0)).result, 22);
  EXPECT_EQ(r_.admin(kReport, "\x09").result, 30);
  paper = r_.linesFrom(mark);
  EXPECT_TRUE(hasLine(paper, "ОТЧЕТ ЗА ПЕРИОД")) << joined(paper);
  EXPECT_TRUE(hasPrefix(paper, "СМЕНЫ С 1 "));

  // A second fiscalization under a new name carries the counters since the
  // first one and starts them again from the drawer.
  mark = r_.lineCount();
  a = r_.fiscalize("ООО Лютик");
  expectAnswer(a, 9, "");
  paper = r_.linesFrom(mark);
  EXPECT_TRUE(hasLine(paper, "ООО Лютик")) << joined(paper);
  EXPECT_TRUE(hasLine(paper, "ПРОДАЖ 2 НА 679.90"));
  // Documents of the first registration are copied with its data.
  mark = r_.lineCount();
  EXPECT_EQ(r_.admin(kCopy, u32(3)).result, 0);
  paper = r_.linesFrom(mark);
  EXPECT_TRUE(hasLine(paper, "ООО Ромашка")) << joined(paper);
  EXPECT_FALSE(hasLine(paper, "ООО Лютик"));
  EXPECT_TRUE(hasLine(paper, "ФД 3 ЗОРТ-80-Ф 0123456789"));
  mark = r_.lineCount();
  EXPECT_EQ(r_.admin(kCopy, u32(1)).result, 0);
  paper = r_.linesFrom(mark);
  EXPECT_TRUE(hasLine(paper, "(КОПИЯ)")) << joined(paper);
  EXPECT_TRUE(hasLine(paper, "ФД 1 ЗОРТ-80-Ф 0123456789"));
  char sign[16];
  std::snprintf(sign, sizeof sign, "%010u", firstSign_);
  EXPECT_TRUE(hasLine(paper, std::string("ФП ") + sign));
  EXPECT_EQ(r_.status().registrationCount, 2);
  const frhost::Counters fresh = r_.cycleCounters(kRegCounters);
  EXPECT_EQ(fresh.receipts, 0u);
  EXPECT_EQ(fresh.op[0].total, 0u);
  EXPECT_EQ(fresh.cashInDrawer, 14000u);

  // Archive closing, then every opening is refused with 31 (receipts and
  // cash documents stop at the closed shift first).
  mark = r_.lineCount();
  ASSERT_EQ(r_.admin(kOpenArchiveClose).result, 0);
  a = r_.call(kCloseArchiveClose);
  expectAnswer(a, 10, "");
  paper = r_.linesFrom(mark);
  EXPECT_TRUE(hasLine(paper, "Отчет о закрытии архива")) << joined(paper);
  EXPECT_TRUE(hasLine(paper, "ИТОГО С ПОСЛЕДНЕЙ РЕГИСТРАЦИИ"));
  EXPECT_TRUE(hasLine(paper, "ПРОДАЖ 2 НА 679.90"));  // gross totals
  for (int restarted = 0; restarted < 2; ++restarted) {
    SCOPED_TRACE(restarted ? "after a restart" : "at once");
    EXPECT_TRUE(r_.flags() & kFlagArchiveClosed);
    EXPECT_EQ(r_.admin(kOpenShift).result, 31);
    EXPECT_EQ(r_.admin(kOpenFiscalization).result, 31);
    EXPECT_EQ(r_.admin(kOpenArchiveClose).result, 31);
    EXPECT_EQ(r_.admin(kOpenReceipt, std::string(1, '\0')).result, 27);
    EXPECT_EQ(r_.admin(kReport, "\x01").result, 31);
    EXPECT_EQ(r_.status().lastDocNumber, 10u);
    // Copies still print.
    EXPECT_EQ(r_.admin(kCopy, u32(10)).result, 0);
    r_.kill();
    ASSERT_TRUE(r_.start());
  }
}

// The archive file to the byte after a day: layout, descriptors and their
// CRCs, data back to back from 16,777,220, the special slots, and the
// counter areas equal to what commands 54 to 57 answer.
TEST_F(RegisterDay, ArchiveFileBytes) {
  runShift();
  r_.closeShift();  // document 8
  const std::string a54 = r_.call(kShiftCounters).data;
  const std::string a55 = r_.call(kRegCounters).data;
  const std::string a56 = r_.call(kGrossTotals).data;
  const std::string a57 = r_.call(kSectionTotals).data;
  const frhost::StatusRecord st = r_.status();

  const std::string f = archive();
  constexpr size_t kData = 16777220;
  ASSERT_GT(f.size(), kData);
  EXPECT_EQ(coding::loadU32(f, 0), 0xF4238903u);
  EXPECT_EQ(coding::loadU32(f, 16777216), 0xF4238903u);
  EXPECT_NE(coding::loadU32(f, 4), 0u);
  EXPECT_EQ(coding::loadU32(f, 16777212), 0u);  // base number

  const uint8_t types[] = {1, 7, 3, 3, 3, 5, 6, 2};
  const std::string key = readHostFile(r_.dir() + "/sys/bus/i2c/devices/0-0050/eeprom").substr(4080, 16);
  uint64_t offset = kData;
  for (uint32_t n = 1; n <= 8; ++n) {
    SCOPED_TRACE("document " + std::to_string(n));
    const std::string d = f.substr(8 + (n - 1) * 64, 64);
    EXPECT_EQ(static_cast<uint8_t>(d[0]), types[n - 1]);
    EXPECT_EQ(coding::loadU32(d, 1), n);
    EXPECT_EQ(coding::loadU16(d, 9), n == 1 ? 0 : 1);  // shift number
    EXPECT_EQ(static_cast<uint8_t>(d[15]), 20);        // cashier
    EXPECT_EQ(coding::loadU32(d, 28), 1u);             // registration reference
    EXPECT_EQ(coding::loadU64(d, 18), offset);         // back to back
    const uint16_t length = coding::loadU16(d, 16);
    ASSERT_LE(offset + length, f.size());
    const std::string data = f.substr(offset, length);
    EXPECT_EQ(static_cast<uint8_t>(data[0]), types[n - 1]);
    EXPECT_EQ(coding::loadU16(data, 1), 11040);  // first item: the number
    EXPECT_EQ(coding::loadU32(data, 5), n);
    // The data CRC covers the first piece only: for a receipt the image
    // before its tax, section and operation items.
    size_t first = 1;
    while (first + 4 <= data.size()) {
      const uint16_t tag = coding::loadU16(data, first);
      if (types[n - 1] == 3 && (tag == 11059 || tag == 11300 || (tag >= 13105 && tag <= 13109))) break;
      first += 4 + coding::loadU16(data, first + 2);
    }
    if (types[n - 1] == 3) {
      EXPECT_LT(first, data.size());
    } else {
      EXPECT_EQ(first, data.size());
    }
    EXPECT_EQ(coding::loadU16(d, 26), crc::crc16(data.substr(0, first)));
    std::string header = d.substr(0, 38);
    header.replace(28, 4, std::string(4, '\0'));
    // A receipt's length field covers all pieces after the CRC was taken.
    header.replace(16, 2, u16(static_cast<uint16_t>(first)));
    EXPECT_EQ(coding::loadU16(d, 38), crc::crc16(header));
    EXPECT_EQ(d.substr(40), std::string(24, '\0'));
    offset += length;
    // Behind the data: the marker and the code over descriptor and data.
    DocDescriptor desc;
    ASSERT_TRUE(desc.fromBytes(d));
    EXPECT_EQ(coding::loadU32(f, offset), DocumentArchive::kCodeMarker);
    EXPECT_EQ(f.substr(offset + 4, 16), DocumentArchive::documentCode(desc, data, key));
    offset += DocumentArchive::kCodeTrailerSize;
  }
  EXPECT_EQ(f.size(), offset);  // nothing beyond the last document
  EXPECT_EQ(f.substr(8 + 8 * 64, 64), std::string(64, '\0'));  // slot 9 empty
  EXPECT_EQ(coding::loadU32(f.substr(8 + 7 * 64, 64), 5), st.lastDocTime);

  // Special slots: last shift opening, closing, fiscalization, document.
  EXPECT_EQ(f.substr(16000008, 64), f.substr(8 + 1 * 64, 64));
  EXPECT_EQ(f.substr(16000072, 64), f.substr(8 + 7 * 64, 64));
  EXPECT_EQ(f.substr(16000136, 64), f.substr(8, 64));
  EXPECT_EQ(f.substr(16000200, 64), f.substr(8 + 7 * 64, 64));
  // One fiscalization, document 1.
  EXPECT_EQ(static_cast<uint8_t>(f[16002330]), 1);
  EXPECT_EQ(coding::loadU32(f, 16002331), 1u);
  EXPECT_EQ(coding::loadU32(f, 16002335), 0u);
  // The counter areas as the commands answer them.
  EXPECT_EQ(frhost::toHex(f.substr(16001280, 406)), frhost::toHex(a54));
  EXPECT_EQ(frhost::toHex(f.substr(16001686, 406)), frhost::toHex(a55));
  EXPECT_EQ(frhost::toHex(f.substr(16002092, 238)), frhost::toHex(a56));
  EXPECT_EQ(frhost::toHex(f.substr(16002531, 640)), frhost::toHex(a57));
  // The closed shift's counters stay until the next opening.
  frhost::Counters c;
  ASSERT_TRUE(frhost::decodeCycleCounters(a54, &c));
  EXPECT_EQ(c.receipts, 3u);
  EXPECT_EQ(c.cashInDrawer, 14000u);
  ASSERT_TRUE(frhost::decodeCycleCounters(a55, &c));
  EXPECT_EQ(c.receipts, 3u);
  EXPECT_EQ(c.op[0].total, 67990u);
  // The model and registration images were written at the fiscalization.
  EXPECT_NE(f.substr(16000264, 48), std::string(48, '\0'));
  EXPECT_NE(f.substr(16000312, 968), std::string(968, '\0'));
}

}  // namespace
