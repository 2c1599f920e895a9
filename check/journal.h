// The electronic journal: every stored document as one JSON object, for an
// auditor who checks the register's documents without the register.
// Amounts are integer hundredths of the currency unit; texts UTF-8.
#pragma once

#include <nlohmann/json.hpp>

#include "verifier.h"

class CycleCounters;
class GrossTotals;

namespace fcheck {

nlohmann::json documentJson(const DocumentView& view);
nlohmann::json countersJson(const CycleCounters& c);
nlohmann::json countersJson(const GrossTotals& g);

}  // namespace fcheck
