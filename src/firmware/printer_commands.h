// Host commands that drive the printer directly (192, 195, 196, 197) and
// the printer-setting values of commands 193 and 194.
//
// Each printer command takes the transaction's data and answers the
// printer operation's result code without data; the core loop sets the id.
#pragma once

#include <string>

#include "core/transaction.h"

class PrinterPort;

// 192: the paper query (refreshes the printer flags); data ignored.
CoreApiResult printerStatusCommand(PrinterPort& printer, const std::string& data);
// 195: 4 attribute bytes (spacing, alignment, font, style), then the text,
// printed as one line block; fewer than 4 bytes: 22.
CoreApiResult printTextCommand(PrinterPort& printer, const std::string& data);
// 196: the data sent unchanged; empty data: 22.
CoreApiResult printRawCommand(PrinterPort& printer, const std::string& data);
// 197: feed and cut; data ignored.
CoreApiResult feedAndCutCommand(PrinterPort& printer, const std::string& data);

// The block command 195 prints (the bytes handed to PrinterPort::print).
// data holds at least the 4 attribute bytes.
std::string printTextJob(const std::string& data);

// Command 193 after authorisation: rest = setting number, nothing else read.
// Empty rest: 22; unknown setting: 20; else 0 with the value bytes.
CoreApiResult readPrinterSetting(const std::string& rest);
// Command 194 after authorisation and the right check: rest = setting
// number, value bytes. Fewer than 2 bytes: 22; a refused value or a file
// that could not be written: 20, and nothing changes. On success the paper
// width applies to every format built from then on.
CoreApiResult writePrinterSetting(const std::string& rest);
