// One host command on its way to the core, and its result.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/result.h"

class CoreTransaction {
 public:
  CoreTransaction() = default;
  CoreTransaction(uint8_t code, uint32_t id, std::string data)
      : code_(code), id_(id), data_(std::move(data)) {}

  uint8_t code() const { return code_; }
  void setCode(uint8_t c) { code_ = c; }
  uint32_t id() const { return id_; }
  void setId(uint32_t id) { id_ = id; }
  const std::string& data() const { return data_; }
  void setData(std::string d) { data_ = std::move(d); }

  // Takes the request bytes after the command byte: id (4 bytes LE), then data.
  // Fewer than 4 bytes change nothing.
  void setPayload(const std::string& bytes);

  // Returns the id, making one first when none is set (never 0).
  uint32_t ensureId();

  bool operator==(const CoreTransaction& o) const {
    return code_ == o.code_ && id_ == o.id_ && data_ == o.data_;
  }
  bool operator!=(const CoreTransaction& o) const { return !(*this == o); }

 private:
  uint8_t code_ = 0;
  uint32_t id_ = 0;
  std::string data_;
};

class CoreApiResult {
 public:
  CoreApiResult() = default;
  explicit CoreApiResult(int32_t code) : code_(code) {}
  CoreApiResult(int32_t code, std::string data) : code_(code), data_(std::move(data)) {}

  int32_t code() const { return code_; }
  void setCode(int32_t c) { code_ = c; }
  uint32_t id() const { return id_; }
  void setId(uint32_t id) { id_ = id; }
  const std::string& data() const { return data_; }
  void setData(std::string d) { data_ = std::move(d); }
  bool ok() const { return code_ == RES_OK; }

  // The id (4 bytes LE) followed by the data: what follows RESULT in a frame.
  std::string payload() const;

 private:
  int32_t code_ = RES_NONE;
  uint32_t id_ = 0;
  std::string data_;
};

struct CoreApiNotification {
  uint32_t kind = 0;
  uint32_t id = 0;
  std::string data;
};
