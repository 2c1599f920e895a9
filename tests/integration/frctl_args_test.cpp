// frctl against a scripted register: argument handling, exit codes, what
// goes on the line and how the answers are decoded.
#include <gtest/gtest.h>

#include <cstdio>

#include "frctl_support.h"
#include "support/bytes.h"
#include "support/host_data.h"

namespace {

// Tag and length go out as two bytes each, low byte first, then the value: tag 11018 (0x2B0A)
// starts with 0A 2B. Calls nest, since a built element is itself a value. The length is cast to 16
// bits, so a value must stay below 65536 bytes.
std::string tlv(uint16_t tag, const std::string& v) {
  std::string b;
  coding::putU16(b, tag);
  coding::putU16(b, static_cast<uint16_t>(v.size()));
  return b + v;
}

// A register that answers every command with 0 and no data.
Reply okEmpty(const SeenRequest&) { return Reply{}; }

// Holds the scripted register a test talks to. A test calls serve() first, then frctl() one or
// more times, then reads reg_->requests() to see what reached the line, in order across all those
// runs.
class FrctlTest : public ::testing::Test {
 protected:
  // Puts the port and a five-second timeout in front of the caller's arguments, so they are parsed
  // as options ahead of the subcommand. It dereferences reg_, so serve() must have run. The vector
  // is taken by value because it is changed here.
  ToolRun frctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", reg_->port(), "--timeout", "5"});
    return runFrctl(args);
  }
  void serve(FakeRegister::Script s) { reg_ = FakeRegister::serial(std::move(s)); }
  // Null until serve() assigns it; a second serve() would replace the register and, with it, the
  // recorded requests.
  std::unique_ptr<FakeRegister> reg_;
};

// The register would answer anything it was sent, so the empty request list at the end shows that
// each of these errors is found before the first command goes out.
TEST_F(FrctlTest, UsageErrorsExitTwoAndSendNothing) {
  serve(okEmpty);
  // A well-formed item, so that in the cases using it the fault under test is the other argument
  // or the field appended to it.
  const std::string item = "name=A,price=1.00,qty=1,tax=1";
  // Each case must exit with 2 and have the text of its second field somewhere on stderr. Some
  // values sit just past a limit: cashier 21 of 20, command 256 of one byte, password 4294967296,
  // which is 2 to the 32nd. The last case ends in a newline right after the name, which proves
  // that no "did you mean" is offered when nothing is close.
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{}, "no subcommand"},
      {{"bogus"}, "unknown subcommand 'bogus'"},
      {{"status", "--frobnicate"}, "unknown option --frobnicate"},
      {{"status", "--cash", "1.00"}, "does not apply"},
      {{"status", "extra"}, "too many arguments"},
      {{"deposit"}, "missing arguments"},
      {{"deposit", "12.345"}, "bad amount '12.345'"},
      {{"payout", "-5.00"}, "bad amount"},
      {{"receipt", "sale"}, "at least one --item"},
      {{"receipt", "gift", "--item", item}, "receipt type"},
      {{"receipt", "sale", "--item", item + ",colour=red"}, "unknown item field 'colour'"},
      {{"receipt", "sale", "--item", "name=A,price=1.0.0,qty=1,tax=1"}, "bad price"},
      {{"receipt", "sale", "--item", item, "--cash", "ten"}, "bad cash amount"},
      {{"status", "--cashier", "21"}, "--cashier must be 1 to 20"},
      {{"status", "--password", "4294967296"}, "--password"},
      {{"status", "--timeout", "0"}, "--timeout"},
      {{"set-serial", "12345"}, "exactly 10 digits"},
      {{"raw", "256"}, "CMD must be"},
      {{"raw", "1", "0g"}, "HEX"},
      {{"clock", "set", "2026-02-31 10:00:00"}, "bad time"},
      {{"close-archive"}, "--yes"},
      {{"cashier", "show", "0"}, "1 to 20"},
      {{"cashier", "set", "3"}, "at least one of"},
      {{"cashier", "set", "3", "--rights", "fly"}, "bad rights"},
      {{"discount", "set", "2", "--percent", "10", "--amount", "1.00"}, "exactly one of"},
      {{"fiscalize", "--inn", "123"}, "--inn must be"},
      {{"fiscalize", "--inn", "7700000000", "--reg-number", "0000000001", "--user", "U", "--place", "P",
        "--address", "A"},
       "one to five --tax"},
      {{"fiscalize", "--inn", "7700000000", "--reg-number", "0000000001", "--user", "U", "--place", "P",
        "--address", "A", "--tax", "1:vat:20.00:X"},
       "tax kind"},
      {{"report", "period", "2026-01-01"}, "needs two arguments"},
      {{"report", "weekly"}, "report kind"},
      {{"counters", "daily"}, "counters kind"},
      {{"section", "set", "3", "日本"}, "outside code page 866: '日' (U+65E5)"},
      {{"receipt", "sale", "--item", "name=Кофе €,price=1.00,qty=1,tax=1"}, "code page 866 has no '€' (U+20AC)"},
      {{"fiscalize", "--inn", "7700000000", "--reg-number", "0000000001", "--user", "U", "--place", "P",
        "--address", "A", "--tax", "1:included:20.00:VAT ½"},
       "code page 866 has no '½' (U+00BD)"},
      {{"stauts"}, "unknown subcommand 'stauts' (did you mean 'status'?)"},
      {{"x-reprt"}, "did you mean 'x-report'?"},
      {{"status", "--jsno"}, "did you mean '--json'?"},
      {{"frobnicate"}, "unknown subcommand 'frobnicate'\n"},
  };
  for (const Case& c : cases) {
    ToolRun r = frctl(c.args);
    // The command line rebuilt for the failure message, since one loop body serves all cases.
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(r.exit, 2) << shown << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << shown << "\n" << r.err;
  }
  // A script that asked for JSON gets its usage error as JSON too.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--json", "stauts"}, {"deposit", "--json"}, {"--json", "status", "--frob"}}) {
    ToolRun r = frctl(args);
    EXPECT_EQ(r.exit, 2);
    // rfind with position 0 can match only at the start, so this is a "starts with" test. The
    // usage error must be the first thing on stdout, whether --json comes before or after the
    // subcommand.
    EXPECT_EQ(r.out.rfind("{\"ok\":false,\"error\":\"usage\",\"message\":", 0), 0u) << r.out;
  }
  EXPECT_TRUE(reg_->requests().empty());
}

TEST_F(FrctlTest, TraceShowsTheBytesBothWays) {
  serve([](const SeenRequest&) { return Reply{0, bytes({0, 0, 7})}; });
  ToolRun r = frctl({"--trace", "version"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "firmware 0.0.7\n");
  const auto seen = reg_->requests();
  // ASSERT stops the test here if the count is wrong; the code below indexes seen[0], which would
  // be out of bounds on an empty list.
  ASSERT_EQ(seen.size(), 1u);
  // The request as sent: 04, LEN 5, CMD 0x33, the id.
  std::string id;
  // The id differs from run to run, so the expected text is built from the id the register saw,
  // low byte first: 0x0A0B0C0D becomes " 0D 0C 0B 0A". The buffer of four holds a space, two
  // digits and the terminator.
  for (int i = 0; i < 4; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, " %02X", static_cast<unsigned>((seen[0].id >> (8 * i)) & 0xFF));
    id += b;
  }
  // LEN counts what follows it up to the end of the data: one command byte and four id bytes make
  // 5.
  EXPECT_NE(r.err.find("> 04 05 00 33" + id + " "), std::string::npos) << r.err;
  // In the answer LEN is 8: one result byte, the four id bytes echoed, and three bytes of data.
  // The 00 after the length is the result.
  EXPECT_NE(r.err.find("< 04 08 00 00" + id + " 00 00 07 "), std::string::npos) << r.err;
}

TEST_F(FrctlTest, HelpForEverySubcommand) {
  serve(okEmpty);
  ToolRun all = frctl({"--help"});
  EXPECT_EQ(all.exit, 0);
  for (const char* sub : {"raw", "status", "shift", "version", "model", "device-info", "reg-tag", "clock",
                          "doc-state", "set-serial", "cashier", "section", "discount", "setting",
                          "printer-setting", "fiscalize", "fiscal-preview", "open-shift", "close-shift",
                          "receipt", "deposit", "payout", "cancel", "close-archive", "x-report", "report",
                          "tape", "copy", "counters"}) {
    // The spaces on both sides keep a name from being found inside a longer one: "report" must not
    // pass because of "x-report", nor "setting" because of "printer-setting".
    EXPECT_NE(all.out.find(std::string("  ") + sub + " "), std::string::npos) << sub;
    ToolRun one = frctl({sub, "--help"});
    EXPECT_EQ(one.exit, 0) << sub;
    EXPECT_EQ(one.out.rfind(std::string("usage: frctl ") + sub, 0), 0u) << sub << ": " << one.out;
    EXPECT_NE(one.out.find("Exit status"), std::string::npos) << sub;
  }
  // Help must work without any exchange with the register.
  EXPECT_TRUE(reg_->requests().empty());
}

TEST_F(FrctlTest, SilentOrMissingRegisterExitsThree) {
  // The third field set to true makes the register take the request and stay silent.
  serve([](const SeenRequest&) { return Reply{0, "", true}; });
  // Calls runFrctl directly, because frctl() would add its own five-second timeout. The 0.3
  // seconds given here come back in the message as 300 ms.
  ToolRun r = runFrctl({"--port", reg_->port(), "--timeout", "0.3", "version"});
  EXPECT_EQ(r.exit, 3);
  // What a timeout means and what to do.
  for (const char* says : {"no answer from " , "within 300 ms", "may still be working", "'frctl resend'",
                           "Do not send a document again"})
    EXPECT_NE(r.err.find(says), std::string::npos) << says << "\n" << r.err;
  // Exactly one request: after a timeout the tool must not repeat the command by itself, as the
  // first one may have been carried out.
  EXPECT_EQ(reg_->requests().size(), 1u);

  // Here the port cannot even be opened. The exit code is the same 3, with the JSON object on
  // stdout and the hint for a person still on stderr.
  r = runFrctl({"--port", "/nonexistent/host", "--json", "status"});
  EXPECT_EQ(r.exit, 3);
  EXPECT_NE(r.out.find("\"ok\":false"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("make run"), std::string::npos) << r.err;
}

TEST_F(FrctlTest, RefusalExitsOneWithConstantNameAndMeaning) {
  // Every command is refused with 16, so the same script serves both the plain and the JSON run.
  serve([](const SeenRequest&) { return Reply{16, ""}; });
  ToolRun r = frctl({"status"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("16 RES_NO_RIGHT"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("lacks the right"), std::string::npos) << r.err;
  r = frctl({"--json", "x-report"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.out.find("\"result\":16,\"name\":\"RES_NO_RIGHT\""), std::string::npos) << r.out;
}

TEST_F(FrctlTest, StatusAndShiftDecodedInWords) {
  serve([](const SeenRequest& q) {
    // Ten characters of serial number, then binary fields, low byte first. 0x1B has four bits set
    // and four flag names are expected; 2A 00 is shift 42; the closing 10 27 00 00 is 0x2710, or
    // 10000.
    if (q.cmd == 0x30)
      return Reply{0, "0123456789" + bytes({0x1B, 0x00, 0x01, 0x32, 0x2A, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0, 0x03,
                                             0x00, 0x00, 0x10, 0x27, 0x00, 0x00})};
    if (q.cmd == 0x10) {
      std::string b = bytes({1, 0x2A, 0, 3, 0});
      b += bytes({4, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0});
      // Money travels as a 64-bit count of hundredths: 123450 must be printed as 1234.50.
      b += u64(123450);
      return Reply{0, b};
    }
    // Any command not scripted above is refused with 10, so a subcommand that relied on an extra
    // one would not get a quiet success.
    return Reply{10, ""};
  });
  ToolRun r = frctl({"status"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("0123456789"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("storage medium present, fiscalized, shift open, archive ready"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("42 (open)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("10000"), std::string::npos) << r.out;
  r = frctl({"--json", "status"});
  EXPECT_NE(r.out.find("\"flags\":[\"medium\",\"fiscalized\",\"shift-open\",\"archive-ready\"]"), std::string::npos)
      << r.out;
  r = frctl({"shift"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("cash-in-drawer: 1234.50"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("receipts: 3"), std::string::npos) << r.out;
}

TEST_F(FrctlTest, ReceiptSendsItemsAndPaymentAndShowsChange) {
  serve([](const SeenRequest& q) {
    if (q.cmd == 0x16) {
      // 44 33 22 11 is the fiscal sign, low byte first: 0x11223344, printed in decimal as
      // 287454020. The two amounts appended below are the total and the change, 100.00 and 50.00,
      // which agree with 2 x 45.00 + 10.00 paid with 150.00.
      std::string b = bytes({9, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0, 0xE1, 0xF5, 0x05, 2, 0, 4, 0});
      return Reply{0, b + u64(10000) + u64(5000)};
    }
    // The status request sent before the closing also lands here and gets no data; the receipt
    // must be closed all the same.
    return Reply{};
  });
  ToolRun r = frctl({"receipt", "sale", "--item", "name=Хлеб,price=45.00,qty=2,tax=1", "--item",
                     "name=Соль,price=10.00,qty=1,tax=2,section=3", "--cash", "150.00"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("total: 100.00"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("change: 50.00"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("fiscal-sign: 287454020"), std::string::npos) << r.out;
  auto seen = reg_->requests();
  // The status just before the closing tells whether a closing that fails
  // stored its document all the same.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[3].cmd, 0x30);
  // Dropping the status moves the closing from index 4 to 3, leaving opening, two items, closing.
  seen.erase(seen.begin() + 3);
  EXPECT_EQ(seen[0].cmd, 0x15);
  // The opening carries the cashier and password, then the receipt type: 0 for a sale, 2 for a
  // sale return in the next test.
  EXPECT_EQ(seen[0].data, auth() + bytes({0}));
  EXPECT_EQ(seen[1].cmd, 0x07);
  // The name arrives as UTF-8 and is sent in code page 866, one byte per letter. The price 45.00
  // becomes 4500, 0x1194, sent as 94 11 without leading zero bytes. Tag 11059 wraps the fields, so
  // their order matters for this comparison.
  EXPECT_EQ(seen[1].data, tlv(11059, tlv(11030, "\x95\xAB\xA5\xA1") + tlv(11079, bytes({0x94, 0x11})) +
                                         tlv(11023, bytes({0, 2})) + tlv(11199, bytes({1}))));
  // Only the second item names a section. A search is enough because the element lies somewhere
  // inside the item.
  EXPECT_NE(seen[2].data.find(tlv(11301, bytes({3}))), std::string::npos);
  EXPECT_EQ(seen[3].cmd, 0x16);
  // Cash of 150.00 as 15000; the second amount is zero because no other payment was given.
  EXPECT_EQ(seen[3].data, u64(15000) + u64(0));
  // Every request of the run has its own id.
  EXPECT_NE(seen[0].id, seen[1].id);
  EXPECT_NE(seen[0].id, 0u);
}

TEST_F(FrctlTest, RefusedItemCancelsTheReceipt) {
  // Opening and cancelling succeed and just the item is refused, so exit code 1 must come from the
  // item and not be hidden by the successful cancel.
  serve([](const SeenRequest& q) { return q.cmd == 0x07 ? Reply{46, ""} : Reply{}; });
  ToolRun r = frctl({"--cashier", "3", "--password", "77", "receipt", "sale-return", "--item",
                     "name=A,price=1.00,qty=1,tax=1"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("RES_OPERATION_INCOMPLETE"), std::string::npos) << r.err;
  auto seen = reg_->requests();
  // Opening, refused item, cancel: neither the status nor the closing may be sent once an item has
  // failed.
  ASSERT_EQ(seen.size(), 3u);
  // Cashier 3 in one byte, password 77 in four bytes with the low one first, then type 2 for a
  // sale return.
  EXPECT_EQ(seen[0].data, bytes({3, 77, 0, 0, 0, 2}));
  EXPECT_EQ(seen[2].cmd, 0x06);
}

TEST_F(FrctlTest, CashDocumentsAndShiftDocuments) {
  serve([](const SeenRequest& q) {
    if (q.cmd == 0xA3) return Reply{0, bytes({7, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0}) + u64(15000)};
    if (q.cmd == 0x12) return Reply{0, bytes({6, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0})};
    return Reply{};
  });
  ToolRun r = frctl({"deposit", "100.00"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("cash-in-drawer: 150.00"), std::string::npos) << r.out;
  r = frctl({"open-shift"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("shift: 5"), std::string::npos) << r.out;
  auto seen = reg_->requests();
  ASSERT_EQ(seen.size(), 6u);
  // Index 4 goes before index 1, since erasing the earlier one first would shift the later one to
  // 3. What remains is the opening and closing of the deposit, then of the shift.
  for (size_t at : {4u, 1u}) {
    EXPECT_EQ(seen[at].cmd, 0x30);  // the status before each closing
    seen.erase(seen.begin() + static_cast<long>(at));
  }
  EXPECT_EQ(seen[0].cmd, 0xA2);
  EXPECT_EQ(seen[0].data, auth());
  // The amount goes with the closing command, not the opening one: 100.00 as 10000.
  EXPECT_EQ(seen[1].data, u64(10000));
  EXPECT_EQ(seen[2].cmd, 0x11);
  EXPECT_EQ(seen[3].cmd, 0x12);
}

TEST_F(FrctlTest, FiscalizationItemsAndClosingBytes) {
  serve(okEmpty);
  ToolRun r = frctl({"fiscalize", "--inn", "7700000000", "--reg-number", "0000000001000001", "--user", "ООО Ромашка",
                     "--place", "Магазин", "--address", "Москва", "--tax", "1:included:20.00:НДС 20%", "--tax",
                     "2:none:0:БЕЗ НДС"});
  ASSERT_EQ(r.exit, 0) << r.err;
  auto seen = reg_->requests();
  // One opening, five items (user, place, address and two taxes), the status and the closing.
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen[6].cmd, 0x30);  // the status before the closing
  seen.erase(seen.begin() + 6);
  EXPECT_EQ(seen[0].cmd, 0x08);
  EXPECT_EQ(seen[1].data.substr(0, 2), bytes({0x28, 0x2B}));  // 11048
  // The tax tag depends on the number before the first colon: 1 gives 13105 (0x3331) and 2 gives
  // 13106.
  EXPECT_EQ(seen[4].data.substr(0, 2), bytes({0x31, 0x33}));  // 13105
  EXPECT_EQ(seen[5].data.substr(0, 2), bytes({0x32, 0x33}));  // 13106
  EXPECT_EQ(seen[6].cmd, 0x09);
  // The field for the first number is 12 bytes wide, so ten digits are filled up with two zero
  // bytes. The 16-digit registration number follows with no separator.
  EXPECT_EQ(seen[6].data, std::string("7700000000") + std::string(2, '\0') + "0000000001000001");
}

TEST_F(FrctlTest, CountersAndSectionsAsTables) {
  serve([](const SeenRequest& q) {
    if (q.cmd == 0x36) {
      // A zero-filled record of full size with a few fields set at fixed offsets. The block for
      // sales starts at 34: its count is at +1, its total at +5, and 2058 at +53 must show up as
      // 20.58.
      std::string rec(406, '\0');
      coding::storeU16(rec, 0, 5);
      coding::storeU32(rec, 22, 2);
      coding::storeU32(rec, 34 + 1, 2);
      coding::storeU64(rec, 34 + 5, 12345);
      coding::storeU64(rec, 34 + 53, 2058);
      return Reply{0, rec};
    }
    if (q.cmd == 0x39) {
      std::string rec(640, '\0');
      // The record is four blocks of 160 bytes, each holding twenty 8-byte amounts. Block 2, entry
      // 2 is offset 336, which is section 3 because entries count from zero; 700 prints as 7.00 in
      // the third column.
      coding::storeU64(rec, 160 * 2 + 8 * 2, 700);  // sale returns in section 3
      return Reply{0, rec};
    }
    return Reply{};
  });
  ToolRun r = frctl({"counters", "shift"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("shift             5"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sale                   2        123.45"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("20.58"), std::string::npos) << r.out;
  r = frctl({"counters", "sections"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("3                    0.00            0.00            7.00"), std::string::npos) << r.out;
  // No row may start with section 1: sections whose amounts are all zero are left out of the
  // table.
  EXPECT_EQ(r.out.find("\n1 "), std::string::npos) << r.out;
  r = frctl({"--json", "counters", "shift"});
  EXPECT_NE(r.out.find("\"sale\":{\"count\":2,\"total\":\"123.45\""), std::string::npos) << r.out;
}

TEST_F(FrctlTest, TapeSaysWhereToContinue) {
  // A refusal that carries data: result 54 together with the last document printed, 7. The tool
  // must read it despite the error and suggest going on from 8.
  serve([](const SeenRequest& q) { return q.cmd == 0x3A ? Reply{54, bytes({7, 0, 0, 0})} : Reply{}; });
  ToolRun r = frctl({"tape", "--from", "3"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("RES_PRINTER_PAPER"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("frctl tape --from 8"), std::string::npos) << r.err;
  auto seen = reg_->requests();
  // The tape, then the status that tells out of paper from near end.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].data, auth() + bytes({3, 0, 0, 0}));
  EXPECT_EQ(seen[1].cmd, 0x30);
}

TEST_F(FrctlTest, SecretsAreNotShown) {
  serve([](const SeenRequest& q) {
    if (q.cmd == 0x32)
      return Reply{0, bytes({0, 0, 7, 0x3E, 0, 0, 0, 0, 0, 0, 0}) + std::string(16, '\xAB')};
    // Any other command gets a cashier record: number at 0, rights at 1, password in four bytes at
    // 3, name from 7. Rights 0x13 has three bits set, which must come out as three names.
    std::string rec(263, '\0');
    rec[0] = 5;
    rec[1] = 0x13;
    coding::storeU32(rec, 3, 987654);
    rec.replace(7, 3, "Ann");
    return Reply{0, rec};
  });
  ToolRun r = frctl({"device-info"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out.find("ABAB"), std::string::npos) << r.out;
  r = frctl({"device-info", "--show-key"});
  EXPECT_NE(r.out.find("ABABABABABABABABABABABABABABABAB"), std::string::npos) << r.out;
  r = frctl({"cashier", "show", "5"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out.find("987654"), std::string::npos) << r.out;
  // The output says that a password exists without giving its value.
  EXPECT_NE(r.out.find("password: set"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("rights: sale,reports,returns"), std::string::npos) << r.out;
}

TEST_F(FrctlTest, RawShowsResultIdAndData) {
  serve([](const SeenRequest& q) { return q.cmd == 0x33 ? Reply{0, bytes({0, 0, 7})} : Reply{10, ""}; });
  ToolRun r = frctl({"raw", "0x33"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("result: 0 RES_OK"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("data: 00 00 07"), std::string::npos) << r.out;
  // Hex data may contain spaces, and a given id replaces the generated one. The command is
  // refused, yet its result and id must still be on stdout.
  r = frctl({"raw", "23", "01 02", "--id", "0x0A0B0C0D"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.out.find("RES_UNKNOWN_COMMAND"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("id: 0x0A0B0C0D"), std::string::npos) << r.out;
  auto seen = reg_->requests();
  ASSERT_EQ(seen.size(), 2u);
  // raw sends the bytes exactly as given, with no cashier or password put in front.
  EXPECT_EQ(seen[1].data, bytes({1, 2}));
  EXPECT_EQ(seen[1].id, 0x0A0B0C0Du);
}

// Changing one field must not disturb the others, so the cashier and printer settings are read,
// altered and written back whole. The rounding setting and the discount are written without a read
// first.
TEST_F(FrctlTest, SetUpCommandsReadModifyWrite) {
  serve([](const SeenRequest& q) {
    if (q.cmd == 0x01) {  // cashier 3 as stored: rights sale, password 9, name "Old"
      std::string rec(263, '\0');
      rec[0] = 3;
      rec[1] = 0x01;
      rec[3] = 9;
      rec.replace(7, 3, "Old");
      return Reply{0, rec};
    }
    if (q.cmd == 0xC1) return Reply{0, bytes({0x04, 0, 0, 0})};
    if (q.cmd == 0x44) {
      // The request is just the tag, low byte first: 0A 2B is 11018. Any other tag gets the tax
      // element below, where D0 07 is 2000, a rate of 20.00.
      if (q.data == bytes({0x0A, 0x2B})) return Reply{0, tlv(11018, "7707083893")};
      return Reply{0, tlv(13105, tlv(13102, bytes({1})) + tlv(13103, bytes({0xD0, 0x07})) + tlv(13104, "VAT"))};
    }
    return Reply{};
  });
  ToolRun r = frctl({"cashier", "set", "3", "--name", "Анна", "--new-password", "55"});
  ASSERT_EQ(r.exit, 0) << r.err;
  r = frctl({"printer-setting", "set", "section-lines", "on"});
  ASSERT_EQ(r.exit, 0) << r.err;
  r = frctl({"setting", "set", "rounding", "half-even"});
  ASSERT_EQ(r.exit, 0) << r.err;
  r = frctl({"discount", "set", "4", "--percent", "12.50"});
  ASSERT_EQ(r.exit, 0) << r.err;
  // A copy taken now, so the reg-tag runs further down do not count towards the six.
  auto seen = reg_->requests();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].data, auth() + bytes({1, 3}));
  // The record expected back: the rights stay as stored, while the password turns from 9 to 55 and
  // the name from "Old" to four bytes of code page 866.
  std::string rec(263, '\0');
  rec[0] = 3;
  rec[1] = 0x01;
  rec[3] = 55;
  rec.replace(7, 4, "\x80\xAD\xAD\xA0");
  EXPECT_EQ(seen[1].cmd, 0x02);
  EXPECT_EQ(seen[1].data, auth() + bytes({1}) + rec);
  EXPECT_EQ(seen[2].data, auth() + bytes({2}));
  EXPECT_EQ(seen[3].cmd, 0xC2);
  // The stored word was 0x04. Switching section-lines on adds bit 0 and keeps the bit already set,
  // giving 0x05.
  EXPECT_EQ(seen[3].data, auth() + bytes({2, 0x05, 0, 0, 0}));
  EXPECT_EQ(seen[4].cmd, 0x41);
  EXPECT_EQ(seen[4].data, auth() + bytes({1, 1}));
  EXPECT_EQ(seen[5].cmd, 0x02);
  // Compares the first 19 bytes: five of cashier and password, then fourteen listed here. 12.50
  // percent is 1250, 0x04E2, sent as E2 04.
  EXPECT_EQ(seen[5].data.substr(0, 6 + 13), auth() + bytes({3, 4, 1, 0, 0, 0, 0xE2, 0x04, 0, 0, 0, 0, 0, 0}));

  r = frctl({"reg-tag", "inn"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("value: 7707083893"), std::string::npos) << r.out;
  r = frctl({"--json", "reg-tag", "tax1"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("\"kind\":\"included\",\"rate\":\"20.00\",\"name\":\"VAT\""), std::string::npos) << r.out;
}

TEST(FrctlTcp, VersionOverLoopbackSocket) {
  auto reg = FakeRegister::tcp([](const SeenRequest& q) {
    // The length 3 is needed because the data begins with zero bytes; built from the literal
    // alone, the string would be empty.
    return q.cmd == 0x33 ? Reply{0, std::string("\x00\x00\x07", 3)} : Reply{10, ""};
  });
  ToolRun r = runFrctl({"--tcp", std::to_string(reg->tcpPort()), "version"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "firmware 0.0.7\n");
}

}  // namespace
