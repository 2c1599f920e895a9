// The simulated SD card of a fiscal-sim device DIR as files on the host.
#pragma once

#include <fstream>
#include <string>

#include "core/coding.h"
#include "storage/document_archive.h"
#include "storage/store_journal.h"

inline std::string cardArchivePath(const std::string& dir) {
  return dir + "/dev/mmcblk0p1/S0XU58GK";
}

// A store journal is left in the archive (a store cut after it).
inline bool journalPending(const std::string& dir) {
  std::ifstream f(cardArchivePath(dir), std::ios::binary);
  f.seekg(static_cast<std::streamoff>(DocumentArchive::kJournalOffset));
  std::string magic(4, '\0');
  f.read(&magic[0], 4);
  return f.gcount() == 4 && coding::loadU32(magic, 0) == StoreJournal::kMagic;
}
