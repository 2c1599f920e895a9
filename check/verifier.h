// The offline verifier: reads an archive (and, when given, the internal
// storage and the EEPROM) through the firmware's own storage code and
// reports in plain words every promise of the formats that does not hold.
//
// Each finding has a stable name (descriptor-crc, data-crc, counters-shift,
// storage-missing-record, journal-pending, ...) for scripts and tests, the
// document it concerns (0: none) and a sentence for people. Notes are
// observations that are not faults, such as the traces of a store a power
// cut left unfinished.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class BaseWorkDocument;
class DocDescriptor;

namespace fcheck {

class CheckPlatform;

struct Finding {
  std::string name;
  uint32_t document = 0;
  std::string message;
};

struct Report {
  std::vector<Finding> findings;
  std::vector<Finding> notes;
  uint32_t base = 0;       // B
  uint32_t last = 0;       // number of the newest document (B when none)
  uint64_t documents = 0;  // documents examined
  bool signsChecked = false;
  bool ok() const { return findings.empty(); }
};

// One stored document as the verifier saw it, for the journal export.
struct DocumentView {
  const DocDescriptor& descriptor;
  const std::string& data;       // its stored bytes, all pieces
  const BaseWorkDocument* doc;   // null when it does not load
  int sign;                      // fiscal sign: 1 holds, 0 does not, -1 not checked
};

struct Options {
  bool haveStorage = false;
  bool haveEeprom = false;
  // Threads that read and verify the documents ahead of the walk; 0 picks
  // them by the processors and the number of documents, 1 is none.
  unsigned threads = 0;
  // Called now and then with documents done and their total.
  std::function<void(uint64_t, uint64_t)> progress;
  // Called for every document from the first to the newest.
  std::function<void(const DocumentView&)> document;
};

// Runs every check on the files the installed CheckPlatform maps.
Report verify(CheckPlatform& platform, const Options& options);

}  // namespace fcheck
