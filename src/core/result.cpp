#include "core/result.h"

#include <iterator>

namespace {

const ResultInfo kResults[] = {
    {RES_OK, "RES_OK", "success"},
    {RES_NOT_STORED, "RES_NOT_STORED", "no document could be made, or it is not complete or not storable"},
    {RES_FINALIZE_FAILED, "RES_FINALIZE_FAILED", "finalizing the document (numbering, sealing, serializing) failed"},
    {RES_NO_STORAGE, "RES_NO_STORAGE", "document archive not available"},
    {RES_STORAGE_FULL, "RES_STORAGE_FULL", "free record count of the storage below the limit of the operation"},
    {RES_DATA_TOO_LONG, "RES_DATA_TOO_LONG", "document data would exceed its size limit"},
    {RES_LINK_FAILURE, "RES_LINK_FAILURE", "the link has no port, or the core delivered no result"},
    {RES_CRC_ERROR, "RES_CRC_ERROR", "request CRC mismatch"},
    {RES_UNKNOWN_COMMAND, "RES_UNKNOWN_COMMAND", "no handler for the command code"},
    {RES_FRAME_ERROR, "RES_FRAME_ERROR", "length unreadable, above 1024, body short, or answer too long"},
    {RES_NO_FRAME, "RES_NO_FRAME", "no start byte could be read"},
    {RES_NO_MODEL_DATA, "RES_NO_MODEL_DATA", "model data not valid"},
    {RES_NO_MEDIUM, "RES_NO_MEDIUM", "storage medium flag clear (no SD card at start-up, or taken out since)"},
    {RES_NO_RIGHT, "RES_NO_RIGHT", "the authorised cashier lacks the right the command needs"},
    {RES_NOT_FOUND, "RES_NOT_FOUND", "requested table entry or stored document does not exist"},
    {RES_AUTH_FAILED, "RES_AUTH_FAILED", "cashier unknown, password wrong or cashier not enabled"},
    {RES_AUTH_FORMAT, "RES_AUTH_FORMAT", "authorisation data short or cashier number outside 1..20"},
    {RES_NO_VALUE, "RES_NO_VALUE", "setting or table kind not recognised, or its value failed"},
    {RES_SAVE_FAILED, "RES_SAVE_FAILED", "saving the table entry failed"},
    {RES_BAD_DATA, "RES_BAD_DATA", "data missing, of the wrong length or malformed"},
    {RES_BAD_TIME, "RES_BAD_TIME", "clock earlier than the last document or the build time, or past 2106-02-07 (32-bit seconds)"},
    {RES_ALREADY_SET, "RES_ALREADY_SET", "factory number already set"},
    {RES_DEVICE_MEMORY, "RES_DEVICE_MEMORY", "device memory failed or holds no device key"},
    {RES_SHIFT_OPEN, "RES_SHIFT_OPEN", "operation needs a closed shift"},
    {RES_SHIFT_CLOSED, "RES_SHIFT_CLOSED", "operation needs an open shift"},
    {RES_DOCUMENT_OPEN, "RES_DOCUMENT_OPEN", "another document is already open"},
    {RES_NO_DOCUMENT, "RES_NO_DOCUMENT", "no document is open"},
    {RES_WRONG_DOCUMENT, "RES_WRONG_DOCUMENT", "document type not valid or not the one the command needs"},
    {RES_ARCHIVE_CLOSED, "RES_ARCHIVE_CLOSED", "the fiscal archive is closed"},
    {RES_MODEL_MISMATCH, "RES_MODEL_MISMATCH", "model data of the storage and the device memory differ"},
    {RES_REGISTRATION_LIMIT, "RES_REGISTRATION_LIMIT", "registration count reached 50"},
    {RES_TAG_REFUSED, "RES_TAG_REFUSED", "the open document does not take an item with this tag"},
    {RES_VALUE_REFUSED, "RES_VALUE_REFUSED", "a registration item's value is refused"},
    {RES_SEAL_FAILED, "RES_SEAL_FAILED", "the registration data is not valid after sealing"},
    {RES_TAG_MISSING, "RES_TAG_MISSING", "a required item is missing (its tag is in the data)"},
    {RES_NO_REGISTRATION, "RES_NO_REGISTRATION", "registration data missing or not valid"},
    {RES_NAME_SHORT, "RES_NAME_SHORT", "fewer name bytes follow than the opening data announces"},
    {RES_NO_CASH, "RES_NO_CASH", "amount zero or negative, or more cash than the drawer holds"},
    {RES_AMOUNT_TOO_LARGE, "RES_AMOUNT_TOO_LARGE", "deposit above 100,000,000,000 kopecks"},
    {RES_BAD_OPERATION_TYPE, "RES_BAD_OPERATION_TYPE", "receipt operation type missing or above 14"},
    {RES_BAD_SECTION, "RES_BAD_SECTION", "section of a receipt operation refused"},
    {RES_BAD_DISCOUNT, "RES_BAD_DISCOUNT", "discount of a receipt operation refused"},
    {RES_BAD_TAX, "RES_BAD_TAX", "tax of a receipt operation refused"},
    {RES_OPERATION_INCOMPLETE, "RES_OPERATION_INCOMPLETE", "receipt operation not valid"},
    {RES_PAYMENT_SHORT, "RES_PAYMENT_SHORT", "payment less than the total"},
    {RES_AMOUNT_OUT_OF_RANGE, "RES_AMOUNT_OUT_OF_RANGE", "payment or total out of bounds"},
    {RES_SHIFT_RECEIPTS_LIMIT, "RES_SHIFT_RECEIPTS_LIMIT", "receipts in the shift reached 3000"},
    {RES_SHIFT_EXPIRED, "RES_SHIFT_EXPIRED", "shift opened more than 86400 seconds ago"},
    {RES_PRINTER_NO_ANSWER, "RES_PRINTER_NO_ANSWER", "printer does not answer"},
    {RES_PRINTER_PAPER, "RES_PRINTER_PAPER", "printer reports its paper condition bits"},
    {RES_NOT_AUTHENTIC, "RES_NOT_AUTHENTIC", "a stored document fails its authentication code or lacks it"},
    {RES_NONE, "RES_NONE", "no result set"},
};

}  // namespace

// Linear search from the first entry. The parameter is a plain int32_t, so a number outside the
// enum may be passed; a negative code or a gap such as 14 ends in nullptr, which the caller must
// test before reading name or meaning.
const ResultInfo* resultInfo(int32_t code) {
  for (const ResultInfo& r : kResults) {
    // Points into the static table: valid for the whole run, and not the caller's to free.
    if (r.code == code) return &r;
  }
  return nullptr;
}

// n must not be null, as the count is written through it unconditionally. The count comes from the
// array itself, so a new entry needs no second edit.
const ResultInfo* resultTable(int* n) {
  *n = static_cast<int>(std::size(kResults));
  return kResults;
}
