// The two check values of the register.
//  CRC-16/CCITT-FALSE (poly 0x1021, init 0xFFFF, MSB first, no final XOR):
//    link frames, archive descriptors, archive identity.
//  CRC-32/ISO-HDLC (reflected 0x04C11DB7, init and final XOR 0xFFFFFFFF):
//    transaction ids, seals of model and registration data, fiscal signs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace crc {

constexpr uint16_t kCrc16Init = 0xFFFF;

// Continues a CRC-16 over more bytes; start with kCrc16Init.
uint16_t crc16Update(uint16_t crc, const void* data, size_t n);
inline uint16_t crc16(const void* data, size_t n) { return crc16Update(kCrc16Init, data, n); }
inline uint16_t crc16(const std::string& b) { return crc16(b.data(), b.size()); }

uint32_t crc32(const void* data, size_t n);
inline uint32_t crc32(const std::string& b) { return crc32(b.data(), b.size()); }

}  // namespace crc
