// The simulated card taken out and kept aside: DIR/dev/mmcblk0p1 moves to
// mmcblk0p1.removed, then mmcblk0p1.removed.2, .3, ... (the next free
// number, never over a card kept before); "card in" puts back the newest.
#pragma once

#include <string>

namespace sim {

// The path of kept card n (1: mmcblk0p1.removed).
std::string keptCardPath(const std::string& root, int n);
// The number of the newest card kept aside, 0 for none.
int newestKeptCard(const std::string& root);
// Takes the card out and keeps it; false with the reason in *message.
bool takeCardOut(const std::string& root, std::string* message);

}  // namespace sim
