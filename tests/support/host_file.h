// Whole files of the host side (a device directory, logs) as raw bytes; a
// missing file reads as empty.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

inline std::string readHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeHostFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}
