// Printed forms of the counter records: the shift and since-registration
// counters, the gross totals, their per-operation blocks, the tax lines and
// the section totals. Each builder renders its blocks without a cut; the
// caller adds its own header and footer. Texts are code page 866.
#pragma once

#include <string>

#include "storage/counters.h"

class RegData;

// Shift counters (shift set) or counters since the registration. reg names
// the taxes; it may be null (taxes named by number).
std::string cycleCountersText(bool shift, const CycleCounters* counters, const RegData* reg);
std::string grossTotalsText(const GrossTotals* totals);
std::string operationCountersText(int type, const OperationCounters& block, const RegData* reg);
std::string operationTotalsText(int type, const OperationTotals& block);
// One tax line (empty for a zero or negative sum).
std::string taxLine(int index, uint64_t sum, const RegData* reg);
// The four section records back to back (count must be 4).
std::string sectionTotalsText(const std::string& sections, int count);

// A sum of hundredths as "1234.56".
std::string moneyText(uint64_t hundredths);
