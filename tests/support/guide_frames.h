// The frames docs/protocol.md shows in hex: indented lines of hex bytes,
// the first optionally after "request" or "answer", further ones indented
// deeper. Consecutive lines form one group, read as frames back to back.
#pragma once

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/coding.h"
#include "support/repo_paths.h"

inline std::string guideText() {
  std::ifstream in(repoRoot() + "/docs/protocol.md");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The part of text from the line that starts with heading up to the next
// line that starts with "## "; empty when heading is not there.
inline std::string guideSection(const std::string& text, const std::string& heading) {
  const size_t from = text.find("\n" + heading);
  if (from == std::string::npos) return std::string();
  const size_t to = text.find("\n## ", from + 1);
  return text.substr(from + 1, to == std::string::npos ? std::string::npos : to - from);
}

// The bytes of each group of hex lines, in order.
inline std::vector<std::string> hexGroups(const std::string& text) {
  std::istringstream lines(text);
  std::regex hexLine(R"(^    (?:request +|answer +| +)?((?:[0-9A-F]{2} )*[0-9A-F]{2})$)");
  std::vector<std::string> groups;
  std::string group, line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, hexLine)) {
      std::istringstream hex(m[1].str());
      std::string b;
      while (hex >> b) group.push_back(static_cast<char>(std::stoul(b, nullptr, 16)));
    } else if (!group.empty()) {
      groups.push_back(group);
      group.clear();
    }
  }
  if (!group.empty()) groups.push_back(group);
  return groups;
}

// Splits a group into frames by their start byte and LEN; false (with the
// frames before it) at bytes that do not start a whole frame.
inline bool splitFrames(const std::string& group, std::vector<std::string>* frames) {
  size_t pos = 0;
  while (pos < group.size()) {
    if (static_cast<uint8_t>(group[pos]) != 0x04 || group.size() - pos < 5) return false;
    const size_t len = coding::loadU16(group, pos + 1);
    if (group.size() - pos < len + 5) return false;
    frames->push_back(group.substr(pos, len + 5));
    pos += len + 5;
  }
  return true;
}
