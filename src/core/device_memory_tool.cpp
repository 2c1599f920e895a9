/*
 * Dumps the EEPROM file as hex rows, or fills it with 0xFF and then dumps it, so an erase run
 * shows the resulting contents.
 */
#include "core/device_memory_tool.h"

#include "platform/platform.h"

namespace device_memory_tool {

std::string dumpRow(const std::string& bytes, uint64_t offset) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string row;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 8 == 0) row += "  ";
    const uint64_t at = offset + i;
    // Tested on the memory offset, not the row index: in the last row, at 4032, bytes 48 to 63 are
    // masked.
    if (at >= kKeyOffset && at < kKeyOffset + kKeySize) {
      row += "**";
    } else {
      const unsigned char b = static_cast<unsigned char>(bytes[i]);
      row.push_back(kDigits[b >> 4]);
      row.push_back(kDigits[b & 0x0F]);
    }
  }
  return row;
}

int dump(std::ostream& out) {
  // Rows are held back until the whole memory is read, so a failure partway prints the error line
  // alone.
  std::vector<std::string> rows;
  bool ok = false;
  if (auto f = platform::File::open(kEepromPath, "r")) {
    ok = true;
    for (uint64_t off = 0; off < kEepromSize; off += kRowSize) {
      std::string buf(kRowSize, '\0');
      if (!f->seek(off) || f->read(&buf[0], buf.size()) != buf.size()) {
        ok = false;
        break;
      }
      rows.push_back(dumpRow(buf, off));
    }
  }
  if (!ok) {
    out << "EEPROM READ ERROR" << std::endl;
    return 1;
  }
  for (const std::string& r : rows) out << r << '\n';
  out.flush();
  return 0;
}

int erase(std::ostream& out) {
  bool ok = false;
  if (auto f = platform::File::open(kEepromPath, "r+")) {
    ok = f->seek(0);
    const std::string block(kEraseBlock, '\xFF');
    for (uint64_t n = 0; ok && n < kEepromSize / kEraseBlock; ++n) {
      ok = f->write(block) == block.size() && f->flush();
    }
  }
  if (!ok) out << "EEPROM ERASE ERROR" << std::endl;
  // Runs even after a failed erase to show what is left, but cannot turn that failure into 0.
  const int dumped = dump(out);
  return ok ? dumped : 1;
}

}  // namespace device_memory_tool
