// A fresh directory under the temporary directory ($TMPDIR, else /tmp).
// Removed at the end, unless a failure was reported while it lived: then
// it stays as the failing test's evidence, and its path is printed.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/test_outcome.h"

class TempDir {
 public:
  TempDir() : failuresBefore_(test_outcome::failures().load()) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) {
      test_outcome::setUpFailed(("no temporary directory (TMPDIR): " + ec.message()).c_str());
      return;
    }
    std::string tmpl = (base / "fiscal-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
      test_outcome::setUpFailed(("cannot make a folder in " + base.string() + ": " + std::strerror(errno)).c_str());
      return;
    }
    path_ = tmpl;
  }
  ~TempDir() {
    if (path_.empty()) return;
    if (failedMeanwhile()) {
      std::fprintf(stderr, "kept %s (a failure was reported while it was in use)\n", path_.c_str());
      return;
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Empty when the folder could not be made (reported as a failure).
  const std::string& path() const { return path_; }
  bool failedMeanwhile() const { return test_outcome::failures().load() > failuresBefore_; }

 private:
  long failuresBefore_;
  std::string path_;
};
