/*
 * Turns the data of host commands into printer jobs and printer-setting accesses. The text command
 * checks the length first, because the function that builds its job indexes the four attribute
 * bytes unchecked. A setting write changes a loaded copy, saves it, and only then touches the
 * width used by the running process.
 */
#include "firmware/printer_commands.h"

#include <cstdint>

#include "printer/print_format.h"
#include "printer/printer_port.h"
#include "printer/printer_settings.h"

namespace {

constexpr size_t kAttributeBytes = 4;

// Bits of the style byte (attribute byte 3).
constexpr uint8_t kStyleBold = 0x01;
constexpr uint8_t kStyle1 = 0x02;
constexpr uint8_t kStyleReverse = 0x04;
constexpr uint8_t kStyleDoubleSize = 0x08;
constexpr uint8_t kStyleCut = 0x10;

}  // namespace

CoreApiResult printerStatusCommand(PrinterPort& printer, const std::string&) {
  return CoreApiResult(printer.queryPaper());
}

// Bytes 7, 2, 5, 0x11 and then "AB" give spacing 1 (7 % 6), right alignment, font 1 (5 & 3), bold,
// and a cut after "AB".
std::string printTextJob(const std::string& data) {
  const auto spacing = static_cast<uint8_t>(data[0]);
  const auto align = static_cast<uint8_t>(data[1]);
  const auto font = static_cast<uint8_t>(data[2]);
  const auto style = static_cast<uint8_t>(data[3]);

  uint32_t flags = PrintFormat::kAlignLeft;
  // Alignment values other than 1 and 2 are not refused; they leave just the left flag.
  if (align == 1) flags |= PrintFormat::kAlignCenter;
  if (align == 2) flags |= PrintFormat::kAlignRight;
  if (style & kStyleBold) flags |= PrintFormat::kBold;
  if (style & kStyle1) flags |= PrintFormat::kStyle1;
  if (style & kStyleReverse) flags |= PrintFormat::kReverse;
  if (style & kStyleDoubleSize) flags |= PrintFormat::kDoubleSize;

  PrintFormat format;
  // Out-of-range spacing and font wrap instead of failing: spacing 6 becomes 0, and font 4 becomes
  // 0.
  format.setLineSpacing(spacing % 6);
  format.setFont(font & 0x3);
  format.setFlags(flags);
  const PrintBlock block(data.substr(kAttributeBytes), format);
  // The cut is no format flag; it goes to render() as an argument.
  return block.render((style & kStyleCut) != 0);
}

CoreApiResult printTextCommand(PrinterPort& printer, const std::string& data) {
  // Exactly four bytes pass and give a block with empty text.
  if (data.size() < kAttributeBytes) return CoreApiResult(RES_BAD_DATA);
  return CoreApiResult(printer.print(printTextJob(data)));
}

CoreApiResult printRawCommand(PrinterPort& printer, const std::string& data) {
  if (data.empty()) return CoreApiResult(RES_BAD_DATA);
  return CoreApiResult(printer.writeRaw(data));
}

CoreApiResult feedAndCutCommand(PrinterPort& printer, const std::string&) {
  return CoreApiResult(printer.feedAndCut());
}

CoreApiResult readPrinterSetting(const std::string& rest) {
  if (rest.empty()) return CoreApiResult(RES_BAD_DATA);
  const std::string value = PrinterSettings::load().get(static_cast<uint8_t>(rest[0]));
  // An empty value counts as no value, so a successful answer carries at least one byte.
  if (value.empty()) return CoreApiResult(RES_NO_VALUE);
  return CoreApiResult(RES_OK, value);
}

CoreApiResult writePrinterSetting(const std::string& rest) {
  if (rest.size() < 2) return CoreApiResult(RES_BAD_DATA);
  PrinterSettings settings = PrinterSettings::load();
  // A refused value returns before save(), so the file is not rewritten.
  if (!settings.set(static_cast<uint8_t>(rest[0]), rest.substr(1))) return CoreApiResult(RES_NO_VALUE);
  if (!settings.save()) return CoreApiResult(RES_NO_VALUE);
  // Only a width that reached the file takes effect.
  if (static_cast<uint8_t>(rest[0]) == PrinterSettings::kSettingPaperWidth) {
    setDefaultPaperWidth(settings.paperWidth());
  }
  return CoreApiResult(RES_OK);
}
