/*
 * Carries out the firmware's file, clock, shell and card requests inside one host directory and
 * places faults in them on demand. realPath turns a fixed path into a host path, and the mount
 * line run through runShell switches card paths over to the card directory. fileWrite decides the
 * fate of a write before it happens: it counts the write, tries the failure settings, the card's
 * presence and its free space, then the power cut. Writes let through and syncs go to record,
 * which can keep their order. The mutex guards overrides and events, while the counters and the
 * mount state are atomics.
 */
#include "platform/sim/sim_platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {
namespace {

constexpr const char* kEeprom = "/sys/bus/i2c/devices/0-0050/eeprom";
constexpr const char* kCard = "/dev/mmcblk0p1";
constexpr const char* kCardName = "mmcblk0p1";  // its entry in DIR/dev
constexpr const char* kMountPoint = "/mnt/sd/";
constexpr size_t kEepromSize = 4096;

// runShell compares whole lines with these, so one changed space or option gives 127 instead of an
// action.
constexpr const char* kMountLine = "mount -t vfat /dev/mmcblk0p1 /mnt/sd/ -o sync";
constexpr const char* kRemoveStorage = "rm -rf /nv/STORAGE.INT && sync";
constexpr const char* kRemoveLock = "rm -rf /nv/STORAGE.INT.LOCK && sync";
constexpr const char* kTouchLock = "touch /nv/STORAGE.INT.LOCK && sync";

// "date -s 'YYYY-MM-DD HH:MM:SS' && hwclock -w": *stamp := the quoted time.
bool dateLine(const std::string& line, std::string* stamp) {
  static const std::string kHead = "date -s '", kTail = "' && hwclock -w";
  static const char kShape[] = "dddd-dd-dd dd:dd:dd";
  const size_t n = sizeof kShape - 1;
  // The length is tested first, so the offsets used below lie inside the line.
  if (line.size() != kHead.size() + n + kTail.size() || line.compare(0, kHead.size(), kHead) != 0 ||
      line.compare(kHead.size() + n, kTail.size(), kTail) != 0)
    return false;
  const std::string s = line.substr(kHead.size(), n);
  for (size_t i = 0; i < n; ++i) {
    const bool digit = s[i] >= '0' && s[i] <= '9';
    // Only the shape is checked: a month of 99 passes here and is refused by strptime in setClock.
    if (kShape[i] == 'd' ? !digit : s[i] != kShape[i]) return false;
  }
  *stamp = s;
  return true;
}

}  // namespace

SimPlatform::SimPlatform(SimOptions opts) : opts_(std::move(opts)) {
  while (opts_.root.size() > 1 && opts_.root.back() == '/') opts_.root.pop_back();
}

SimPlatform::~SimPlatform() {
  if (devFd_ >= 0) ::close(devFd_);
}

bool SimPlatform::prepareDevice(const std::string& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (!fs::is_directory(root, ec)) return false;
  const std::string eeprom = root + kEeprom;
  // An existing EEPROM file marks DIR as a device already in use, and nothing in it is changed.
  if (fs::exists(eeprom, ec)) return true;
  fs::create_directories(fs::path(eeprom).parent_path(), ec);
  fs::create_directories(root + "/nv", ec);
  fs::create_directories(root + kCard, ec);
  // Readable by its owner only: it holds the device key.
  const int fd = ::open(eeprom.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string erased(kEepromSize, '\xFF');
  const bool ok = ::write(fd, erased.data(), erased.size()) == static_cast<ssize_t>(erased.size());
  return ::close(fd) == 0 && ok;
}

void SimPlatform::setOverride(const std::string& fixedPath, const std::string& hostPath) {
  std::lock_guard<std::mutex> lock(mu_);
  overrides_[fixedPath] = hostPath;
}

std::string SimPlatform::cardDir() const { return opts_.root + kCard; }

// The card is present exactly while DIR/dev/mmcblk0p1 is a directory. It is
// looked up below DIR/dev held open: one step instead of the whole path, as
// every write to the card asks.
bool SimPlatform::cardPresent() {
  // Opened once, at the first check. If DIR/dev cannot be opened then, devFd_ stays -1 and later
  // checks look up the whole path.
  std::call_once(devOpened_, [this] {
    devFd_ = ::open((opts_.root + "/dev").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  });
  struct stat st;
  if (devFd_ < 0) return ::stat(cardDir().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return ::fstatat(devFd_, kCardName, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// An override wins over the card mapping. The compared prefix ends in a slash, so /mnt/sdx/A is
// not taken for a card path; the bare directory /mnt/sd needs its own test for the same reason.
std::string SimPlatform::realPath(const std::string& fixedPath) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = overrides_.find(fixedPath);
    if (it != overrides_.end()) return it->second;
  }
  const std::string mp = kMountPoint;
  if (mounted_ && fixedPath.compare(0, mp.size(), mp) == 0) {
    return cardDir() + "/" + fixedPath.substr(mp.size());
  }
  if (mounted_ && fixedPath == "/mnt/sd") return cardDir();
  return opts_.root + fixedPath;
}

int64_t SimPlatform::readRtcOffset(const std::string& root) {
  std::ifstream in(root + "/rtc");
  long long off = 0;
  if (in >> off) return off;
  return 0;
}

// change runs with the lock held, so it must not call changeRtcOffset on the same root: the second
// flock would wait for the first forever.
bool SimPlatform::changeRtcOffset(const std::string& root,
                                  const std::function<bool(int64_t current, int64_t* next)>& change) {
  // DIR itself is the lock (a directory takes flock); the file is replaced
  // whole, so that a reader never sees it half written.
  const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  bool ok = false;
  if (::flock(dir, LOCK_EX) == 0) {
    int64_t next = 0;
    if (change(readRtcOffset(root), &next)) {
      const std::string tmp = root + "/rtc.tmp";
      {
        std::ofstream out(tmp, std::ios::trunc);
        out << next << "\n";
        ok = static_cast<bool>(out.flush());
      }
      // After a failed flush the rename is not reached and the old rtc stays in place.
      ok = ok && std::rename(tmp.c_str(), (root + "/rtc").c_str()) == 0;
    }
  }
  ::close(dir);  // and with it the lock
  return ok;
}

int64_t SimPlatform::now() { return static_cast<int64_t>(std::time(nullptr)) + readRtcOffset(opts_.root); }

// Stores the distance from the machine clock to the stamp, read as local time, so the register
// clock runs on from the stamp. A stamp 3600 seconds ahead stores 3600, whatever offset was there
// before.
int SimPlatform::setClock(const std::string& stamp) {
  std::tm tm{};
  if (strptime(stamp.c_str(), "%Y-%m-%d %H:%M:%S", &tm) == nullptr) return 1;
  // -1 lets mktime work out whether summer time applies; the 0 left by tm{} would say it does not
  // and could shift the time by an hour.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return 1;
  const int64_t off = static_cast<int64_t>(t) - static_cast<int64_t>(std::time(nullptr));
  const bool ok = changeRtcOffset(opts_.root, [off](int64_t, int64_t* next) {
    *next = off;
    return true;
  });
  return ok ? 0 : 1;
}

// A write of no bytes: torn, the file is not made.
bool SimPlatform::touch(const std::string& fixedPath) {
  // Passing through fileWrite makes the creation count as a write, so it can fail or be cut like
  // one.
  const WriteFate fate = fileWrite(fixedPath, 0, 0);
  if (fate.error != 0) return false;
  // _exit runs no destructors and flushes no stdio buffers, so nothing is tidied up after the cut.
  if (fate.cut && opts_.torn) _exit(137);
  std::FILE* f = std::fopen(realPath(fixedPath).c_str(), "ae");
  if (f == nullptr) return false;
  std::fclose(f);
  if (fate.cut) _exit(137);
  return true;
}

int SimPlatform::runShell(const std::string& line) {
  if (line == kMountLine) {
    std::error_code ec;
    if (!fs::is_directory(cardDir(), ec)) return 32;
    fs::create_directories(opts_.root + kMountPoint, ec);
    // Not cleared again, which is why sdCardMounted also asks cardPresent: a card taken out and
    // put back counts as mounted without another mount line.
    mounted_ = true;
    return 0;
  }
  std::string stamp;
  if (dateLine(line, &stamp)) return setClock(stamp);
  if (line == kRemoveStorage || line == kRemoveLock) {
    const std::string path = line == kRemoveStorage ? "/nv/STORAGE.INT" : "/nv/STORAGE.INT.LOCK";
    std::error_code ec;
    // Removing an absent file sets no error, so the line then succeeds, as rm -f does.
    fs::remove(realPath(path), ec);
    if (ec) return 1;
    record(FileEvent{FileEvent::kSyncAll, "", 0, 0, false});
    return 0;
  }
  if (line == kTouchLock) {
    if (!touch("/nv/STORAGE.INT.LOCK")) return 1;
    record(FileEvent{FileEvent::kSyncAll, "", 0, 0, false});
    return 0;
  }
  return 127;
}

bool SimPlatform::sdCardMounted() { return mounted_ && cardPresent(); }

uint64_t SimPlatform::sdAvailableBytes() {
  if (!sdCardMounted()) return 0;
  if (opts_.capacity >= 0) {
    uint64_t used = 0;
    std::error_code ec;
    // Summed afresh on each call, so room freed by deleted files shows at once.
    for (auto it = fs::recursive_directory_iterator(cardDir(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code ec2;
      if (it->is_regular_file(ec2)) used += it->file_size(ec2);
    }
    const uint64_t cap = static_cast<uint64_t>(opts_.capacity);
    // With a capacity of 1000 and 900 bytes used, 100 remain. When the files exceed the capacity,
    // the unsigned subtraction would wrap to a huge number, hence the 0.
    return used >= cap ? 0 : cap - used;
  }
  struct statvfs vfs;
  if (::statvfs(cardDir().c_str(), &vfs) != 0) return 0;
  return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

bool SimPlatform::onCard(const std::string& fixedPath) const {
  const std::string mp = kMountPoint;
  return mounted_ && fixedPath.compare(0, mp.size(), mp) == 0;
}

void SimPlatform::record(FileEvent e) {
  // Syncs are counted even when events are not kept. Writes are counted in fileWrite instead,
  // refused ones included.
  if (e.kind != FileEvent::kWrite) ++syncs_;
  if (!opts_.recordFileEvents) return;
  std::lock_guard<std::mutex> lock(mu_);
  events_.push_back(std::move(e));
}

std::vector<FileEvent> SimPlatform::fileEvents() {
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}

// A write of 1000 bytes at offset 500 ends at byte 1499, in the sector starting at 1024, so 1024 -
// 500 = 524 bytes arrive. A write of 512 bytes at 0 ends in the sector where it began and gives 0.
size_t SimPlatform::tornPrefix(uint64_t offset, size_t n) {
  constexpr uint64_t kSector = 512;
  if (n == 0) return 0;
  const uint64_t lastSector = (offset + n - 1) / kSector * kSector;
  return lastSector > offset ? static_cast<size_t>(lastSector - offset) : 0;
}

void SimPlatform::failWritesFromNow(int64_t count) {
  // Stored before the start because fileWrite loads the start first: a write that sees the new
  // start also sees the new count. After 7 writes, a count of 2 fails writes 8 and 9.
  runFailCount_ = count;
  runFailFrom_ = writes_.load() + 1;
}

void SimPlatform::setStoredHook(std::function<void(uint32_t number)> hook) { storedHook_ = std::move(hook); }

void SimPlatform::documentStored(uint32_t number) {
  if (storedHook_) storedHook_(number);
}

// The first failure found returns at once, so a refused write neither cuts the power nor enters
// the events, though it has used up a number.
Platform::WriteFate SimPlatform::fileWrite(const std::string& fixedPath, uint64_t offset,
                                           size_t n) {
  WriteFate fate;
  const int64_t k = ++writes_;
  // With failWritesAfter 5 and failWritesCount 2, writes 5 and 6 fail and write 7 passes.
  const bool inWindow = opts_.failWritesAfter > 0 && k >= opts_.failWritesAfter &&
                        (opts_.failWritesCount <= 0 || k - opts_.failWritesAfter < opts_.failWritesCount);
  const int64_t from = runFailFrom_.load(), count = runFailCount_.load();
  const bool placed = from > 0 && k >= from && (count <= 0 || k - from < count);
  if (inWindow || placed || (!opts_.failWritesTo.empty() && fixedPath == opts_.failWritesTo)) {
    fate.error = EIO;
    return fate;
  }
  if (onCard(fixedPath) && !sdCardMounted()) {
    // The card was taken out: files still open on it fail as on the board.
    fate.error = EIO;
    return fate;
  }
  if (opts_.capacity >= 0 && onCard(fixedPath)) {
    // Only growth needs room: bytes inside the file are overwritten in place.
    std::error_code ec;
    const uintmax_t size = fs::file_size(realPath(fixedPath), ec);
    const uint64_t have = ec ? 0 : static_cast<uint64_t>(size);
    // Writing 50 bytes at offset 80 of a 100-byte file needs 30 new bytes. The card's files are
    // summed only when the file grows; a file that cannot be examined counts as empty.
    if (offset + n > have && offset + n - have > sdAvailableBytes()) {
      fate.error = ENOSPC;
      return fate;
    }
  }
  // At or after, not exactly at: the write with this number may have been refused above, and the
  // cut then falls on the next one that gets this far.
  if (opts_.cutAfterWrites > 0 && k >= opts_.cutAfterWrites) {
    fate.cut = true;
    fate.reaches = opts_.torn ? tornPrefix(offset, n) : n;
  }
  // A cut write is recorded with its full size n, not with the bytes that reach the file.
  record(FileEvent{FileEvent::kWrite, fixedPath, offset, n, false});
  return fate;
}

bool SimPlatform::syncFile(int fd, const std::string& fixedPath, bool created) {
  (void)fd;
  record(FileEvent{FileEvent::kSync, fixedPath, 0, 0, created});
  return true;
}

}  // namespace platform
