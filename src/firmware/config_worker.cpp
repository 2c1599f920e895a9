/*
 * Carries out the table, clock and settings commands: execute picks a handler by command code, and
 * the handler takes the command's data apart from the front. Except for reading the clock,
 * handlers first authorise the cashier, which strips the first 5 bytes, then check the right where
 * one is needed, and only then use the rest. Table commands take one more byte for the table kind.
 * The printer settings handlers do the authorisation and pass the remaining data on.
 */
#include "firmware/config_worker.h"

#include "core/coding.h"
#include "core/system.h"
#include "platform/platform.h"
#include "firmware/printer_commands.h"
#include "tables/cashier.h"
#include "tables/discount.h"
#include "tables/fr_settings.h"
#include "tables/section.h"

namespace {

// Table kind := first byte of rest (0 when empty), taken off the rest. The
// right it needs, or 20 for a kind outside 0..3.
ResultCode takeKind(std::string* rest, uint8_t* kind) {
  *kind = rest->empty() ? 0 : static_cast<uint8_t>((*rest)[0]);
  // Taken off even when the kind is refused, so the data writeEntry sends back does not hold the
  // kind byte.
  if (!rest->empty()) rest->erase(0, 1);
  return *kind > ConfigWorker::kKindDiscount ? RES_NO_VALUE : RES_OK;
}

// The cashier table has a right of its own; the other kinds share the tables right.
bool holdsRightFor(const Cashier& c, uint8_t kind) {
  const uint16_t right = kind == ConfigWorker::kKindCashier ? Cashier::kRightCashiers : Cashier::kRightTables;
  return (c.rights & right) != 0;
}

// The authorisation of the clock and settings commands: RES_NO_RIGHT for a
// cashier without the settings right.
ResultCode authorizeSettings(const std::string& data, std::string* rest) {
  Cashier who;
  // RES_OK is 0, so the branch is taken for refusals only. The same form is used throughout the
  // handlers.
  if (ResultCode r = BaseWorker::authorize(data, &who, rest)) return r;
  return (who.rights & Cashier::kRightSettings) != 0 ? RES_OK : RES_NO_RIGHT;
}

}  // namespace

CoreApiResult ConfigWorker::execute(const CoreTransaction& t) {
  switch (t.code()) {
    case 1: return readEntry(t.data());
    case 2: return writeEntry(t.data());
    case 3: return readClock(t.data());
    case 4: return setClock(t.data());
    case 64: return readSetting(t.data());
    case 65: return writeSetting(t.data());
    case 193: return readPrinterSettingCmd(t.data());
    case 194: return writePrinterSettingCmd(t.data());
    default: return CoreApiResult(RES_UNKNOWN_COMMAND);
  }
}

CoreApiResult ConfigWorker::readEntry(const std::string& data) {
  Cashier who;
  std::string rest;
  if (ResultCode r = authorize(data, &who, &rest)) return CoreApiResult(r);
  uint8_t kind = 0;
  if (ResultCode r = takeKind(&rest, &kind)) return CoreApiResult(r);
  if (!holdsRightFor(who, kind)) return CoreApiResult(RES_NO_RIGHT);
  // The entry number is looked for only after the right is checked, so a cashier without the right
  // gets RES_NO_RIGHT even if the number is absent.
  if (rest.empty()) return CoreApiResult(RES_AUTH_FORMAT);
  const uint8_t n = static_cast<uint8_t>(rest[0]);
  std::string record;
  switch (kind) {
    case kKindCashier: {
      Cashier c;
      if (!CashierTable::read(n, &c)) return CoreApiResult(RES_NOT_FOUND);
      record = c.toRecord();
      // The record goes out under the number that was asked for.
      record[Cashier::kNumberOffset] = static_cast<char>(n);
      // Only the administrator may see the administrator's password.
      if (n == Cashier::kAdministrator && who.number != Cashier::kAdministrator) {
        // Four bytes are replaced by four zeros, so the record keeps its length and the fields
        // after the password stay in place.
        record.replace(Cashier::kPasswordOffset, 4, 4, '\0');
      }
      break;
    }
    case kKindSection: {
      Section s;
      if (!SectionTable::read(n, &s)) return CoreApiResult(RES_NOT_FOUND);
      record = s.toRecord();
      break;
    }
    case kKindDiscount: {
      Discount d;
      if (!DiscountTable::read(n, &d)) return CoreApiResult(RES_NOT_FOUND);
      record = d.toRecord();
      record[Discount::kNumberOffset] = static_cast<char>(n);
      break;
    }
    default:
      return CoreApiResult(RES_NO_VALUE);
  }
  return CoreApiResult(RES_OK, record);
}

// Once the cashier is authorised, each answer, refusals included, returns the received record
// without the authorisation and kind bytes. The record is parsed and checked in full before
// anything is saved.
CoreApiResult ConfigWorker::writeEntry(const std::string& data) {
  Cashier who;
  std::string rest;
  if (ResultCode r = authorize(data, &who, &rest)) return CoreApiResult(r);
  uint8_t kind = 0;
  if (ResultCode r = takeKind(&rest, &kind)) return CoreApiResult(r, rest);
  if (!holdsRightFor(who, kind)) return CoreApiResult(RES_NO_RIGHT, rest);
  switch (kind) {
    case kKindSection: {
      Section s;
      if (!s.fromRecord(rest)) return CoreApiResult(RES_BAD_DATA, rest);
      if (!SectionTable::save(s)) return CoreApiResult(RES_SAVE_FAILED, rest);
      break;
    }
    case kKindDiscount: {
      Discount d;
      if (!d.fromRecord(rest)) return CoreApiResult(RES_BAD_DATA, rest);
      if (!DiscountTable::save(d)) return CoreApiResult(RES_SAVE_FAILED, rest);
      break;
    }
    case kKindCashier: {
      Cashier c;
      if (!c.fromRecord(rest)) return CoreApiResult(RES_BAD_DATA, rest);
      // Only the administrator may write the administrator's entry. An empty name or a password of
      // 0 keeps the present one, taken from the cashier just authorised, and the rights are set to
      // the full constant whatever the record says.
      if (c.isAdministrator()) {
        if (!who.isAdministrator()) return CoreApiResult(RES_NO_RIGHT, rest);
        if (c.name.empty()) c.name = who.name;
        if (c.password == 0) c.password = who.password;
        c.rights = Cashier::kAdministratorRights;
      } else if (!who.isAdministrator() && (c.rights & ~who.rights) != 0) {
        // A cashier hands out only rights it holds itself.
        return CoreApiResult(RES_NO_RIGHT, rest);
      }
      if (!CashierTable::save(c)) return CoreApiResult(RES_SAVE_FAILED, rest);
      break;
    }
    default:
      return CoreApiResult(RES_NO_VALUE, rest);
  }
  return CoreApiResult(RES_OK, rest);
}

// The data is ignored, so no cashier is needed to read the clock.
CoreApiResult ConfigWorker::readClock(const std::string&) {
  std::string out;
  coding::putU32(out, static_cast<uint32_t>(platform::now()));
  return CoreApiResult(RES_OK, out);
}

std::string ConfigWorker::clockCommand(int64_t t) {
  // The quotes keep date and time together as one argument. hwclock copies the system time to the
  // hardware clock, and && runs it only if date succeeded.
  return "date -s " + formatTime(t, "'%Y-%m-%d %H:%M:%S'") + " && hwclock -w";
}

CoreApiResult ConfigWorker::setClock(const std::string& data) {
  std::string rest;
  if (ResultCode r = authorizeSettings(data, &rest)) return CoreApiResult(r);
  if (rest.size() != 4) return CoreApiResult(RES_BAD_DATA);
  const uint32_t t = coding::loadU32(rest, 0);
  // Refuses a time before the last document or the build time, so the clock cannot be set back
  // behind a document already made.
  if (!timeNotBefore(t)) return CoreApiResult(RES_BAD_TIME);
  // The line holds nothing from the host but the formatted time.
  if (platform::runShell(clockCommand(t)) != 0) return CoreApiResult(RES_NO_VALUE);
  return CoreApiResult(RES_OK, rest);
}

CoreApiResult ConfigWorker::readSetting(const std::string& data) {
  std::string rest;
  // Any cashier who passes authorisation may read settings; no right is asked for, so the cashier
  // record is not requested.
  if (ResultCode r = authorize(data, nullptr, &rest)) return CoreApiResult(r);
  if (rest.empty()) return CoreApiResult(RES_BAD_DATA);
  FrSettings s = FrSettings::current();
  s = s.reload();
  const std::string value = s.get(static_cast<uint8_t>(rest[0]));
  // An empty value and a setting that does not exist get the same answer.
  if (value.empty()) return CoreApiResult(RES_NO_VALUE);
  return CoreApiResult(RES_OK, value);
}

CoreApiResult ConfigWorker::writeSetting(const std::string& data) {
  std::string rest;
  if (ResultCode r = authorizeSettings(data, &rest)) return CoreApiResult(r);
  // One byte for the setting number and at least one for its value, so an empty value cannot be
  // written.
  if (rest.size() < 2) return CoreApiResult(RES_BAD_DATA);
  FrSettings s = FrSettings::current();
  if (!s.set(static_cast<uint8_t>(rest[0]), rest.substr(1))) return CoreApiResult(RES_NO_VALUE);
  // The shared copy changes only once the file holds the new value.
  if (!s.save()) return CoreApiResult(RES_NO_VALUE);
  return CoreApiResult(RES_OK);
}

CoreApiResult ConfigWorker::readPrinterSettingCmd(const std::string& data) {
  std::string rest;
  if (ResultCode r = authorize(data, nullptr, &rest)) return CoreApiResult(r);
  return readPrinterSetting(rest);
}

CoreApiResult ConfigWorker::writePrinterSettingCmd(const std::string& data) {
  std::string rest;
  // Writing needs the settings right, while readPrinterSettingCmd accepts any authorised cashier.
  if (ResultCode r = authorizeSettings(data, &rest)) return CoreApiResult(r);
  return writePrinterSetting(rest);
}

