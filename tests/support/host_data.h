// Command data as the host sends it, built with the firmware's own
// encoders: the authorisation bytes and an operation item.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/coding.h"
#include "core/decimal.h"
#include "core/tlv.h"

#ifndef FISCAL_ADMIN_PASSWORD
#define FISCAL_ADMIN_PASSWORD 30u
#endif

// The five authorisation bytes: cashier number, password; by default the
// administrator (cashier 20) with the build's initial password.
inline std::string auth(uint8_t cashier = 20, uint32_t password = FISCAL_ADMIN_PASSWORD) {
  std::string a;
  coding::putU8(a, cashier);
  coding::putU32(a, password);
  return a;
}

// One operation item (tag 11059): the name, the price in kopecks, quantity
// 1, tax 1, and the section when one is given.
inline Tlv operationItem(const std::string& name, uint64_t price,
                         std::optional<uint8_t> section = std::nullopt) {
  TlvList l;
  l.add(Tlv(11030, name));
  Tlv t;
  t.setVln(11079, price);
  l.add(t);
  t.setFvln(11023, Decimal(1, 1));
  l.add(t);
  t.setU8(11199, 1);
  l.add(t);
  if (section) {
    t.setU8(11301, *section);
    l.add(t);
  }
  Tlv out;
  out.setList(11059, l);
  return out;
}
