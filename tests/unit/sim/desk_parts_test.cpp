// fiscal-sim's desk parts without a process: the paper page kept in
// numbered pages, the host line as the panel reads it, the terminal line of
// a stored document.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/coding.h"
#include "core/tlv.h"
#include "desk_watch.h"
#include "escpos.h"
#include "host_monitor.h"
#include "serial/frame.h"
#include "support/host_file.h"
#include "support/temp_dir.h"
#include "tape_writer.h"

namespace fs = std::filesystem;

namespace {

// Moves on by one character after a hit, so overlapping matches count too. The tests use it to
// turn page markup into a number of documents.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// One receipt of the paper: a few lines and its cut.
std::vector<sim::PaperLine> receipt(int n) {
  // The explicit length 3 keeps the zero byte that ends the cut command; built from a plain
  // literal, the string would stop before it. The cut is what makes these lines one document for
  // the page count.
  return sim::decode("RECEIPT " + std::to_string(n) + "\nline\n" + std::string("\x1D\x56\x00", 3));
}

// Traces two full pages: perPage + 3 receipts leave one numbered page and three documents live,
// then perPage - 3 more fill the second page exactly.
TEST(HtmlTape, KeepsTheLatestDocumentsAndMovesFullPagesToNumberedOnes) {
  TempDir dir;
  const int perPage = sim::HtmlTape::kDocumentsPerPage;
  {
    // The inner scope ends this writer before the files are read and before another writer opens
    // the same directory.
    sim::HtmlTape tape(dir.path());
    for (int i = 1; i <= perPage + 3; ++i) ASSERT_TRUE(tape.append(receipt(i)));
    EXPECT_EQ(tape.pages(), 1);
  }
  const std::string first = readHostFile(dir.path() + "/" + sim::HtmlTape::pageName(1));
  EXPECT_EQ(count(first, "data-cut="), static_cast<size_t>(perPage));
  // The "<" closes the match right after the number, so RECEIPT 10 or RECEIPT 12 cannot pass for
  // receipt 1.
  EXPECT_NE(first.find("RECEIPT 1<"), std::string::npos);
  EXPECT_EQ(first.find("http-equiv=\"refresh\""), std::string::npos);  // a kept page stands still
  // The closing tags and the newline are 15 characters (7 + 7 + 1), so a kept page must end as
  // complete HTML with nothing after it.
  EXPECT_EQ(first.substr(first.size() - 15), "</body></html>\n");

  std::string live = readHostFile(dir.path() + "/tape.html");
  EXPECT_NE(live.find("http-equiv=\"refresh\""), std::string::npos);
  EXPECT_NE(live.find("href=\"tape-0001.html\""), std::string::npos);
  EXPECT_EQ(count(live, "data-cut="), 3u);
  EXPECT_EQ(live.find("RECEIPT 1<"), std::string::npos);

  // A later run goes on counting where the files stand.
  sim::HtmlTape again(dir.path());
  // The second writer has to find both the three live documents and page 1 on disk. Starting from
  // zero, it would not reach page 2 at this count, or would write over page 1.
  for (int i = perPage + 4; i <= 2 * perPage; ++i) ASSERT_TRUE(again.append(receipt(i)));
  EXPECT_EQ(again.pages(), 2);
  EXPECT_TRUE(fs::exists(dir.path() + "/tape-0002.html"));
  live = readHostFile(dir.path() + "/tape.html");
  // The page is moved as soon as its last document is cut, not when the next one begins, so the
  // live page is empty here.
  EXPECT_EQ(count(live, "data-cut="), 0u);
  EXPECT_NE(live.find("href=\"tape-0002.html\""), std::string::npos);
}

// Without a cut the document count stays at zero, so size alone has to force the break.
TEST(HtmlTape, AReportWithoutCutsStillBreaksThePage) {
  TempDir dir;
  sim::HtmlTape tape(dir.path());
  const std::vector<sim::PaperLine> line = sim::decode(std::string(40, 'x') + "\n");
  size_t written = 0;
  // The limit of twice kHardBytesPerPage ends the loop when no break comes; the check on pages()
  // then fails instead of the test running on.
  while (tape.pages() == 0 && written < 2 * sim::HtmlTape::kHardBytesPerPage) {
    ASSERT_TRUE(tape.append(line));
    written += sim::htmlLine(line[0]).size();
  }
  EXPECT_EQ(tape.pages(), 1);
  // A small live file shows that the long text went to the numbered page and was not kept in both.
  EXPECT_LT(fs::file_size(dir.path() + "/tape.html"), 4096u);
}

// Two requests are left open at once, the first with an id and the second with id 0, so pairing by
// arrival alone and pairing by id alone can both be told from the real rule.
TEST(HostMonitor, PairsEachRequestWithItsAnswerAndNamesRefusals) {
  sim::HostMonitor m;
  const std::string open = frame::buildRequest(0x15, 0x0A0B0C0D, std::string(5, '\0'));
  // The bytes come in pieces, as on a line.
  m.fromHost(open.data(), 3);
  // The first three bytes are no whole frame, so the monitor must hold them until this call brings
  // the rest.
  m.fromHost(open.data() + 3, open.size() - 3);
  const std::string ping = frame::buildRequest(0x33, 0, "");
  m.fromHost(ping.data(), ping.size());
  ASSERT_EQ(m.latest().size(), 2u);
  // Taken before any answer is fed in, so the later true values must come from toHost.
  EXPECT_FALSE(m.latest()[0].answered);

  auto answer = [](int32_t code, uint32_t id, const std::string& data) {
    CoreApiResult r(code, data);
    r.setId(id);
    return frame::buildAnswer(r);
  };
  // Carries the first request's id and so settles x[0], although the ping was sent after it.
  const std::string refusal = answer(RES_PRINTER_PAPER, 0x0A0B0C0D, "");
  m.toHost(refusal.data(), refusal.size());
  // An id the register made answers the request sent without one.
  const std::string version = answer(RES_OK, 77, std::string("\0\0\x07", 3));
  // Id 77 matches no request, so the answer falls to the ping, which went out with id 0.
  m.toHost(version.data(), version.size());

  const std::vector<sim::HostMonitor::Exchange> x = m.latest();
  EXPECT_EQ(sim::commandName(x[0].command), "open receipt");
  EXPECT_TRUE(x[0].answered);
  EXPECT_EQ(x[0].result, RES_PRINTER_PAPER);
  EXPECT_TRUE(x[1].answered);
  EXPECT_EQ(x[1].result, RES_OK);
  // A code without a name is still shown, in hexadecimal.
  EXPECT_EQ(sim::commandName(0x5A), "command 0x5A");
}

// The document number 9 comes from the caller, not from the image, and the wanted text has a fixed
// order whatever the order of the items.
TEST(StoredDocument, TerminalLineNamesNumberTypeAndTotal) {
  auto image = [](uint8_t type, std::vector<Tlv> items) {
    // An image is one type byte followed by the encoded items; an image without items is just that
    // byte.
    std::string b(1, static_cast<char>(type));
    for (const Tlv& t : items) b += t.encode();
    return b;
  };
  Tlv total, cash, op, shift;
  // Sums are in hundredths: 123450 is printed as 1234.50.
  total.setVln(tag::kReceiptTotal, 123450);
  cash.setVln(tag::kCashPayment, 50000);
  op.setU8(tag::kOperationType, 2);
  shift.setU16(tag::kCycleNumber, 4);
  struct Case {
    std::string data;
    std::string want;
  } cases[] = {
      {image(3, {total, shift, op}), "receipt 9 (sale-return), total 1234.50, shift 4"},
      {image(5, {cash, shift}), "cash deposit 9, total 500.00, shift 4"},
      {image(7, {shift}), "shift opening 9, shift 4"},
      {image(1, {}), "fiscalization 9"},
      {image(9, {shift}), ""},
      {"", ""},
  };
  // A type without a terminal line and an empty image both give an empty string, not an error
  // text.
  for (const Case& c : cases) EXPECT_EQ(sim::describeStoredDocument(9, c.data), c.want) << c.want;
}

}  // namespace
