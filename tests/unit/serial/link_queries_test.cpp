#include "serial/link_queries.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/coding.h"
#include "core/queue.h"
#include "core/status.h"
#include "storage/model_data.h"
#include "storage/request_records.h"
#include "support/sim_fixture.h"

namespace {

const std::string kKey = "0123456789ABCDEF";

class LinkQueriesTest : public SimFixture {
 protected:
  // Resetting before as well as after keeps a test independent of whatever ran earlier in the same
  // process.
  void SetUp() override {
    SimFixture::SetUp();
    FrStatus::reset();
    resetDeviceData();
  }
  void TearDown() override {
    FrStatus::reset();
    resetDeviceData();
  }

  // The model is sealed with kKey before it is published; without a valid model, the shift, status
  // and model queries refuse to answer.
  static void publishValidModel() {
    ModelData m;
    m.setFactoryNumber("0012345678");
    ASSERT_TRUE(m.seal(kKey));
    publishModelData(m);
  }

  static void publishValidRegistration() {
    RegData r;
    ASSERT_TRUE(r.setField(11037, "0000000001001234"));
    ASSERT_TRUE(r.setField(11018, "7700000001"));
    ASSERT_TRUE(r.setField(11048, "USER"));
    ASSERT_TRUE(r.setField(11187, "PLACE"));
    ASSERT_TRUE(r.setField(11009, "ADDRESS"));
    r.setRegistrationDate(1700000000);
    // Sealing comes after all the fields and the date are set, and uses the same factory number as
    // publishValidModel. The check below stops the helper before an invalid record is published.
    r.seal("0012345678", kKey);
    ASSERT_TRUE(r.isValid());
    publishRegData(r);
  }

  // The fixed id has four different bytes, so an answer with a lost or reordered id is noticed.
  static CoreTransaction tx(uint8_t code, std::string data = std::string()) {
    return CoreTransaction(code, 0x0A0B0C0D, std::move(data));
  }

  CoreQueue queue_;
};

TEST_F(LinkQueriesTest, SevenCodesAreLinkQueries) {
  for (int c = 0; c < 256; ++c) {
    const bool expected = c == 0x10 || c == 0x30 || c == 0x31 || c == 0x32 || c == 0x33 || c == 0x34 ||
                          c == 0x44;
    EXPECT_EQ(isLinkQuery(static_cast<uint8_t>(c)), expected) << c;
  }
  CoreApiResult r(77);
  EXPECT_FALSE(answerLinkQuery(tx(0x17), r, queue_));
  EXPECT_EQ(r.code(), 77);
}

TEST_F(LinkQueriesTest, VersionWhateverTheState) {
  CoreApiResult r;
  // The extra data byte is ignored, and no model has been published here.
  ASSERT_TRUE(answerLinkQuery(tx(0x33, "x"), r, queue_));
  EXPECT_EQ(r.code(), RES_OK);
  EXPECT_EQ(r.id(), 0x0A0B0C0Du);
  EXPECT_EQ(r.data(), std::string("\x00\x00\x07", 3));
}

TEST_F(LinkQueriesTest, WithoutValidModelData) {
  for (uint8_t code : {kCmdReadShiftState, kCmdReadStatus, kCmdReadModelData}) {
    CoreApiResult r;
    ASSERT_TRUE(answerLinkQuery(tx(code), r, queue_));
    // A refusal still carries the request's id, with empty data.
    EXPECT_EQ(r.code(), RES_NO_MODEL_DATA) << int(code);
    EXPECT_EQ(r.id(), 0x0A0B0C0Du);
    EXPECT_EQ(r.data(), "");
  }
}

TEST_F(LinkQueriesTest, ShiftState) {
  publishValidModel();
  FrStatus::setFlags(FrStatus::kFlagShiftOpen | FrStatus::kFlagMedium, true);
  FrStatus::setShiftNumber(0x0102);
  FrStatus::setShiftReceipts(0x0304);
  FrStatus::setOpenDocNumber(0x11223344);
  FrStatus::setCashInDrawer(0x0807060504030201ULL);
  const CoreApiResult r = ReadShiftState(tx(0x10));
  ASSERT_EQ(r.code(), RES_OK);
  const std::string& d = r.data();
  // One byte of state, two of shift number, two of receipt count and 24 of shift bytes make 29.
  ASSERT_EQ(d.size(), 29u);
  // The medium flag is set as well, yet the byte is 1: it tells only whether the shift is open and
  // is not a copy of the flags.
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(coding::loadU16(d, 1), 0x0102);
  EXPECT_EQ(coding::loadU16(d, 3), 0x0304);
  EXPECT_EQ(d.substr(5), FrStatus::shiftBytes());
  EXPECT_EQ(coding::loadU32(d, 5), 0x11223344u);

  FrStatus::setFlags(FrStatus::kFlagShiftOpen, false);
  EXPECT_EQ(ReadShiftState(tx(0x10)).data()[0], 0);
}

TEST_F(LinkQueriesTest, StatusWithoutCoreAnswersAtOnce) {
  publishValidModel();
  FrStatus::setStatusFormat(0);
  FrStatus::setLastDocNumber(42);
  // With the consumer stopped, ReadStatus has to skip the printer query; the empty queue at the
  // end proves that nothing was sent.
  CoreQueue::setConsumerRunning(false);
  const CoreApiResult r = ReadStatus(tx(0x30), queue_);
  ASSERT_EQ(r.code(), RES_OK);
  // The ten characters of the factory number come first, then a 21-byte status record, so offsets
  // within the record are written as 10 plus n.
  ASSERT_EQ(r.data().size(), 10u + 21u);
  EXPECT_EQ(r.data().substr(0, 10), "0012345678");
  EXPECT_EQ(r.data()[10 + 3], 0x32);
  EXPECT_EQ(coding::loadU32(r.data(), 10 + 6), 42u);
  EXPECT_EQ(queue_.size(), 0u);
}

TEST_F(LinkQueriesTest, StatusAsksTheCoreForThePrinterFirst) {
  publishValidModel();
  CoreQueue::setConsumerRunning(true);
  std::atomic<bool> stop{false};
  CoreTransaction seen;
  std::thread core([&] {
    CoreQueue q;
    // The loop runs until ReadStatus has returned, so the request is served whenever it arrives.
    while (!stop) {
      CoreTransaction t;
      if (q.pop(t)) {
        seen = t;
        // The printer query refreshes a flag the status then shows.
        FrStatus::setFlags(FrStatus::kFlagPrinterNoAnswer, true);
        CoreApiResult res(RES_PRINTER_NO_ANSWER);
        res.setId(t.id());
        q.postResult(res);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const CoreApiResult r = ReadStatus(tx(0x30, "ab"), queue_);
  stop = true;
  core.join();
  CoreQueue::setConsumerRunning(false);

  // The forwarded query has its own code, 192, but keeps the id and data of the status request.
  // seen is a plain variable, so it is read only after the join.
  EXPECT_EQ(seen, CoreTransaction(192, 0x0A0B0C0D, "ab"));
  ASSERT_EQ(r.code(), RES_OK);  // the printer query's own result is not used
  // The flag was set before the result was posted, so finding it here shows that the status is
  // built after the core has answered.
  EXPECT_EQ(coding::loadU16(r.data(), 10), FrStatus::kFlagPrinterNoAnswer);
}

TEST_F(LinkQueriesTest, ModelDataIsItsFirst44Bytes) {
  publishValidModel();
  const CoreApiResult r = ReadModelData(tx(0x31));
  ASSERT_EQ(r.code(), RES_OK);
  EXPECT_EQ(r.data(), currentModelData()->bytes().substr(0, 44));
}

TEST_F(LinkQueriesTest, DeviceInfoNeedsTheKey) {
  EXPECT_EQ(ReadDeviceInfo(tx(0x32)).code(), RES_DEVICE_MEMORY);
  publishDeviceKey(kKey);
  const CoreApiResult r = ReadDeviceInfo(tx(0x32));
  ASSERT_EQ(r.code(), RES_OK);
  EXPECT_EQ(r.data(), std::string("\x00\x00\x07\x3E\x00\x00\x00\x00\x00\x00\x00", 11) + kKey);
  // Registered: the same layout, zeros in place of the key.
  publishValidRegistration();
  const CoreApiResult hidden = ReadDeviceInfo(tx(0x32));
  ASSERT_EQ(hidden.code(), RES_OK);
  EXPECT_EQ(hidden.data(), std::string("\x00\x00\x07\x3E\x00\x00\x00\x00\x00\x00\x00", 11) +
                               std::string(16, '\0'));
}

TEST_F(LinkQueriesTest, RegistrationTag) {
  struct Case {
    std::string data;
    int32_t code;
  };
  // Without registration data: the length check first, then 38.
  for (const Case& c : {Case{"", RES_BAD_DATA}, Case{std::string("\x1D\x2B\x00", 3), RES_BAD_DATA},
                        Case{std::string("\x1D\x2B", 2), RES_NO_REGISTRATION}}) {
    EXPECT_EQ(ReadRegistrationTag(tx(0x44, c.data)).code(), c.code);
  }

  publishValidRegistration();
  std::string tag;
  coding::putU16(tag, 11048);
  CoreApiResult r = ReadRegistrationTag(tx(0x44, tag));
  ASSERT_EQ(r.code(), RES_OK);
  // The answer is the whole encoded field with its tag, not the bare value.
  EXPECT_EQ(r.data(), Tlv(11048, "USER").encode());

  // A tag the registration data does not hold: 0 with empty data.
  tag.clear();
  coding::putU16(tag, 1);
  r = ReadRegistrationTag(tx(0x44, tag));
  EXPECT_EQ(r.code(), RES_OK);
  EXPECT_EQ(r.data(), "");
  EXPECT_EQ(r.id(), 0x0A0B0C0Du);
}

}  // namespace

namespace {

// A request record as the store journal writes it.
RequestRecord recorded(uint32_t sequence, uint32_t id, const std::string& data, bool printed) {
  RequestRecord r;
  r.sequence = sequence;
  r.requestId = id;
  r.command = 0x16;
  r.digest = RequestRecord::digestOf(data);
  r.documentNumber = 100 + sequence;
  r.documentType = 3;
  r.shiftNumber = 2;
  r.shiftOpen = true;
  r.answerId = id;
  r.answerData = std::string("\x07\x08\x09", 3);
  r.printed = printed;
  return r;
}

}  // namespace

TEST_F(LinkQueriesTest, RequestQueryAnswersTheRecordOrHowManyAreHeld) {
  RequestRecords::load();
  auto ask = [](const std::string& data) {
    return QueryRequest(CoreTransaction(0x34, 0x55, data));
  };
  CoreApiResult r = ask(std::string(4, '\0'));
  EXPECT_EQ(r.code(), RES_NOT_FOUND);
  EXPECT_EQ(r.data(), std::string(1, '\0'));
  EXPECT_EQ(r.id(), 0x55u);
  for (const std::string& bad : {std::string(), std::string(3, 'x'), std::string(5, 'x')})
    EXPECT_EQ(ask(bad).code(), RES_BAD_DATA) << bad.size();

  // 66 closings: the first two are pushed out.
  for (uint32_t s = 1; s <= 66; ++s) {
    std::string slot;
    ASSERT_TRUE(recorded(s, 0x1000 + s, "pay" + std::to_string(s), s == 66).encode(&slot));
    ASSERT_TRUE(RequestRecords::writeSlot(RequestRecords::slotOffset(s), slot));
  }
  std::string id;
  coding::putU32(id, 0x1000 + 2);
  r = ask(id);
  EXPECT_EQ(r.code(), RES_NOT_FOUND);
  EXPECT_EQ(r.data(), std::string(1, '\x40'));

  id.clear();
  coding::putU32(id, 0x1000 + 66);
  r = ask(id);
  ASSERT_EQ(r.code(), RES_OK);
  const std::string& d = r.data();
  ASSERT_EQ(d.size(), 1u + 16 + 1 + 4 + 1 + 4 + 2 + 3);
  EXPECT_EQ(static_cast<uint8_t>(d[0]), 0x16);
  EXPECT_EQ(d.substr(1, 16), RequestRecord::digestOf("pay66"));
  EXPECT_EQ(static_cast<uint8_t>(d[17]), 1);  // the printout finished
  EXPECT_EQ(coding::loadU32(d, 18), 166u);
  EXPECT_EQ(static_cast<uint8_t>(d[22]), 0);
  EXPECT_EQ(coding::loadU32(d, 23), 0x1000u + 66);
  EXPECT_EQ(coding::loadU16(d, 27), 3u);
  EXPECT_EQ(d.substr(29), std::string("\x07\x08\x09", 3));
  id.clear();
  coding::putU32(id, 0x1000 + 65);
  r = ask(id);
  ASSERT_EQ(r.code(), RES_OK);
  EXPECT_EQ(static_cast<uint8_t>(r.data()[17]), 0);
}
