// Cashiers: the 20 people who may work the register, with their rights and
// passwords, in "/nv/CASHIERS" and a process-wide cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Cashier {
  // Record form, the same in the file and in commands 1 and 2:
  // number (1), rights (2), password (4), name (256, zero-padded).
  static constexpr size_t kNumberOffset = 0;
  static constexpr size_t kRightsOffset = 1;
  static constexpr size_t kPasswordOffset = 3;
  static constexpr size_t kNameOffset = 7;
  static constexpr size_t kNameField = 256;
  static constexpr size_t kRecordSize = kNameOffset + kNameField;
  static_assert(kRecordSize == 263, "cashier record is 263 bytes");
  // The last byte of the record is always taken as 0.
  static constexpr size_t kMaxName = kNameField - 1;

  static constexpr uint8_t kAdministrator = 20;

  // Rights bits.
  static constexpr uint16_t kRightSales = 0x0001;         // sale and purchase receipts
  static constexpr uint16_t kRightReports = 0x0002;
  static constexpr uint16_t kRightSettings = 0x0004;      // clock, register and printer settings
  static constexpr uint16_t kRightFiscalization = 0x0008; // fiscalization, archive closing
  static constexpr uint16_t kRightReturns = 0x0010;       // return receipts
  static constexpr uint16_t kRightFactoryNumber = 0x0020;
  static constexpr uint16_t kRightTables = 0x0080;        // section and discount entries
  static constexpr uint16_t kRightCashiers = 0x0100;      // cashier entries
  static constexpr uint16_t kAdministratorRights = 0x03FF;

  uint8_t number = 0;
  uint16_t rights = 0;
  std::string name;  // code page 866
  uint32_t password = 0;

  // Number 1 to 20, password, rights and name all set: may log in.
  bool isValid() const;
  bool isAdministrator() const { return number == kAdministrator; }

  std::string toRecord() const;
  // Accepts exactly 263 bytes whose number byte is 1 to 20; this cashier
  // is left unchanged otherwise.
  bool fromRecord(const std::string& record);
};

// The cashiers file and the cache. One mutex guards both; every operation
// holds it throughout. Safe from any thread, used on the core thread.
class CashierTable {
 public:
  static constexpr const char* kPath = "/nv/CASHIERS";
  static constexpr int kSlots = 20;
  static constexpr size_t kFileSize = Cashier::kRecordSize * kSlots;
  static_assert(kFileSize == 5260, "cashiers file is 5260 bytes");

  // The administrator's password in a new file, fixed for the build.
  static uint32_t initialAdminPassword();
  // The record of a slot in a new file: its number only; slot 20 the
  // administrator with all rights, the name ЦТО and the initial password.
  static Cashier defaultCashier(int n);

  // Creates the default file when it is missing. A file shorter than 20
  // records (a first write cut short) gets the default bytes of what it
  // lacks; the bytes it holds are left untouched.
  static void ensureFile();
  // Slot n of the file, bypassing the cache; false for n outside 1 to 20,
  // no file or a short read. Validity is not tested.
  static bool read(int n, Cashier* out);
  // Writes c into its slot; the cache takes c only when the record was
  // written and flushed.
  static bool save(const Cashier& c);
  // The password check behind every authorised command: true with the
  // cashier when the password matches and the cashier is valid.
  static bool authenticate(int n, uint32_t password, Cashier* out);
  // Forgets every cached entry, as a restart does.
  static void clearCache();
};
