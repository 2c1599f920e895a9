// The core's dispatch driven in process: each input is a day at a simulated
// register, a sequence of host commands given to CoreWorker::dispatch.
// Whatever the host sends gets a result code of the table; the status stays
// consistent with what was answered; a restart restores what was stored;
// nothing crashes, hangs or grows.
//
// Input: byte 0 picks the starting register (new, factory number set,
// registered, registered with a shift open and a few documents) and
// whether the card fails its writes or fills up after some point. Then
// commands follow, each chosen by one byte: mostly whole well-formed
// transactions (documents from opening to closing with items built from
// the input, payments near the total, reports, copies, table and setting
// writes, clock settings) with the administrator's authorisation, mixed
// with raw codes and data, paper changes and restarts.
//
// Triage aids of this harness: DISPATCH_FUZZ_TRACE=1 (or =data) lists each
// command and its result on stderr, DISPATCH_FUZZ_KEEPGOING reports faults
// without stopping, DISPATCH_FUZZ_PROFILE prints where the time went.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "core/coding.h"
#include "firmware/core_worker.h"
#include "core/result.h"
#include "core/status.h"
#include "core/transaction.h"
#include "documents/base_work_document.h"
#include "firmware/documents_worker.h"
#include "core/tlv.h"
#include "platform/sim/sim_platform.h"
#include "printer/printer_port.h"
#include "storage/model_data.h"
#include "tables/cashier.h"
#include "tables/discount.h"
#include "tables/fr_settings.h"
#include "tables/section.h"

namespace fs = std::filesystem;

namespace {

// Commands per input, so that one replay of the seeded inputs stays short.
constexpr int kMaxCommands = 20;
// A single command that takes longer than this is taken for a hang.
constexpr auto kCommandLimit = std::chrono::seconds(5);

// Triage: with DISPATCH_FUZZ_KEEPGOING set a fault is reported and the run
// goes on.
void stop() {
  static const bool keepGoing = std::getenv("DISPATCH_FUZZ_KEEPGOING") != nullptr;
  if (!keepGoing) std::abort();
}

void fault(const char* what, uint8_t code, int result) {
  std::fprintf(stderr, "dispatch_fuzz: %s (command 0x%02X, result %d)\n", what, code, result);
  stop();
}

// Paper sensor answers of the in-process printer.
constexpr int kPaperOk = 0x00, kPaperLow = 0x03, kPaperOut = 0x0C;
constexpr int kSilent = -2, kLineError = -1;

// The paper queries answer "ok" okFirst times, then `bad` badCount times
// (for ever when -1), then "ok" again.
struct PaperControl {
  int okFirst = 0;
  int bad = kPaperOk;
  int badCount = 0;
  bool open = false;
  uint64_t written = 0;
};

// The printer line in process: every paper query is answered at once from
// the control, so no command waits for a printer.
class FuzzPrinterLine : public PrinterLine {
 public:
  explicit FuzzPrinterLine(PaperControl* c) : c_(c) {}
  bool open() override {
    c_->open = true;
    return true;
  }
  void close() override { c_->open = false; }
  bool isOpen() const override { return c_->open; }
  int read(std::string& out, int) override {
    if (!c_->open) return -1;
    int state = kPaperOk;
    if (c_->okFirst > 0) {
      --c_->okFirst;
    } else if (c_->badCount != 0) {
      if (c_->badCount > 0) --c_->badCount;
      state = c_->bad;
    }
    if (state == kLineError) return -1;
    if (state == kSilent) return 0;
    out.assign(1, static_cast<char>(state));
    return 1;
  }
  int write(const std::string& bytes) override {
    c_->written += bytes.size();
    return static_cast<int>(bytes.size());
  }

 private:
  PaperControl* c_;
};

std::string u32(uint32_t v) {
  std::string s;
  coding::putU32(s, v);
  return s;
}
std::string u64(uint64_t v) {
  std::string s;
  coding::putU64(s, v);
  return s;
}
std::string item(uint16_t tag, const std::string& value) { return Tlv(tag, value).encode(); }
std::string vln(uint64_t v) {
  Tlv t;
  t.setVln(v);
  return t.value();
}

const uint32_t kPasswords[] = {0, 1, 777, 123456};

// Tags the documents and their operations take, and a few they do not.
const uint16_t kTags[] = {11059, 11021, 11048, 11187, 11009, 13105, 13106, 13109, 13110,
                          11030, 11079, 11023, 11199, 11301, 11303, 11304, 11163, 12000,
                          12108, 11300, 11018, 11037, 0,     65535};

// Open and close codes by document type (index 1 to 7).
const uint8_t kOpenCode[] = {0, 0x08, 0x13, 0x15, 0x18, 0xA2, 0xA4, 0x11};
const uint8_t kCloseCode[] = {0, 0x09, 0x14, 0x16, 0x19, 0xA3, 0xA5, 0x12};

bool isOpenCode(uint8_t c) {
  for (int t = 1; t <= 7; ++t)
    if (kOpenCode[t] == c) return true;
  return false;
}
int closeType(uint8_t c) {
  for (int t = 1; t <= 7; ++t)
    if (kCloseCode[t] == c) return t;
  return 0;
}

// What the host can see of the register between commands.
struct View {
  FrStatus::StatusStruct s;
  FrStatus::CycleStatus c;
  static View take() { return View{FrStatus::status(), FrStatus::cycle()}; }
};

constexpr uint16_t kPrinterFlags =
    FrStatus::kFlagPrinterNoAnswer | FrStatus::kFlagPaperLow | FrStatus::kFlagPaperOut;

// The status record without what a refused command may still change: the
// printer flags, the device-memory flag of a failed EEPROM write (25), the
// open document a printer fault cancels, and the free records, which an
// opening or a closing measures afresh on the card (measured).
std::string steadyBytes(const View& v, int result, bool measured) {
  FrStatus::StatusStruct s = v.s;
  uint16_t mask = kPrinterFlags;
  if (result == RES_DEVICE_MEMORY) mask |= FrStatus::kFlagDeviceMemory;
  s.setFlags(static_cast<uint16_t>(s.flags() & ~mask));
  s.setOpenDocumentKind(0);
  if (measured) s.setFreeRecords(0);
  return s.toBytes() + v.c.toBytes();
}

class Register {
 public:
  Register() {
    // In memory when the machine has it: every input makes and removes a
    // device directory.
    std::error_code ec;
    const fs::path tmp = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                             ? fs::path("/dev/shm")
                             : fs::temp_directory_path();
    std::string tmpl = (tmp / "fuzz-dispatch-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    base_ = tmpl;
    work_ = base_ + "/work";
    quiet_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    trace_ = std::getenv("DISPATCH_FUZZ_TRACE") != nullptr;
    traceData_ = trace_ && std::string(std::getenv("DISPATCH_FUZZ_TRACE")) == "data";
    buildStages();
  }
  ~Register() {
    if (std::getenv("DISPATCH_FUZZ_PROFILE")) {
      for (int c = 0; c < 256; ++c)
        if (calls_[c]) std::fprintf(stderr, "0x%02X %8ld calls %8.3f s\n", c, calls_[c], spent_[c]);
      double all = 0;
      for (double t : spent_) all += t;
      std::fprintf(stderr, "restore %8.3f s, %ld starts %8.3f s, commands %8.3f s\n", spentRestore_, starts_,
                   spentStart_, all);
    }
    core_.reset();
    DocumentsWorker::resetCurrentDocument();
    std::error_code ec;
    fs::remove_all(base_, ec);
    if (quiet_ >= 0) ::close(quiet_);
  }

  // Standard output off while commands run: the documents report the tags
  // they do not take there, once per item.
  struct Quiet {
    int saved = -1;
    explicit Quiet(int devNull) {
      std::fflush(stdout);
      std::cout.flush();
      saved = ::dup(1);
      if (devNull >= 0) ::dup2(devNull, 1);
    }
    ~Quiet() {
      std::fflush(stdout);
      std::cout.flush();
      if (saved >= 0) {
        ::dup2(saved, 1);
        ::close(saved);
      }
    }
  };
  int quietFd() const { return quiet_; }

  // A fresh register of the given stage. A card of limited room has it
  // from the start; failing writes begin after the start-up.
  void begin(int stage, int64_t failAfterWrites, int64_t spareBytes) {
    const auto t0 = std::chrono::steady_clock::now();
    core_.reset();
    restore(stage_[stage], work_);
    spentRestore_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    dirty_ = false;
    capacity_ = spareBytes >= 0 ? static_cast<int64_t>(cardBytes()) + spareBytes : -1;
    startCore(0);
    if (failAfterWrites > 0) {
      install(failAfterWrites);
      if (platform::runShell("mount -t vfat /dev/mmcblk0p1 /mnt/sd/ -o sync") != 0) std::abort();
    }
  }

  // A power cut between two commands: the same files, a new core, a card
  // whose writes work again.
  void restart() {
    if (trace_) std::fprintf(stderr, "  restart\n");
    dirty_ = false;
    const View before = View::take();
    const bool hadArchive = core_ && core_->archive() != nullptr;
    core_.reset();
    startCore(0);
    const View after = View::take();
    if (!hadArchive || core_->archive() == nullptr) return;
    compareRestored(before, after);
  }

  CoreApiResult call(uint8_t code, const std::string& data) {
    const View before = View::take();
    const auto start = std::chrono::steady_clock::now();
    CoreApiResult r = core_->dispatch(CoreTransaction(code, 1, data));
    if (trace_) {
      std::fprintf(stderr, "  0x%02X [%zu] -> %d [%zu]", code, data.size(), r.code(), r.data().size());
      if (traceData_)
        for (unsigned char ch : data) std::fprintf(stderr, " %02X", ch);
      std::fprintf(stderr, "\n");
    }
    const auto took = std::chrono::steady_clock::now() - start;
    if (took > kCommandLimit) fault("command too slow", code, r.code());
    spent_[code] += std::chrono::duration<double>(took).count();
    ++calls_[code];
    check(code, data, r, before);
    return r;
  }

  PaperControl& paper() { return paper_; }
  // Whether a document was stored since the start.
  bool dirty() const { return dirty_; }
  uint32_t adminPassword() const { return CashierTable::initialAdminPassword(); }

 private:
  void install(int64_t failAfterWrites) {
    platform::SimOptions o;
    o.root = work_;
    o.failWritesAfter = failAfterWrites;
    o.capacity = capacity_;
    platform::install(std::make_unique<platform::SimPlatform>(o));
  }

  // What a process start finds: no open document, empty caches.
  void startCore(int64_t failAfterWrites) {
    install(failAfterWrites);
    DocumentsWorker::resetCurrentDocument();
    CashierTable::clearCache();
    resetDeviceData();
    FrSettings().reload();
    paper_ = PaperControl();
    const auto t0 = std::chrono::steady_clock::now();
    core_ = std::make_unique<CoreWorker>(std::make_unique<FuzzPrinterLine>(&paper_));
    core_->printer().setSleeper([](int) {});
    core_->startUp();
    spentStart_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++starts_;
  }

  uint64_t cardBytes() const {
    uint64_t used = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(work_ + "/dev/mmcblk0p1", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code ec2;
      if (it->is_regular_file(ec2)) used += it->file_size(ec2);
    }
    return used;
  }

  // A device directory held in memory: its directories and, for each file,
  // its size and the parts that are not holes (the archive is 16 MiB of
  // mostly nothing).
  struct Snapshot {
    struct File {
      std::string path;
      off_t size = 0;
      std::vector<std::pair<off_t, std::string>> parts;
    };
    std::vector<std::string> dirs;
    std::vector<File> files;
  };

  static Snapshot take(const std::string& root) {
    Snapshot snap;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const std::string rel = it->path().string().substr(root.size());
      std::error_code ec2;
      if (it->is_directory(ec2)) {
        snap.dirs.push_back(rel);
      } else if (it->is_regular_file(ec2)) {
        snap.files.push_back(readFile(it->path().string(), rel));
      }
    }
    if (ec) std::abort();
    return snap;
  }
  static Snapshot::File readFile(const std::string& path, const std::string& rel) {
    Snapshot::File f;
    f.path = rel;
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) std::abort();
    f.size = ::lseek(in, 0, SEEK_END);
    for (off_t pos = 0; pos < f.size;) {
      const off_t data = ::lseek(in, pos, SEEK_DATA);
      if (data < 0) break;
      off_t hole = ::lseek(in, data, SEEK_HOLE);
      if (hole < 0) hole = f.size;
      std::string bytes(static_cast<size_t>(hole - data), '\0');
      if (::pread(in, &bytes[0], bytes.size(), data) != static_cast<ssize_t>(bytes.size())) std::abort();
      f.parts.emplace_back(data, std::move(bytes));
      pos = hole;
    }
    ::close(in);
    return f;
  }
  // Brings root back to the snapshot: what the last input added goes, the
  // snapshot's files are written over.
  static void restore(const Snapshot& snap, const std::string& root) {
    std::set<std::string> keep(snap.dirs.begin(), snap.dirs.end());
    for (const Snapshot::File& f : snap.files) keep.insert(f.path);
    std::vector<std::string> dirs(1, std::string());
    dirs.insert(dirs.end(), snap.dirs.begin(), snap.dirs.end());
    for (const std::string& d : dirs) {
      const std::string path = root + d;
      if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) std::abort();
      DIR* dir = ::opendir(path.c_str());
      if (dir == nullptr) std::abort();
      std::vector<std::string> extra;
      while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (keep.count(d + "/" + name) == 0) extra.push_back(path + "/" + name);
      }
      ::closedir(dir);
      for (const std::string& x : extra) {
        std::error_code ec;
        fs::remove_all(x, ec);
      }
    }
    for (const Snapshot::File& f : snap.files) {
      const int out = ::open((root + f.path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (out < 0 || ::ftruncate(out, f.size) != 0) std::abort();
      for (const auto& part : f.parts) {
        if (::pwrite(out, part.second.data(), part.second.size(), part.first) !=
            static_cast<ssize_t>(part.second.size()))
          std::abort();
      }
      ::close(out);
    }
  }

  std::string auth() const {
    std::string a(1, static_cast<char>(Cashier::kAdministrator));
    coding::putU32(a, adminPassword());
    return a;
  }
  void must(uint8_t code, const std::string& data) {
    const CoreApiResult r = call(code, data);
    if (r.code() != RES_OK) fault("stage set-up refused", code, r.code());
  }

  // The starting registers, each built once by commands: 0 new, 1 factory
  // number, 2 registered, 3 registered with an open shift, a receipt and a
  // deposit.
  void buildStages() {
    Quiet q(quiet_);
    std::error_code ec;
    fs::create_directories(work_, ec);
    if (!platform::SimPlatform::prepareDevice(work_)) std::abort();
    stage_[0] = take(work_);
    startCore(0);
    must(0x3F, auth() + "0123456789");
    core_.reset();
    stage_[1] = take(work_);
    startCore(0);
    must(0x08, auth());
    must(0x07, item(11048, "OOO ROMASHKA"));
    must(0x07, item(11187, "SHOP"));
    must(0x07, item(11009, "MAIN STREET 1"));
    must(0x07, TaxDefinition(0x4000 | 2000, "NDS 20%").toTlv(0).encode());
    must(0x07, TaxDefinition(0x0000, "BEZ NDS").toTlv(1).encode());
    must(0x07, TaxDefinition(0x8000 | 1000, "NDS 10% SVERHU").toTlv(2).encode());
    must(0x09, std::string("7701234567\0\0", 12) + "0000000001234567");
    // Discounts 1 (10 %) and 2 (5.00), a named section 2.
    Discount percent;
    percent.number = 1;
    percent.kind = Discount::kPercent;
    percent.value = 1000;
    percent.name = "SKIDKA 10";
    must(0x02, auth() + std::string(1, '\3') + percent.toRecord());
    Discount fixed;
    fixed.number = 2;
    fixed.kind = Discount::kAmount;
    fixed.value = 500;
    fixed.name = "MINUS 5";
    must(0x02, auth() + std::string(1, '\3') + fixed.toRecord());
    Section dairy;
    dairy.number = 2;
    dairy.name = "MOLOKO";
    must(0x02, auth() + std::string(1, '\2') + dairy.toRecord());
    core_.reset();
    stage_[2] = take(work_);
    startCore(0);
    must(0x11, auth());
    must(0x12, "");
    must(0x15, auth() + std::string(1, '\0'));
    std::string op = item(11030, "MILK") + item(11079, vln(8990)) + item(11023, std::string(1, '\0') + vln(2)) +
                     item(11199, std::string(1, '\1'));
    must(0x07, item(11059, op));
    must(0x16, u64(0) + u64(0));
    must(0xA2, auth());
    must(0xA3, u64(50000));
    core_.reset();
    stage_[3] = take(work_);
  }

  // After a restart the status shows what the archive holds, which is what
  // the commands before it left.
  void compareRestored(const View& b, const View& a) {
    constexpr uint16_t kKept = FrStatus::kFlagFiscalized | FrStatus::kFlagShiftOpen | FrStatus::kFlagArchiveClosed;
    auto same = [](const char* what, uint64_t was, uint64_t is) {
      if (was == is) return;
      std::fprintf(stderr, "dispatch_fuzz: restart changed %s from %llu to %llu\n", what,
                   static_cast<unsigned long long>(was), static_cast<unsigned long long>(is));
      stop();
    };
    same("lastDocNumber", b.s.lastDocNumber(), a.s.lastDocNumber());
    same("lastDocTime", b.s.lastDocTime(), a.s.lastDocTime());
    same("shiftNumber", b.s.shiftNumber(), a.s.shiftNumber());
    same("flags", b.s.flags() & kKept, a.s.flags() & kKept);
    same("registrationCount", b.s.registrationCount(), a.s.registrationCount());
    same("freeRecords", b.s.freeRecords(), a.s.freeRecords());
    same("cashInDrawer", b.c.cashInDrawer(), a.c.cashInDrawer());
    same("openDocNumber", b.c.openDocNumber(), a.c.openDocNumber());
    same("lastShiftDocNumber", b.c.lastShiftDocNumber(), a.c.lastShiftDocNumber());
    if (b.s.flags() & FrStatus::kFlagShiftOpen) same("shiftReceipts", b.s.shiftReceipts(), a.s.shiftReceipts());
  }

  void check(uint8_t code, const std::string& data, const CoreApiResult& r, const View& before) {
    const int rc = r.code();
    const View after = View::take();
    if (resultInfo(rc) == nullptr || rc == RES_NONE) fault("result outside the table", code, rc);

    // The status mirrors the open document.
    const auto doc = DocumentsWorker::currentDocument();
    const uint8_t kind = after.s.openDocumentKind();
    if ((doc ? doc->typeCode() : 0) != kind) fault("openDocumentKind differs from the open document", code, rc);
    if (code == 0xB0) {
      if (rc == RES_NO_DOCUMENT && (kind != 0 || !r.data().empty())) fault("176 answered 29 with a document", code, rc);
      if (rc == RES_OK) {
        const size_t want = kind == 3 ? 14 : 1;
        if (kind == 0 || r.data().size() != want || static_cast<uint8_t>(r.data()[0]) != kind)
          fault("176 answer does not match the open document", code, rc);
      }
    }

    // Document numbers only grow, by one for each stored document.
    const uint32_t n0 = before.s.lastDocNumber(), n1 = after.s.lastDocNumber();
    const int closed = closeType(code);
    // A store whose journal was written stands even when a later write
    // failed: the answer is 5, the document is gone from the slot.
    // A closing answered 0 with no document open is a retry answered from
    // its record: it stores nothing and changes nothing.
    const bool retried = closed != 0 && rc == RES_OK && before.s.openDocumentKind() == 0;
    if (retried) {
      if (n1 != n0) fault("a retried closing moved the numbering", code, rc);
      if (steadyBytes(before, rc, true) != steadyBytes(after, rc, true))
        fault("a retried closing changed the status", code, rc);
      return;
    }
    const bool stored = closed != 0 && (rc == RES_OK || (rc == RES_NO_STORAGE && n1 == n0 + 1 && kind == 0));
    if (stored) dirty_ = true;
    if (stored && rc == RES_OK) {
      if (n1 != n0 + 1) fault("a stored document did not take the next number", code, rc);
      if (r.data().size() < 12 || coding::loadU32(r.data(), 0) != n1) fault("close answer number", code, rc);
      if (kind != 0) fault("document still open after its close", code, rc);
      const uint16_t f = after.s.flags();
      if (closed == 7 && !(f & FrStatus::kFlagShiftOpen)) fault("shift not open after 18", code, rc);
      if (closed == 2 && (f & FrStatus::kFlagShiftOpen)) fault("shift open after 20", code, rc);
      if (closed == 1 && !(f & FrStatus::kFlagFiscalized)) fault("not registered after 9", code, rc);
      if (closed == 4 && !(f & FrStatus::kFlagArchiveClosed)) fault("archive open after 25", code, rc);
      if (after.s.freeRecords() > before.s.freeRecords()) fault("free records grew", code, rc);
    } else if (n1 != n0 && !stored) {
      fault("lastDocNumber changed without a stored document", code, rc);
    }

    // The drawer moves only with cash documents and never wraps.
    const uint64_t d0 = before.c.cashInDrawer(), d1 = after.c.cashInDrawer();
    if (d1 > static_cast<uint64_t>(INT64_MAX)) fault("cash in drawer wrapped", code, rc);
    if (stored) {
      if (closed == 5 && d1 < d0) fault("deposit lowered the drawer", code, rc);
      if (closed == 5 && data.size() == 8 && d1 - d0 != coding::loadU64(data, 0)) fault("deposit amount", code, rc);
      if (closed == 6 && d1 > d0) fault("payout raised the drawer", code, rc);
      if (closed != 3 && closed != 5 && closed != 6 && d1 != d0) fault("drawer moved", code, rc);
    } else if (d1 != d0) {
      fault("drawer moved without a stored document", code, rc);
    }

    // Opening, adding and cancelling answer no data.
    if ((isOpenCode(code) || code == 0x06 || code == 0x07) && !r.data().empty()) fault("answer with data", code, rc);

    // A refused command changes nothing but the printer flags; a printer
    // fault may cancel the open document.
    if (rc != RES_OK && !stored) {
      const bool measured = isOpenCode(code) || closed != 0;
      if (steadyBytes(before, rc, measured) != steadyBytes(after, rc, measured))
        fault("refused command changed the status", code, rc);
      const uint8_t k0 = before.s.openDocumentKind();
      const bool printerFault = rc == RES_PRINTER_NO_ANSWER || rc == RES_PRINTER_PAPER;
      if (kind != k0 && !(printerFault && kind == 0)) fault("refused command changed the open document", code, rc);
    }
  }

  static constexpr int kStages = 4;
  std::string base_, work_;
  Snapshot stage_[kStages];
  int quiet_ = -1;
  bool trace_ = false, traceData_ = false;
  bool dirty_ = false;
  double spent_[256] = {};
  long calls_[256] = {};
  double spentRestore_ = 0, spentStart_ = 0;
  long starts_ = 0;
  int64_t capacity_ = -1;
  PaperControl paper_;
  std::unique_ptr<CoreWorker> core_;
};

// Builds and sends the commands of one input.
class Driver {
 public:
  Driver(Register& reg, Input& in) : reg_(reg), in_(in) {
    for (uint32_t& p : passwords_) p = reg.adminPassword();
  }

  void run() {
    for (int n = 0; n < kMaxCommands && in_.n > 0; ++n) step();
  }

 private:
  int call(uint8_t code, const std::string& data) { return reg_.call(code, data).code(); }
  CoreApiResult answer(uint8_t code, const std::string& data) { return reg_.call(code, data); }

  // Mostly the administrator; sometimes another cashier or a bad password.
  std::string auth() {
    const uint8_t who = in_.byte();
    uint8_t number = Cashier::kAdministrator;
    uint32_t password = passwords_[Cashier::kAdministrator];
    if (who >= 0xF0) {
      number = static_cast<uint8_t>(who % 22);
      password = (who & 0x08) ? kPasswords[who % 4] : passwords_[number % 21];
    } else if (who >= 0xEC) {
      password = in_.u32();
    }
    std::string a(1, static_cast<char>(number));
    coding::putU32(a, password);
    if (who == 0xEB) a.resize(in_.byte() % 5);  // short
    return a;
  }
  // The optional cashier name after the authorisation of an opening.
  std::string openName() {
    const uint8_t b = in_.byte();
    if (b < 0xC0) return "";
    if (b < 0xF0) {
      const std::string name = in_.text(12);
      return std::string(1, static_cast<char>(name.size())) + name;
    }
    return in_.bytes(b % 8);  // a length byte that may not match
  }

  // A price or amount in kopecks: mostly small, sometimes near the limits.
  uint64_t amount() {
    const uint8_t b = in_.byte();
    switch (b >> 5) {
      case 0:
      case 1:
      case 2:
        return in_.byte() * 100u + in_.byte() % 100;
      case 3:
      case 4:
        return in_.u16() * 100u;
      case 5:
        return in_.u32();
      case 6:
        return in_.u64() >> (in_.byte() % 64);
      default:
        return in_.u64();
    }
  }

  // One operation item: mostly whole (name, price, quantity, tax), with a
  // section, a discount or texts now and then; sometimes with parts left
  // out or out of range.
  std::string operation() {
    std::string op;
    const uint8_t shape = in_.byte();
    const uint8_t omit = shape < 0xE0 ? 0 : in_.byte();
    const uint8_t extras = in_.byte();
    if (!(omit & 0x01)) op += item(11030, in_.text(20));
    if (!(omit & 0x02)) op += item(11079, vln(amount()));
    if (!(omit & 0x04)) {
      const uint8_t q = in_.byte();
      uint64_t qv = q < 0xC0 ? q % 5 + 1 : in_.u64() >> (q % 64);
      const uint8_t digits = q < 0x80 ? 0 : (q < 0xF0 ? q % 4 : q % 12);
      for (int i = 0; i < digits && q < 0xC0; ++i) qv *= 10;
      op += item(11023, std::string(1, static_cast<char>(digits)) + vln(qv));
    }
    if (!(omit & 0x08)) {
      const uint8_t t = in_.byte();
      op += item(11199, std::string(1, static_cast<char>(t < 0xF0 ? t % 3 + 1 : t % 8)));
    }
    if ((extras & 0x03) == 0x03) {
      const uint8_t n = in_.byte();
      op += item(11301, std::string(1, static_cast<char>(n < 0xE0 ? n % 3 + 1 : n % 22)));
    }
    if ((extras & 0x0C) == 0x0C) {
      const uint8_t n = in_.byte();
      op += item(11303, std::string(1, static_cast<char>(n < 0xE0 ? n % 3 + 1 : n % 22)));
    }
    if ((extras & 0x30) == 0x30) op += item(11304, vln(amount()));
    if ((extras & 0xC0) == 0xC0) {
      const uint8_t extra = in_.byte();
      const uint16_t tags[] = {11163, 12000, 12108, 11030, 65535};
      op += item(tags[extra % 5], in_.text(extra & 0x80 ? 130 : 10));
    }
    if (omit & 0x10) op += rawItem();
    return item(11059, op);
  }

  std::string rawItem() {
    const uint16_t tag = kTags[in_.byte() % (sizeof kTags / sizeof kTags[0])];
    const uint8_t how = in_.byte();
    std::string value = in_.bytes(how % 24);
    if (how >= 0xF0) return in_.bytes(how % 16);  // not an item at all
    std::string out = item(tag, value);
    if (how >= 0xE0 && out.size() >= 4) out[2] = static_cast<char>(out[2] + 1);  // length off
    return out;
  }

  std::string taxItem() {
    const uint8_t b = in_.byte();
    std::string v = item(13102, std::string(1, static_cast<char>(b < 0xE0 ? b % 3 : b)));
    std::string rate;
    coding::putU16(rate, b < 0xE0 ? static_cast<uint16_t>(in_.byte() * 50) : in_.u16());
    v += item(13103, rate);
    v += item(13104, in_.text(32));
    return item(static_cast<uint16_t>(13105 + in_.byte() % 6), v);
  }

  uint32_t now() { return static_cast<uint32_t>(platform::now()); }

  void payment() {
    // The total from the document state, as a host reads it.
    const CoreApiResult st = answer(0xB0, "");
    uint64_t total = 0;
    if (st.code() == RES_OK && st.data().size() == 14) total = coding::loadU64(st.data(), 6);
    const uint8_t how = in_.byte();
    std::string pay;
    switch (how % 8) {
      case 0:
        pay = u64(0) + u64(0);  // exactly the total in cash
        break;
      case 1:
      case 2:
        pay = u64(total + in_.byte() * 100u) + u64(0);
        break;
      case 3: {
        const uint64_t card = total ? in_.u32() % (total + 1) : 0;
        pay = u64(total - card) + u64(card);
        break;
      }
      case 4:
        pay = u64(total ? total - 1 : 0) + u64(0);  // short
        break;
      case 5:
        pay = u64(in_.u64()) + u64(in_.u64());
        break;
      case 6:
        pay = u64(0) + u64(total + 1);  // card above the total
        break;
      default:
        pay = in_.bytes(in_.byte() % 20);
        break;
    }
    call(0x16, pay);
  }

  // What a host does first: cancel a document left open, open the shift.
  void cancelLeftOpen() {
    if (FrStatus::openDocumentKind() != 0 && in_.byte() < 0xE0) call(0x06, "");
  }
  void needShift() {
    if (FrStatus::testFlags(FrStatus::kFlagFiscalized) && !FrStatus::testFlags(FrStatus::kFlagShiftOpen) &&
        in_.byte() < 0xC0)
      simpleDocument(7);
  }

  void receipt() {
    cancelLeftOpen();
    needShift();
    const uint8_t type = in_.byte();
    const std::string open(1, static_cast<char>(type < 0xF0 ? type % 4 : type));
    int r = call(0x15, auth() + open + openName());
    if (r == RES_SHIFT_EXPIRED && type < 0xC0) {
      // A day past the opening: Z report, a new shift, and again.
      simpleDocument(2);
      simpleDocument(7);
      r = call(0x15, auth() + open + openName());
    }
    if (r != RES_OK && (type & 7) != 7) return;
    for (int k = in_.byte() % 6; k > 0; --k) {
      const uint8_t how = in_.byte();
      if (how >= 0xF8) {
        call(0x07, rawItem());
      } else if (how == 0xF7 && in_.byte() < 0x40) {
        // The same operation until it is refused: the receipt's size limit.
        const std::string op = operation();
        for (int i = 0; i < 1000 && call(0x07, op) == RES_OK; ++i) {
        }
      } else {
        call(0x07, operation());
      }
    }
    const uint8_t end = in_.byte();
    if (end >= 0xF0) return;  // left open
    if (end >= 0xE0) {
      call(0x06, "");
      return;
    }
    payment();
  }

  void fiscalization() {
    cancelLeftOpen();
    if (call(0x08, auth() + openName()) != RES_OK && in_.byte() < 0xE0) return;
    const uint8_t fields = in_.byte();
    if (!(fields & 1)) call(0x07, item(11048, in_.text(40)));
    if (!(fields & 2)) call(0x07, item(11187, in_.text(40)));
    if (!(fields & 4)) call(0x07, item(11009, in_.text(40)));
    for (int k = (fields >> 3) % 4; k > 0; --k) call(0x07, taxItem());
    if (fields & 0x20) call(0x07, rawItem());
    if (fields & 0x40) call(0x20, "");
    const uint8_t end = in_.byte();
    if (end >= 0xF0) return;
    if (end >= 0xE0) {
      call(0x06, "");
      return;
    }
    std::string close;
    if (end < 0x80) {
      close = std::string("7701234567\0\0", 12) + "0000000001234567";
    } else if (end < 0xC0) {
      close = in_.bytes(28);
    } else if (end < 0xD0) {
      close = in_.bytes(in_.byte() % 40);
    }
    call(0x09, close);
  }

  void simpleDocument(int type) {
    cancelLeftOpen();
    if (type == 5 || type == 6) needShift();
    if (call(kOpenCode[type], auth() + openName()) != RES_OK && in_.byte() < 0xE0) return;
    if (in_.byte() >= 0xE0) call(0x07, rawItem());
    std::string close;
    if (type == 5 || type == 6) {
      const uint8_t how = in_.byte();
      if (how < 0xC0) {
        uint64_t v = amount();
        if (type == 6 && how < 0x80) v = FrStatus::cashInDrawer() ? v % (FrStatus::cashInDrawer() + 1) : v;
        close = u64(v);
      } else {
        close = in_.bytes(how % 12);
      }
    } else if (in_.byte() >= 0xF0) {
      close = in_.bytes(8);
    }
    call(kCloseCode[type], close);
  }

  void tableWrite() {
    const uint8_t kind = in_.byte();
    std::string rest(1, static_cast<char>(kind < 0xF0 ? kind % 3 + 1 : kind % 5));
    const uint8_t number = static_cast<uint8_t>(in_.byte() % 22);
    switch (kind % 3) {
      case 0: {
        Cashier c;
        c.number = number;
        c.rights = in_.byte() < 0xC0 ? 0x03FF : in_.u16();
        const uint8_t pw = in_.byte();
        c.password = kPasswords[pw % 4];
        c.name = pw < 0xF0 ? in_.text(24) : std::string();
        std::string rec(Cashier::kRecordSize, '\0');
        rec[0] = static_cast<char>(c.number);
        rec[1] = static_cast<char>(c.rights & 0xFF);
        rec[2] = static_cast<char>(c.rights >> 8);
        for (int i = 0; i < 4; ++i) rec[3 + i] = static_cast<char>(c.password >> (8 * i));
        rec.replace(Cashier::kNameOffset, std::min(c.name.size(), Cashier::kNameField), c.name);
        rest += rec;
        break;
      }
      case 1: {
        std::string rec(Section::kRecordSize, '\0');
        rec[0] = static_cast<char>(number);
        const std::string name = in_.text(40);
        rec.replace(Section::kNameOffset, name.size(), name);
        rest += rec;
        break;
      }
      default: {
        std::string rec(Discount::kRecordSize, '\0');
        rec[0] = static_cast<char>(number);
        const uint8_t k = in_.byte();
        const uint32_t dk = k < 0x80 ? k % 2 : (k < 0xC0 ? 2u : in_.u32());
        for (int i = 0; i < 4; ++i) rec[1 + i] = static_cast<char>(dk >> (8 * i));
        const uint64_t value = k & 1 ? in_.u16() % 10001 : amount();
        for (int i = 0; i < 8; ++i) rec[5 + i] = static_cast<char>(value >> (8 * i));
        const std::string name = in_.text(30);
        rec.replace(Discount::kNameOffset, name.size(), name);
        rest += rec;
        break;
      }
    }
    if (in_.byte() >= 0xF0) rest.resize(in_.byte() % rest.size());  // cut short
    const std::string a = auth();
    if (call(0x02, a + rest) == RES_OK && rest.size() == 1 + Cashier::kRecordSize && rest[0] == 1) {
      // A cashier written: its password from now on (0 keeps the
      // administrator's).
      const uint8_t n = static_cast<uint8_t>(rest[1]);
      const uint32_t pw = coding::loadU32(rest, 4);
      if (n >= 1 && n <= 20 && !(n == Cashier::kAdministrator && pw == 0)) passwords_[n] = pw;
    }
  }

  void report() {
    const uint8_t kind = in_.byte();
    std::string rest(1, static_cast<char>(kind < 0xF0 ? kind % 6 + 1 : kind % 9));
    if (kind % 6 == 4) {
      const uint32_t t = now();
      rest += u32(t - in_.byte() * 3600u) + u32(t + in_.byte() * 60u);
    } else if (kind % 6 == 5) {
      std::string r;
      coding::putU16(r, static_cast<uint16_t>(in_.byte() % 4));
      coding::putU16(r, static_cast<uint16_t>(in_.byte() % 6));
      rest += r;
    }
    if (kind >= 0xE0) rest += in_.bytes(in_.byte() % 6);
    call(0xB1, auth() + rest);
  }

  void clock() {
    const uint8_t how = in_.byte();
    uint32_t t = now();
    switch (how % 4) {
      case 0:
        t += in_.byte() * 60u;
        break;
      case 1:
        t += 86400u + in_.byte() * 60u;  // past the shift's day
        break;
      case 2:
        t -= in_.byte() * 60u;
        break;
      default:
        t = in_.u32();
        break;
    }
    call(0x04, auth() + (how >= 0xF0 ? in_.bytes(how % 6) : u32(t)));
  }

  void paper() {
    PaperControl& p = reg_.paper();
    const int states[] = {kPaperLow, kPaperOut, kSilent, kLineError, 0x0F, kPaperOut, kPaperLow, kSilent};
    const uint8_t b = in_.byte();
    p.bad = states[b % 8];
    p.okFirst = (b >> 3) % 8;
    p.badCount = (b & 0xC0) == 0xC0 ? -1 : in_.byte() % 12 + 1;
  }

  void step() {
    const uint8_t op = in_.byte();
    switch (op % 40) {
      case 0: {
        const uint8_t how = in_.byte();
        std::string digits;
        if (how < 0xC0) {
          for (int i = 0; i < 10; ++i) digits += static_cast<char>('0' + in_.byte() % 10);
        } else {
          digits = in_.bytes(how % 14);
        }
        call(0x3F, auth() + digits);
        break;
      }
      case 1:
        fiscalization();
        break;
      case 2:
      case 3:
        simpleDocument(7);
        break;
      case 4:
        simpleDocument(2);
        break;
      case 5:
      case 6:
      case 7:
      case 8:
      case 9:
      case 10:
        receipt();
        break;
      case 11:
        simpleDocument(5);
        break;
      case 12:
        simpleDocument(6);
        break;
      case 13:
        // Closing the archive ends the register's fiscal life: rare.
        if (in_.byte() < 0x10) simpleDocument(4);
        break;
      case 14:
        call(0x06, "");
        break;
      case 15:
        call(0xB0, "");
        break;
      case 16:
        call(static_cast<uint8_t>(0x36 + in_.byte() % 4), "");
        break;
      case 17: {
        std::string rest;
        const uint8_t how = in_.byte();
        if (how & 1) rest = u32(FrStatus::lastDocNumber() - in_.byte() % 6);
        if (how >= 0xF0) rest = in_.bytes(how % 7);
        call(0x3A, auth() + rest);
        break;
      }
      case 18:
        report();
        break;
      case 19: {
        const uint8_t how = in_.byte();
        uint32_t n = FrStatus::lastDocNumber() - how % 8;
        if (how >= 0xF0) n = in_.u32();
        call(0xB2, auth() + (how >= 0xE8 && how < 0xF0 ? in_.bytes(how % 6) : u32(n)));
        break;
      }
      case 20: {
        const uint8_t kind = in_.byte();
        call(0x01, auth() + std::string(1, static_cast<char>(kind % 5)) +
                       std::string(kind & 0x80 ? 0 : 1, static_cast<char>(in_.byte() % 22)));
        break;
      }
      case 21:
      case 22:
        tableWrite();
        break;
      case 23:
        call(0x03, in_.bytes(in_.byte() % 3));
        break;
      case 24:
        clock();
        break;
      case 25: {
        const uint8_t b = in_.byte();
        std::string rest = std::string(1, static_cast<char>(b % 3)) + in_.bytes(b >> 6);
        call(b & 0x20 ? 0x41 : 0x40, auth() + rest);
        break;
      }
      case 26: {
        const uint8_t b = in_.byte();
        std::string rest(1, static_cast<char>(b % 4));
        if (b & 0x20) rest += (b % 4 == 1) ? std::string(1, static_cast<char>(in_.byte())) : in_.bytes(b >> 6 ? 4 : 1);
        call(b & 0x10 ? 0xC2 : 0xC1, auth() + rest);
        break;
      }
      case 27:
        call(0xC0, "");
        break;
      case 28: {
        const uint8_t b = in_.byte();
        call(0xC3, in_.bytes(b % 4 == 0 ? b % 4 : 4) + in_.text(b >> 2));
        break;
      }
      case 29:
        call(0xC4, in_.bytes(in_.byte() % 16));
        break;
      case 30:
        call(0xC5, "");
        break;
      case 31:
      case 32:
        paper();
        break;
      case 33:
        call(0x20, in_.bytes(in_.byte() % 30));
        break;
      case 34:
        call(0x07, in_.byte() & 1 ? rawItem() : operation());
        break;
      case 35:
        call(kCloseCode[in_.byte() % 7 + 1], in_.bytes(in_.byte() % 30));
        break;
      case 36:
        call(kOpenCode[in_.byte() % 7 + 1], auth() + in_.bytes(in_.byte() % 8));
        break;
      case 37:
        if (in_.byte() < 0x40) reg_.restart();
        break;
      default:
        // Any code with any data.
        call(in_.byte(), in_.bytes(in_.byte() % 40));
        break;
    }
  }

  Register& reg_;
  Input& in_;
  // The passwords the cashier table holds, as far as this host knows them.
  uint32_t passwords_[21];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Register reg;
  Register::Quiet quiet(reg.quietFd());
  Input in{data, size};
  const uint8_t head = in.byte();
  static const int kStageOf[8] = {0, 1, 2, 3, 3, 3, 3, 2};
  const int stage = kStageOf[head & 7];
  int64_t failAfter = 0, spare = -1;
  if ((head & 0x38) == 0x08) failAfter = in.byte() % 40 + 1;
  if ((head & 0x38) == 0x10) spare = in.byte() * 256;
  reg.begin(stage, failAfter, spare);
  if (std::getenv("DISPATCH_FUZZ_TRACE"))
    std::fprintf(stderr, "input: stage %d, failing writes after %lld, spare %lld\n", stage,
                 static_cast<long long>(failAfter), static_cast<long long>(spare));
  Driver(reg, in).run();
  // What was stored survives a restart (every other input: a start-up costs
  // as much as a dozen commands).
  if (reg.dirty() && (head & 0x40)) reg.restart();
  return 0;
}
