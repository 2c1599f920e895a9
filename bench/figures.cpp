/*
 * Collects the rows of the bench report in one process-wide list, together with the settings taken
 * from the command line. Goal and information rows both go through addFigure, which keeps
 * insertion order. The verdict is plain text: anyGoalMissed looks for exactly the string addGoal
 * writes, so the two must change together.
 */
#include "figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {
namespace {

std::vector<Figure>& rows() {
  static std::vector<Figure> r;
  return r;
}

int receipts = 10000;
std::string baseline;

}  // namespace

void addFigure(Figure f) {
  for (Figure& r : rows()) {
    // A replaced row keeps its old place in the table.
    if (r.name == f.name) {
      r = std::move(f);
      return;
    }
  }
  rows().push_back(std::move(f));
}

void addGoal(const std::string& name, const std::string& value, const std::string& goal, bool ok) {
  addFigure({name, value, goal, ok ? "met" : "NOT MET"});
}

void addInfo(const std::string& name, const std::string& value, const std::string& reference) {
  addFigure({name, value, reference, "-"});
}

const std::vector<Figure>& figures() { return rows(); }

std::string fixed(double v, int decimals) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

double median(std::vector<double> v) { return percentile(std::move(v), 50); }

// Nearest rank, without interpolation: 200 samples at p 99 give rank 198, index 197; the median of
// 200 is index 99, the lower middle one.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double rank = std::ceil(p / 100.0 * static_cast<double>(v.size()));
  const size_t i = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
  return v[std::min(i, v.size() - 1)];
}

const std::string& baselineBench() { return baseline; }
void setBaselineBench(const std::string& path) { baseline = path; }

bool anyGoalMissed() {
  for (const Figure& f : rows())
    if (f.verdict == "NOT MET") return true;
  return false;
}

int receiptTarget() { return receipts; }
void setReceiptTarget(int n) { receipts = n; }

}  // namespace bench
