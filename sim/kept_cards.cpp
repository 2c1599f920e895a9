#include "kept_cards.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace sim {
namespace {

constexpr const char* kCard = "/dev/mmcblk0p1";
constexpr const char* kKept = "mmcblk0p1.removed";
constexpr int kMostKept = 9999;

}  // namespace

std::string keptCardPath(const std::string& root, int n) {
  return root + "/dev/" + kKept + (n == 1 ? std::string() : "." + std::to_string(n));
}

int newestKeptCard(const std::string& root) {
  const std::string base = kKept;
  std::error_code ec;
  int newest = 0;
  for (const auto& e : fs::directory_iterator(root + "/dev", ec)) {
    const std::string name = e.path().filename().string();
    if (name == base) {
      newest = std::max(newest, 1);
      continue;
    }
    if (name.compare(0, base.size() + 1, base + ".") != 0) continue;
    const std::string digits = name.substr(base.size() + 1);
    if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    newest = std::max(newest, std::stoi(digits));
  }
  return newest;
}

bool takeCardOut(const std::string& root, std::string* message) {
  const std::string card = root + kCard;
  std::error_code ec;
  if (!fs::is_directory(card, ec)) {
    *message = "there is no card in the register";
    return false;
  }
  const int n = newestKeptCard(root) + 1;
  if (n > kMostKept) {
    *message = "too many cards kept aside in " + root + "/dev";
    return false;
  }
  const std::string kept = keptCardPath(root, n);
  fs::rename(card, kept, ec);
  *message = ec ? "cannot move the card: " + ec.message() : "card taken out (kept as " + kept + ")";
  return !ec;
}

}  // namespace sim
