// fiscal-check: verifies a register's archive offline.
//
//   fiscal-check [--json] [--journal FILE] DIR
//   fiscal-check [--json] [--journal FILE] [--storage FILE] [--eeprom FILE] ARCHIVE
//
// Exit status 0 when everything holds, 1 when something does not, 2 for a
// usage error.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "check_platform.h"
#include "journal.h"
#include "verifier.h"

namespace {

// Turns the command line into a set of files, installs a platform that maps the firmware's fixed
// paths to them, runs the verifier over it and prints the report as text or JSON. The verifier
// calls back into this code for progress and for each journal document, so the journal is written
// while the check runs and the report follows it. Standard output is pointed at /dev/null before
// the platform is installed; from then on the report, and a journal sent to "-", go through a
// saved stream. The result of the run becomes the exit status.
constexpr const char* kUsage =
    "usage: fiscal-check [--json] [--journal FILE] DIR\n"
    "       fiscal-check [--json] [--journal FILE] [--storage FILE] [--eeprom FILE] ARCHIVE\n"
    "\n"
    "Verifies a register's document archive: magics and id, every descriptor\n"
    "and its data, the special slots, the counters against the documents, the\n"
    "internal storage against a rebuild, and the store journal. DIR is a device\n"
    "directory of fiscal-sim (card, nv/ and EEPROM inside); ARCHIVE an archive\n"
    "file, with the internal storage and the EEPROM when given. Fiscal signs are\n"
    "verified when the EEPROM is there. Nothing is written.\n"
    "\n"
    "  --json          the report as one JSON object on standard output\n"
    "  --journal FILE  every document as one JSON line into FILE (- for standard\n"
    "                  output): type, number, date, shift, cashier, registration,\n"
    "                  operations, payments, counters; amounts in hundredths\n"
    "\n"
    "Exit status: 0 all holds, 1 something does not, 2 usage error.\n";

// Returns the usage status so that callers can end with "return usage(...)"; it writes to stderr,
// which still works after standard output has been redirected.
int usage(const std::string& why) {
  if (!why.empty()) std::fprintf(stderr, "fiscal-check: %s\n", why.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

// False also when stat fails, so a missing path is neither a directory nor a file; symbolic links
// are followed.
bool isDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool isFile(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Document 0 means the finding belongs to no single document, and the number is left out. With
// document 12 the line reads "name: document 12: message".
std::string findingLine(const fcheck::Finding& f) {
  std::string s = f.name + ": ";
  if (f.document != 0) s += "document " + std::to_string(f.document) + ": ";
  return s + f.message;
}

// Starting from an explicit array makes an empty list print as [] rather than null.
nlohmann::json findingsJson(const std::vector<fcheck::Finding>& list) {
  nlohmann::json a = nlohmann::json::array();
  for (const fcheck::Finding& f : list) {
    nlohmann::json j = {{"name", f.name}, {"message", f.message}};
    if (f.document != 0) j["document"] = f.document;
    a.push_back(j);
  }
  return a;
}

int run(int argc, char** argv) {
  // The verifying threads' allocator arenas grow in large steps: grown a
  // few pages at a time, each growth is a call that holds up the other
  // threads' page faults.
#ifdef M_TOP_PAD
  mallopt(M_TOP_PAD, 16 << 20);
#endif
  bool json = false;
  std::string journal, storage, eeprom, target;
  bool storageGiven = false, eepromGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop does not see it again as an option.
    // It is taken even when it starts with a dash, which is how "--journal -" works; a missing or
    // empty value is refused.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return !out->empty();
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--journal") {
      if (!value(&journal)) return usage("--journal needs a file name");
    } else if (a == "--storage") {
      if (!value(&storage)) return usage("--storage needs a file name");
      storageGiven = true;
    } else if (a == "--eeprom") {
      if (!value(&eeprom)) return usage("--eeprom needs a file name");
      eepromGiven = true;
    } else if (!a.empty() && a[0] == '-') {
      return usage("unknown option " + a);
    } else if (target.empty()) {
      target = a;
    } else {
      return usage("one DIR or ARCHIVE only");
    }
  }
  if (target.empty()) return usage("no DIR or ARCHIVE given");

  std::string archive;
  // For a directory the archive must exist, and a missing EEPROM only turns off what depends on
  // it. The storage is marked as given without a look at the disk, so its absence is left to the
  // verifier.
  if (isDir(target)) {
    if (storageGiven || eepromGiven) return usage("--storage and --eeprom go with an ARCHIVE file");
    archive = target + "/dev/mmcblk0p1/S0XU58GK";
    storage = target + "/nv/STORAGE.INT";
    storageGiven = true;
    eeprom = target + "/sys/bus/i2c/devices/0-0050/eeprom";
    eepromGiven = isFile(eeprom);
    if (!isFile(archive)) return usage("no archive in " + target + " (dev/mmcblk0p1/S0XU58GK)");
  } else if (isFile(target)) {
    archive = target;
    // An EEPROM named explicitly must exist, unlike the one looked for inside a directory.
    if (eepromGiven && !isFile(eeprom)) return usage("no EEPROM file " + eeprom);
  } else {
    return usage("no such directory or file: " + target);
  }

  // The firmware's diagnostic lines go to standard output; the report keeps
  // a descriptor of its own.
  std::fflush(stdout);
  // The copy has to be made before descriptor 1 is replaced, or the way to the real output is
  // lost. Anything the report needs must be written to out; a plain printf below this point goes
  // to /dev/null.
  const int outFd = ::dup(1);
  const int null = ::open("/dev/null", O_WRONLY);
  if (outFd < 0 || null < 0) return usage("cannot set up standard output");
  ::dup2(null, 1);
  ::close(null);
  std::FILE* out = ::fdopen(outFd, "w");
  if (out == nullptr) return usage("cannot set up standard output");

  std::FILE* journalOut = nullptr;
  // Owns only a journal file opened here. With "-" it stays empty and journalOut borrows the
  // report's stream, which must not be closed before the report is printed.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> journalFile(nullptr, std::fclose);
  if (journal == "-") {
    journalOut = out;
  } else if (!journal.empty()) {
    journalFile.reset(std::fopen(journal.c_str(), "w"));
    if (!journalFile) return usage("cannot write " + journal);
    journalOut = journalFile.get();
  }

  // The raw pointer is kept because install takes ownership, while verify still needs the object.
  // An empty name makes the platform answer with a path that no file has.
  auto* platform = new fcheck::CheckPlatform(archive, storageGiven ? storage : "",
                                            eepromGiven ? eeprom : "");
  platform::install(std::unique_ptr<platform::Platform>(platform));

  fcheck::Options opts;
  opts.haveStorage = storageGiven;
  opts.haveEeprom = eepromGiven;
  // Progress rewrites one line with a carriage return, so it is shown only when stderr is a
  // terminal and not in a redirected log.
  const bool terminal = ::isatty(2) == 1;
  bool progressShown = false;
  if (terminal) {
    opts.progress = [&progressShown](uint64_t done, uint64_t total) {
      // Small archives show no progress: a total of 4999 prints nothing, 5000 does.
      if (total < 5000) return;
      std::fprintf(stderr, "\rfiscal-check: %llu of %llu documents", static_cast<unsigned long long>(done),
                   static_cast<unsigned long long>(total));
      std::fflush(stderr);
      progressShown = true;
    };
  }
  if (journalOut != nullptr) {
    opts.document = [journalOut](const fcheck::DocumentView& v) {
      // The indent of -1 keeps each document on a single line. The replace handler substitutes
      // invalid UTF-8, where the default one would throw and end the run at the first damaged
      // text.
      const std::string line =
          fcheck::documentJson(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      std::fprintf(journalOut, "%s\n", line.c_str());
    };
  }

  const fcheck::Report r = fcheck::verify(*platform, opts);
  // Returns to the start of the line and erases it, so the report does not land on leftover
  // progress text.
  if (progressShown) std::fputs("\r\033[K", stderr);

  if (json) {
    nlohmann::json j = {{"archive", archive},
                        {"base", r.base},
                        {"last", r.last},
                        {"documents", r.documents},
                        {"signs_checked", r.signsChecked},
                        {"ok", r.ok()},
                        {"findings", findingsJson(r.findings)},
                        {"notes", findingsJson(r.notes)}};
    std::fprintf(out, "%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else {
    std::fprintf(out, "fiscal-check: %s: %llu documents", archive.c_str(),
                 static_cast<unsigned long long>(r.documents));
    // The base is the number before the first document: base 100 and last 150 print as "(101 to
    // 150)". An empty archive has no range to show.
    if (r.documents > 0)
      std::fprintf(out, " (%u to %u)", r.base + 1, r.last);
    std::fprintf(out, ", fiscal signs %s\n", r.signsChecked ? "verified" : "not verified (no EEPROM key)");
    for (const fcheck::Finding& f : r.findings) std::fprintf(out, "%s\n", findingLine(f).c_str());
    // Notes are listed after the findings but are not part of the count in the closing line.
    for (const fcheck::Finding& f : r.notes) std::fprintf(out, "note %s\n", findingLine(f).c_str());
    if (r.ok()) {
      std::fputs("fiscal-check: all holds\n", out);
    } else {
      std::fprintf(out, "fiscal-check: %zu finding%s\n", r.findings.size(),
                   r.findings.size() == 1 ? "" : "s");
    }
  }
  // The streams are buffered, so a full disk may show only at this flush. Such a failure returns 2
  // whatever the verdict, since the reader may hold an incomplete report. With "-" both flushes
  // act on the same stream, which does no harm.
  const bool written = std::fflush(out) == 0 && (journalOut == nullptr || std::fflush(journalOut) == 0);
  if (!written) {
    std::fputs("fiscal-check: cannot write the output\n", stderr);
    return 2;
  }
  return r.ok() ? 0 : 1;
}

}  // namespace

// Turns an escaping exception into status 2, which keeps status 1 for a check that ran to its end
// and found something wrong.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fiscal-check: %s\n", e.what());
    return 2;
  }
}
