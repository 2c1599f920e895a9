// A scripted printer line for the printer port tests.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "printer/printer_port.h"

// A printer that answers reads from a script: a byte, nothing (timeout) or
// a read error; when the script runs out it keeps giving `standing`.
class ScriptedLine : public PrinterLine {
 public:
  static constexpr int kNothing = -2;
  static constexpr int kError = -1;

  bool open() override {
    ++opens;
    open_ = true;
    return true;
  }
  void close() override {
    ++closes;
    open_ = false;
  }
  bool isOpen() const override { return open_; }
  int read(std::string& out, int n) override {
    EXPECT_EQ(n, 1);
    int next = standing;
    if (!script.empty()) {
      next = script.front();
      script.pop_front();
    }
    if (next == kError) return -1;
    if (next == kNothing) return 0;
    out.assign(1, static_cast<char>(next));
    return 1;
  }
  int write(const std::string& bytes) override {
    writes.push_back(bytes);
    return static_cast<int>(bytes.size());
  }

  std::deque<int> script;
  int standing = kNothing;
  std::vector<std::string> writes;
  int opens = 0;
  int closes = 0;

 private:
  bool open_ = false;
};
