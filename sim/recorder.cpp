#include "recorder.h"

#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "core/coding.h"

namespace sim {
namespace {

std::string nowText() {
  struct timeval tv {};
  ::gettimeofday(&tv, nullptr);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%lld.%06ld", static_cast<long long>(tv.tv_sec), static_cast<long>(tv.tv_usec));
  return buf;
}

std::string hex(const std::string& bytes) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace

Recorder::~Recorder() {
  if (file_ != nullptr) std::fclose(file_);
}

bool Recorder::open(const std::string& path, bool continued, std::string* error) {
  file_ = std::fopen(path.c_str(), continued ? "ae" : "we");
  if (file_ == nullptr) {
    *error = "--record " + path + ": " + std::strerror(errno);
    return false;
  }
  std::fprintf(file_, "{\"t\":%s,\"event\":\"start\"}\n", nowText().c_str());
  std::fflush(file_);
  return true;
}

void Recorder::line(const char* dir, const std::string& bytes) {
  std::fprintf(file_, "{\"t\":%s,\"dir\":\"%s\",\"hex\":\"%s\"}\n", nowText().c_str(), dir, hex(bytes).c_str());
  std::fflush(file_);
}

void Recorder::fromHost(const char* p, size_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  if (file_ == nullptr) return;
  // A frame left unfinished for the silence the register allows ended there.
  const auto now = std::chrono::steady_clock::now();
  if (requests_.inFrame() && now - lastByte_ > std::chrono::milliseconds(frame::RequestParser::kSilenceMs)) {
    requests_.silence();
    line("request", request_);
    request_.clear();
  }
  lastByte_ = now;
  for (size_t i = 0; i < n; ++i) {
    const auto b = static_cast<uint8_t>(p[i]);
    const frame::ParseEvent e = requests_.feed(b);
    if (requests_.inFrame() || e.kind == frame::ParseEvent::REQUEST || e.kind == frame::ParseEvent::ERROR) {
      request_ += static_cast<char>(b);
    }
    if (e.kind == frame::ParseEvent::REQUEST || e.kind == frame::ParseEvent::ERROR) {
      line("request", request_);
      request_.clear();
    } else if (e.kind == frame::ParseEvent::STRAY) {
      request_.clear();
      if (b == frame::kResend) line("request", std::string(1, static_cast<char>(b)));
    }
  }
}

void Recorder::toHost(const char* p, size_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  if (file_ == nullptr) return;
  for (size_t i = 0; i < n; ++i) {
    const auto b = static_cast<uint8_t>(p[i]);
    if (answer_.empty() && b != frame::kStart) continue;
    answer_ += static_cast<char>(b);
    if (answer_.size() == 3) answerTotal_ = frame::kOverhead + coding::loadU16(answer_, 1);
    if (answer_.size() >= 3 && answer_.size() == answerTotal_) {
      line("answer", answer_);
      answer_.clear();
    }
  }
}

}  // namespace sim
