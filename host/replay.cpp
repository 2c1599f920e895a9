#include "replay.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "protocol.h"
#include "values.h"

namespace frhost {
namespace {

// One flat JSON object of strings and numbers: the recording's lines.
bool parseFlatObject(const std::string& s, std::map<std::string, std::string>* out) {
  size_t i = 0;
  auto ws = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
  };
  auto str = [&](std::string* v) {
    if (i >= s.size() || s[i] != '"') return false;
    for (++i; i < s.size() && s[i] != '"'; ++i) {
      if (s[i] == '\\') {
        if (++i >= s.size()) return false;
      }
      v->push_back(s[i]);
    }
    if (i >= s.size()) return false;
    ++i;
    return true;
  };
  ws();
  if (i >= s.size() || s[i++] != '{') return false;
  ws();
  if (i < s.size() && s[i] == '}') {
    ++i;
  } else {
    for (;;) {
      std::string key, value;
      ws();
      if (!str(&key)) return false;
      ws();
      if (i >= s.size() || s[i++] != ':') return false;
      ws();
      if (i < s.size() && s[i] == '"') {
        if (!str(&value)) return false;
      } else {
        while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ' ') value.push_back(s[i++]);
        if (value.empty()) return false;
      }
      (*out)[key] = value;
      ws();
      if (i < s.size() && s[i] == ',') {
        ++i;
        continue;
      }
      if (i < s.size() && s[i] == '}') {
        ++i;
        break;
      }
      return false;
    }
  }
  ws();
  return i == s.size();
}

bool isClosing(uint8_t cmd) {
  return cmd == 0x09 || cmd == 0x12 || cmd == 0x14 || cmd == 0x16 || cmd == 0x19 || cmd == 0xA3 || cmd == 0xA5;
}

std::string hexByte(uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

// What an answer frame of the line is: a whole frame whose CRC is right.
bool wholeFrame(const Bytes& f) {
  if (f.size() < kFrameOverhead + 1 || static_cast<uint8_t>(f[0]) != kFrameStart) return false;
  const size_t len = coding::loadU16(f, 1);
  return f.size() == kFrameOverhead + len;
}

}  // namespace

bool readRecording(std::istream& in, Recording* out, std::string* error) {
  Recording r;
  std::string text;
  size_t n = 0;
  while (std::getline(in, text)) {
    ++n;
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::map<std::string, std::string> o;
    const std::string where = "line " + std::to_string(n) + ": ";
    if (!parseFlatObject(text, &o)) {
      *error = where + "not a JSON object of strings and numbers";
      return false;
    }
    if (o.count("event") != 0) {
      if (o["event"] == "start") ++r.starts;
      continue;  // other events carry nothing to send
    }
    RecordedFrame f;
    f.line = n;
    char* end = nullptr;
    const std::string& t = o["t"];
    f.t = std::strtod(t.c_str(), &end);
    if (t.empty() || end == nullptr || *end != '\0') {
      *error = where + "\"t\" must be a number of seconds";
      return false;
    }
    const std::string& dir = o["dir"];
    if (dir != "request" && dir != "answer") {
      *error = where + "\"dir\" must be \"request\" or \"answer\"";
      return false;
    }
    f.request = dir == "request";
    if (!parseHex(o["hex"], &f.bytes) || f.bytes.empty()) {
      *error = where + "\"hex\" must be the frame's bytes as hexadecimal digits";
      return false;
    }
    if (!f.request && !wholeFrame(f.bytes)) {
      *error = where + "the answer is not one whole frame";
      return false;
    }
    r.frames.push_back(std::move(f));
  }
  *out = std::move(r);
  return true;
}

std::vector<bool> ownAnswerBytes(const Bytes& request, const Bytes& answer) {
  std::vector<bool> own(answer.size(), false);
  if (answer.size() < 10) return own;
  const size_t dataEnd = answer.size() - 2;
  auto mark = [&](size_t from, size_t n) {
    for (size_t i = 0; i < n && 8 + from + i < dataEnd; ++i) own[8 + from + i] = true;
  };
  const bool frameRequest = request.size() >= 8 && static_cast<uint8_t>(request[0]) == kFrameStart;
  const size_t dataSize = dataEnd - 8;
  if (!frameRequest || coding::loadU32(request, 4) == 0) {
    for (size_t i = 4; i < 8; ++i) own[i] = true;  // an id the register chose
  }
  if (frameRequest) {
    const uint8_t cmd = static_cast<uint8_t>(request[3]);
    if (isClosing(cmd)) {
      mark(4, 8);  // fiscal sign, time
    } else if (cmd == CMD_READ_STATUS && dataSize >= 21) {
      mark(dataSize - 21 + 10, 4);  // time of the last document
    } else if (cmd == CMD_READ_SHIFT_STATE) {
      mark(5 + 4, 4);   // opening time
      mark(5 + 12, 4);  // closing time
    } else if (cmd == CMD_READ_CLOCK || cmd == CMD_SET_CLOCK) {
      mark(0, 4);
    } else if (cmd == CMD_READ_DOCUMENT && dataSize >= 15) {
      mark(5, 4);   // the stored document's time
      mark(11, 4);  // its fiscal sign
    } else if (cmd == CMD_QUERY_REQUEST && dataSize >= 29 + 12) {
      mark(29 + 4, 8);  // the recorded closing answer's fiscal sign, time
    } else if (cmd == CMD_READ_DEVICE_INFO) {
      mark(11, 16);  // the device key
    } else if (cmd == CMD_READ_REGISTRATION_TAG && request.size() >= 12 && coding::loadU16(request, 8) == 11012) {
      mark(4, dataSize);  // the registration time
    }
  }
  bool any = false;
  for (bool b : own) any = any || b;
  if (any) own[answer.size() - 2] = own[answer.size() - 1] = true;
  return own;
}

std::string answerDifference(const Bytes& request, const Bytes& recorded, const Bytes& got) {
  const std::string both = " (recorded " + toHex(recorded) + ", got " + toHex(got) + ")";
  if (got.size() != recorded.size()) {
    return "the answer has " + std::to_string(got.size()) + " bytes, the recording " +
           std::to_string(recorded.size()) + both;
  }
  const std::vector<bool> own = ownAnswerBytes(request, recorded);
  for (size_t i = 0; i < got.size(); ++i) {
    if (own[i] || got[i] == recorded[i]) continue;
    std::string what;
    if (i == 3) {
      what = "the result";
    } else if (i >= 4 && i < 8) {
      what = "byte " + std::to_string(i - 4) + " of the id";
    } else if (i >= 8 && i + 2 < got.size()) {
      what = "data byte " + std::to_string(i - 8);
    } else {
      what = "byte " + std::to_string(i);
    }
    return what + " is " + hexByte(static_cast<uint8_t>(got[i])) + ", recorded " +
           hexByte(static_cast<uint8_t>(recorded[i])) + both;
  }
  return "";
}

ReplayOutcome replay(Transport& line, const Recording& recording, const ReplayOptions& options) {
  ReplayOutcome out;
  Bytes lastFrameRequest;  // the request whose answer a resend repeats
  const std::vector<RecordedFrame>& f = recording.frames;
  double lastRequestT = -1;
  // Answer frames are cut from the line's bytes here, so that they are
  // compared exactly as they came.
  Bytes pending;
  auto nextFrame = [&](Bytes* frame) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
    for (;;) {
      const size_t start = pending.find(static_cast<char>(kFrameStart));
      if (start == Bytes::npos) pending.clear();
      else pending.erase(0, start);
      if (pending.size() >= 3) {
        const size_t total = kFrameOverhead + coding::loadU16(pending, 1);
        if (pending.size() >= total) {
          *frame = pending.substr(0, total);
          pending.erase(0, total);
          return true;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      const int n = line.readSome(&pending, static_cast<int>(left.count()));
      if (n < 0) return false;
    }
  };

  // Requests sent whose answers are still to be compared, with the request
  // each answer is read against (for a resend, the frame before it).
  struct Sent {
    Bytes asked;
    bool resend;
    bool hasId;
    uint32_t id;
  };
  std::deque<Sent> sent;
  // Ids of requests whose answers the recording lacks (its register was cut,
  // or the recording ended): such an answer on the line is passed over.
  std::set<uint32_t> unrecorded;
  auto requestId = [](const Bytes& r, uint32_t* id) {
    if (r.size() < 10 || static_cast<uint8_t>(r[0]) != kFrameStart || coding::loadU16(r, 1) < 5) return false;
    *id = coding::loadU32(r, 4);
    return *id != 0;
  };
  for (const RecordedFrame& rf : f) {
    if (rf.request) {
      if (options.speed > 0 && lastRequestT >= 0 && rf.t > lastRequestT) {
        std::this_thread::sleep_for(std::chrono::duration<double>((rf.t - lastRequestT) / options.speed));
      }
      lastRequestT = rf.t;
      if (!line.writeAll(rf.bytes, options.timeoutMs)) {
        out.difference = "line " + std::to_string(rf.line) + ": the request could not be sent on " + line.describe();
        return out;
      }
      ++out.requests;
      Sent s;
      s.resend = rf.bytes.size() == 1 && static_cast<uint8_t>(rf.bytes[0]) == kResendByte;
      if (!s.resend) lastFrameRequest = rf.bytes;
      s.asked = lastFrameRequest;
      s.hasId = !s.resend && requestId(rf.bytes, &s.id);
      sent.push_back(s);
      continue;
    }
    const std::string where = "line " + std::to_string(rf.line) + ": ";
    if (sent.empty()) {
      out.difference = where + "an answer that no request of the recording asked for";
      return out;
    }
    // The request it answers: the one with its id, else the oldest; the
    // ones before it were never answered in the recording.
    const uint32_t shownId = rf.bytes.size() >= 10 ? coding::loadU32(rf.bytes, 4) : 0;
    size_t k = 0;
    for (size_t j = 0; j < sent.size(); ++j) {
      if (sent[j].hasId && sent[j].id == shownId) {
        k = j;
        break;
      }
    }
    for (size_t j = 0; j < k; ++j) {
      if (sent[j].hasId) unrecorded.insert(sent[j].id);
    }
    const Sent asked = sent[k];
    sent.erase(sent.begin(), sent.begin() + static_cast<long>(k) + 1);
    Bytes got;
    for (;;) {
      if (!nextFrame(&got)) {
        out.difference = where + "no answer within " + std::to_string(options.timeoutMs) + " ms (recorded " +
                         toHex(rf.bytes) + ")";
        return out;
      }
      const uint32_t gotId = got.size() >= 10 ? coding::loadU32(got, 4) : 0;
      if (gotId != shownId && unrecorded.erase(gotId) != 0) continue;
      break;
    }
    const std::string d = answerDifference(asked.asked, rf.bytes, got);
    if (!d.empty()) {
      const std::string what =
          asked.asked.size() > 3 ? "command " + hexByte(static_cast<uint8_t>(asked.asked[3])) : "request";
      out.difference = where + "the answer to " + what + (asked.resend ? " (resent)" : "") + " differs: " + d;
      return out;
    }
    ++out.answers;
  }
  out.same = true;
  return out;
}

}  // namespace frhost
