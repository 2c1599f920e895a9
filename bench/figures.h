// The figures a bench run reports beside their floor or goal, gathered while
// the benchmarks run and printed as one table at the end.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct Figure {
  std::string name;
  std::string value;      // as measured, with its unit
  std::string reference;  // the floor or goal it is held against
  std::string verdict;    // "met", "NOT MET", or "floor" / "info"
};

// Adds a row; a later row of the same name replaces it.
void addFigure(Figure f);
// A row with a goal: met when ok.
void addGoal(const std::string& name, const std::string& value, const std::string& goal, bool ok);
// A row that only informs (a floor or a plain figure).
void addInfo(const std::string& name, const std::string& value, const std::string& reference);
const std::vector<Figure>& figures();

// Helpers for the values.
std::string fixed(double v, int decimals);
double median(std::vector<double> v);
double percentile(std::vector<double> v, double p);  // p in 0..100, nearest rank

// The older tree's fiscal-bench for side-by-side figures (--baseline=PATH;
// empty: none).
const std::string& baselineBench();
void setBaselineBench(const std::string& path);
// Whether some goal was missed.
bool anyGoalMissed();

// Receipts the process benches print (10,000 by default; --receipts=N).
int receiptTarget();
void setReceiptTarget(int n);

}  // namespace bench
