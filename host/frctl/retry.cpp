// frctl: the last document command per line, kept in a small state file,
// and 'frctl retry', which completes it exactly once.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "frctl/frctl.h"

namespace frctl {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFormat = "frctl-last-document 1";

std::string stateDir() {
  if (const char* d = std::getenv("FRCTL_STATE_DIR"); d != nullptr && *d != '\0') return d;
  if (const char* x = std::getenv("XDG_STATE_HOME"); x != nullptr && *x == '/')
    return std::string(x) + "/frctl";
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0')
    return std::string(h) + "/.local/state/frctl";
  return std::string();
}

// One file name per line: the TCP port, or the absolute path of the port
// (not resolved: fiscal-sim's DIR/host leads to a new terminal each start).
std::string lineKey(const Context& c) {
  std::string key;
  if (c.tcpPort >= 0) {
    key = "tcp-" + std::to_string(c.tcpPort);
  } else {
    std::error_code ec;
    const fs::path p = fs::absolute(c.port, ec);
    key = "line" + (ec ? c.port : p.lexically_normal().string());
  }
  for (char& ch : key)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '.') ch = '_';
  return key;
}

uint32_t hexU32(const std::string& s, bool* ok) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(s.c_str(), &end, 16);
  *ok = *ok && !s.empty() && end != nullptr && *end == '\0' && v <= 0xFFFFFFFFul;
  return static_cast<uint32_t>(v);
}

bool fromHex(const std::string& s, Bytes* out) {
  if (s.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    bool ok = true;
    const uint32_t b = hexU32(s.substr(i, 2), &ok);
    if (!ok) return false;
    out->push_back(static_cast<char>(b));
  }
  return true;
}

void forget(const Context& c) {
  std::error_code ec;
  fs::remove(lastDocumentPath(c), ec);
}

// The recorded answer shown as the closing's own.
int recorded(Context& c, const LastDocument& d, const Answer& a) {
  if (!c.json)
    std::cout << "the " << (d.subcommand.empty() ? "document" : d.subcommand)
              << " is stored; the register's answer to its closing:\n";
  return c.emit(closeAnswerJson(a));
}

}  // namespace

std::string lastDocumentPath(const Context& c) {
  const std::string dir = stateDir();
  return dir.empty() ? std::string() : dir + "/" + lineKey(c);
}

bool saveLastDocument(const Context& c, const LastDocument& d) {
  const std::string path = lastDocumentPath(c);
  std::error_code ec;
  if (!path.empty()) fs::create_directories(fs::path(path).parent_path(), ec);
  const std::string tmp = path + ".new";
  bool ok = !path.empty();
  if (ok) {
    std::ofstream out(tmp, std::ios::trunc);
    char id[16];
    std::snprintf(id, sizeof id, "%08X", d.id);
    out << kFormat << "\nsubcommand " << d.subcommand << "\ncommand "
        << static_cast<unsigned>(d.command) << "\nid " << id << "\ndata "
        << frhost::toHex(d.data, "") << "\n";
    out.close();
    ok = static_cast<bool>(out);
  }
  if (ok) {
    fs::rename(tmp, path, ec);
    ok = !ec;
  }
  if (!ok)
    std::cerr << "frctl: warning: cannot keep the document's id in "
              << (path.empty() ? std::string("a state file (no HOME)") : path)
              << "; 'frctl retry' will not know it\n";
  return ok;
}

bool loadLastDocument(const Context& c, LastDocument* d) {
  const std::string path = lastDocumentPath(c);
  if (path.empty()) return false;
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || line != kFormat) return false;
  LastDocument got;
  bool ok = true, haveCommand = false, haveId = false;
  while (std::getline(in, line)) {
    const size_t sp = line.find(' ');
    const std::string key = line.substr(0, sp);
    const std::string value = sp == std::string::npos ? std::string() : line.substr(sp + 1);
    if (key == "subcommand") {
      got.subcommand = value;
    } else if (key == "command") {
      uint64_t v = 0;
      ok = ok && parseNumberArg(value, 255, &v);
      got.command = static_cast<uint8_t>(v);
      haveCommand = true;
    } else if (key == "id") {
      got.id = hexU32(value, &ok);
      haveId = true;
    } else if (key == "data") {
      ok = ok && fromHex(value, &got.data);
    }
  }
  if (!ok || !haveCommand || !haveId || got.id == 0) return false;
  *d = std::move(got);
  return true;
}

int cmdRetry(Context& c, const Args&) {
  LastDocument d;
  if (!loadLastDocument(c, &d)) {
    if (c.json) {
      JsonValue o = JsonValue::object();
      o.set("ok", false);
      o.set("error", "nothing-to-retry");
      std::cout << o.dump() << "\n";
    }
    std::cerr << "frctl: no document command of frctl on " << c.lineName()
              << " to retry (" << lastDocumentPath(c) << ")\n";
    return kExitResult;
  }
  // The same closing with the same id: the register answers it from its
  // record when it stored it, stores it now when it is still open, and
  // answers 29 when it has no such document.
  Answer a;
  int code = c.callWithId(d.command, d.id, d.data, &a);
  if (code != kExitOk) return code;
  if (a.result == RES_OK) return recorded(c, d, a);
  if (a.result != RES_NO_DOCUMENT) return c.refused(a);

  // 29: ask what became of the request (the id may have come again since).
  Answer q;
  code = c.call(frhost::CMD_QUERY_REQUEST, u32le(d.id), &q);
  if (code != kExitOk) return code;
  frhost::RequestRecordAnswer rec;
  if (q.result == RES_OK && frhost::decodeRequestRecord(q.data, &rec) &&
      rec.command == d.command && rec.digest == frhost::requestDigest(d.data))
    return recorded(c, d, rec.answer);
  const unsigned held = q.result == RES_NOT_FOUND && q.data.size() == 1
                            ? static_cast<uint8_t>(q.data[0])
                            : 0;
  forget(c);
  if (c.json) {
    JsonValue o = JsonValue::object();
    o.set("ok", false);
    o.set("result", static_cast<int>(a.result));
    o.set("stored", false);
    o.set("records", held);
    std::cout << o.dump() << "\n";
  }
  std::cerr << "frctl: the " << (d.subcommand.empty() ? "document" : d.subcommand)
            << " was not stored (the register holds no record of its closing among its " << held
            << " records of the last documents): nothing to retry; make it again\n";
  if (held >= 64)
    std::cerr << "frctl: it holds 64 records, so a document stored before those is not among them;"
                 " 'frctl copy N' shows a stored document\n";
  return kExitResult;
}

}  // namespace frctl
