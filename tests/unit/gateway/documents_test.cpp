// The gateway's requests turned into the register's documents: the frames
// a receipt becomes, the digests of request ids and closings, and the
// spreading of a receipt discount.
#include <gtest/gtest.h>

#include "documents.h"
#include "protocol.h"
#include "records.h"
#include "support/bytes.h"

namespace {

using gateway::Json;

TEST(GatewayDocuments, ReceiptBecomesOpeningItemsAndClosing) {
  const Json body = Json::parse(R"({"type": "return", "cashier": {"number": 3, "password": "1234"},
      "items": [{"name": "Хлеб", "price": "45.00", "quantity": "2", "tax": 1},
                {"name": "Сыр", "price": "10", "quantity": "0.5", "tax": 2, "section": 4, "discount": "1.00"}],
      "discount": "9.00", "payments": {"cash": "50", "card": "30.00"}})");
  gateway::DocumentPlan p;
  gateway::ApiError e;
  ASSERT_TRUE(gateway::receiptPlan(body, 30, gateway::Limits{}, &p, &e)) << e.message;
  EXPECT_EQ(p.openCmd, frhost::CMD_OPEN_RECEIPT);
  EXPECT_EQ(p.openData, frhost::authorisation(3, 1234) + bytes({2}));
  EXPECT_EQ(p.closeCmd, frhost::CMD_CLOSE_RECEIPT);
  EXPECT_EQ(p.closeData, u64(5000) + u64(3000));
  // 90.00 and 4.00 after its own discount share 9.00: 8.61 (rounded down,
  // then the kopeck left over) and 0.38.
  frhost::ReceiptItemText first, second;
  first.name = std::string("\x95\xab\xa5\xa1");
  first.price = 4500;
  first.quantity = {0, 2};
  first.tax = 1;
  first.hasDiscountSum = true;
  first.discountSum = 862;
  second.name = std::string("\x91\xeb\xe0");
  second.price = 1000;
  second.quantity = {1, 5};
  second.tax = 2;
  second.section = 4;
  second.hasDiscountSum = true;
  second.discountSum = 100 + 38;
  ASSERT_EQ(p.items.size(), 2u);
  EXPECT_EQ(p.items[0], frhost::receiptItem(first));
  EXPECT_EQ(p.items[1], frhost::receiptItem(second));
}

TEST(GatewayDocuments, RefusedBodiesNameTheirFault) {
  struct Case {
    const char* body;
    const char* says;
    int item;
  };
  const Case cases[] = {
      {R"({"type": "sale", "items": [{"name": "a", "price": 45.0, "quantity": "1", "tax": 1}]})", "not a JSON number", 0},
      {R"({"type": "sale", "items": [{"name": "€", "price": "1", "quantity": "1", "tax": 1}]})", "'€' (U+20AC)", 0},
      {R"({"type": "sale", "items": [{"name": "a", "price": "1", "quantity": "1,5", "tax": 1}]})", "not a quantity", 0},
      {R"({"type": "sale", "items": [{"name": "a", "price": "1", "quantity": "1", "tax": 1, "x": 1}]})", "unknown member 'x'", 0},
      {R"({"type": "sale", "items": [{"name": "a", "price": "1", "quantity": "1", "tax": 1}], "discount": "1.01"})",
       "above the sum", -1},
      {R"({"type": "sale", "items": [{"name": "a", "price": "1", "quantity": "1", "tax": 1},
                                     {"name": "b", "price": "1", "quantity": "1", "tax": 1}]})", "at most 1 items", -1},
      {R"({"type": "sale", "cashier": {"number": 1}, "items": [{"name": "a", "price": "1", "quantity": "1", "tax": 1}]})",
       "password is required", -1},
      {R"({"type": "refund", "items": []})", "type must be", -1},
  };
  gateway::Limits one;
  one.maxItems = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    gateway::DocumentPlan p;
    gateway::ApiError e;
    ASSERT_FALSE(gateway::receiptPlan(Json::parse(c.body), 30, one, &p, &e));
    EXPECT_EQ(e.http, 400);
    EXPECT_EQ(e.name, "RES_BAD_DATA");
    EXPECT_NE(e.message.find(c.says), std::string::npos) << e.message;
    EXPECT_EQ(e.item, c.item);
  }
}

TEST(GatewayDocuments, DigestsAreTheFirstBytesOfSha256) {
  // SHA-256("abc") = ba7816bf 8f01cfea 414140de 5dae2223 ...
  EXPECT_EQ(gateway::requestDigest("abc"), 0xBF1678BAu);
  EXPECT_EQ(gateway::requestDigest("abc"), gateway::requestDigest(std::string("abc")));
  EXPECT_NE(gateway::requestDigest("abd"), gateway::requestDigest("abc"));
  EXPECT_EQ(gateway::closingDigest("abc"),
            bytes({0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23}));
}

TEST(GatewayDocuments, ReceiptDiscountIsSpreadInProportion) {
  struct Case {
    int64_t discount;
    std::vector<int64_t> amounts, shares;
    bool ok;
  };
  const Case cases[] = {
      {0, {100, 200}, {0, 0}, true},
      {30, {100, 200}, {10, 20}, true},
      {10, {100, 100, 100}, {4, 3, 3}, true},  // the kopeck left goes first
      {300, {100, 200}, {100, 200}, true},    // the whole sum
      {301, {100, 200}, {0, 0}, false},
      {2, {0, 1, 1}, {0, 1, 1}, true},  // an item of 0 takes nothing
  };
  for (const Case& c : cases) {
    std::vector<int64_t> shares;
    EXPECT_EQ(gateway::spreadDiscount(c.discount, c.amounts, &shares), c.ok) << c.discount;
    if (c.ok) {
      EXPECT_EQ(shares, c.shares) << c.discount;
    }
  }
}

}  // namespace

namespace {

TEST(GatewayDocuments, RequestIdFromBodyOrHeader) {
  struct Case {
    const char* body;
    std::string header;
    bool ok;
    const char* id;
  };
  const Case cases[] = {
      {R"({"requestId": "pos-1/7"})", "", true, "pos-1/7"},
      {R"({})", "key-9", true, "key-9"},
      {R"({"requestId": "a"})", "a", true, "a"},
      {R"({"requestId": "a"})", "b", false, ""},
      {R"({"requestId": ""})", "", false, ""},
      {R"({"requestId": 7})", "", false, ""},
      {R"({})", "bad\xff", false, ""},       // not UTF-8
      {R"({})", "\xc0\xaf", false, ""},      // overlong
      {R"({})", "кассa-1", true, "кассa-1"},
      {R"({})", std::string(129, 'x'), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.body) + " / " + c.header);
    std::string id;
    gateway::ApiError e;
    EXPECT_EQ(gateway::requestIdOf(gateway::Json::parse(c.body), c.header, &id, &e), c.ok) << e.message;
    if (c.ok) {
      EXPECT_EQ(id, c.id);
    }
  }
}

}  // namespace
