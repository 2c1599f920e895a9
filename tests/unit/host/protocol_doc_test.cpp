// docs/protocol.md against the register: the command summary must list
// exactly the codes of the core's dispatch table and the link's own
// queries under the client library's names, the result table exactly the
// shared result codes, and every validation table only those codes under a
// command of the summary, with every command given one.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/coding.h"
#include "firmware/core_worker.h"
#include "core/crc.h"
#include "core/result.h"
#include "support/guide_frames.h"
#include "support/repo_paths.h"
#if __has_include("serial/link_queries.h")
#include "serial/link_queries.h"
#define HAVE_LINK_QUERIES 1
#endif

namespace {

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string guide() { return guideText(); }

std::map<int, std::string> sharedResults() {
  int n = 0;
  const ResultInfo* table = resultTable(&n);
  std::map<int, std::string> shared;
  for (int i = 0; i < n; ++i) shared[table[i].code] = table[i].name;
  return shared;
}

// The client library's command names: CMD_NAME = 0xNN in host/protocol.h.
std::map<std::string, unsigned> clientNames() {
  const std::string header = fileText(repoRoot() + "/host/protocol.h");
  std::regex entry(R"((CMD_[A-Z_]+) = 0x([0-9A-F]{2}),)");
  std::map<std::string, unsigned> names;
  for (std::sregex_iterator i(header.begin(), header.end(), entry), end; i != end; ++i)
    names[(*i)[1].str()] = static_cast<unsigned>(std::stoul((*i)[2].str(), nullptr, 16));
  return names;
}

std::set<unsigned> linkCodes() {
  std::set<unsigned> codes;
#ifdef HAVE_LINK_QUERIES
  for (unsigned c = 0; c < 256; ++c)
    if (isLinkQuery(static_cast<uint8_t>(c))) codes.insert(c);
#else
  // The link's queries until serial/link_queries.h is in the tree.
  codes = {0x10, 0x30, 0x31, 0x32, 0x33, 0x44};
#endif
  return codes;
}

}  // namespace

TEST(ProtocolGuide, CommandSummaryMatchesTheDispatchTable) {
  std::string text = guide();
  ASSERT_FALSE(text.empty()) << "docs/protocol.md not found";
  std::regex row(
      R"(^\| 0x([0-9A-F]{2}) \| (\d+) \| `(CMD_[A-Z_]+)` \| [^|]+ \| (core|link) \|$)");
  const std::map<std::string, unsigned> names = clientNames();
  ASSERT_FALSE(names.empty()) << "no command names in host/protocol.h";
  std::set<std::string> named;
  std::set<unsigned> core, link;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    unsigned hex = static_cast<unsigned>(std::stoul(m[1].str(), nullptr, 16));
    unsigned dec = static_cast<unsigned>(std::stoul(m[2].str()));
    EXPECT_EQ(hex, dec) << line;
    const auto name = names.find(m[3].str());
    EXPECT_TRUE(name != names.end() && name->second == hex) << "not the client's name: " << line;
    named.insert(m[3].str());
    bool fresh = (m[4] == "core" ? core : link).insert(hex).second;
    EXPECT_TRUE(fresh && !(core.count(hex) && link.count(hex))) << "listed twice: " << line;
  }
  std::set<unsigned> dispatched;
  for (uint8_t c : CoreWorker::dispatchCodes()) dispatched.insert(c);
  EXPECT_EQ(core, dispatched) << "the guide's core commands differ from CoreWorker::dispatchCodes()";
  EXPECT_EQ(link, linkCodes()) << "the guide's link commands differ from the link's queries";
  EXPECT_EQ(core.count(23), 0u);
  EXPECT_EQ(named.size(), names.size()) << "a client command name is missing from the summary";
}

TEST(ProtocolGuide, ResultTableMatchesTheSharedCodes) {
  std::string text = guide();
  std::regex row(R"(^\| (\d+) \| `(RES_[A-Z_]+)` \| .+ \|$)");
  std::map<int, std::string> documented;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, row)) documented[std::stoi(m[1].str())] = m[2].str();
  }
  EXPECT_EQ(documented, sharedResults());
}

// A validation table ("| Step | Check | Refused with |") belongs to the
// command heading above it ("#### 0x15 ..." naming one or more codes); each
// row refuses with a code and the name of the register's result table, or
// with "—" where nothing is refused. Every command has one.
TEST(ProtocolGuide, ValidationTablesUseTheRegistersCodesAndCommands) {
  std::set<unsigned> commands = linkCodes();
  for (uint8_t c : CoreWorker::dispatchCodes()) commands.insert(c);
  const std::map<int, std::string> results = sharedResults();
  std::regex heading(R"(^#### (0x[0-9A-F]{2}.*)$)");
  std::regex code(R"(0x([0-9A-F]{2}))");
  std::regex refusal(R"(^\| [^|]+ \| [^|]+ \| (?:(\d+) `(RES_[A-Z_]+)`|—) \|$)");
  std::istringstream lines(guide());
  std::string line;
  std::set<unsigned> current, covered;
  bool inTable = false;
  size_t rows = 0, tables = 0;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, heading)) {
      current.clear();
      const std::string h = m[1].str();
      for (std::sregex_iterator i(h.begin(), h.end(), code), end; i != end; ++i) {
        const unsigned c = static_cast<unsigned>(std::stoul((*i)[1].str(), nullptr, 16));
        EXPECT_EQ(commands.count(c), 1u) << "not a command of the register: " << line;
        current.insert(c);
      }
      continue;
    }
    if (line == "| Step | Check | Refused with |") {
      EXPECT_FALSE(current.empty()) << "a validation table under no command heading";
      covered.insert(current.begin(), current.end());
      inTable = true;
      ++tables;
      continue;
    }
    if (!inTable) continue;
    if (line.rfind("|---", 0) == 0) continue;
    if (line.empty() || line[0] != '|') {
      inTable = false;
      continue;
    }
    ++rows;
    ASSERT_TRUE(std::regex_match(line, m, refusal)) << "not a refusal row: " << line;
    if (!m[1].matched) continue;
    const auto r = results.find(std::stoi(m[1].str()));
    EXPECT_TRUE(r != results.end() && r->second == m[2].str())
        << "not a result of the register: " << line;
  }
  EXPECT_EQ(covered, commands) << "a command without a validation table";
  EXPECT_GE(tables, 20u);
  EXPECT_GE(rows, 100u);
}

// Every frame shown in hex (indented lines, optionally after "request" or
// "answer") must be whole and carry a right CRC; frames on consecutive
// lines are read back to back.
TEST(ProtocolGuide, ExampleFramesAreWellFormed) {
  size_t frames = 0;
  for (const std::string& g : hexGroups(guide())) {
    std::vector<std::string> split;
    ASSERT_TRUE(splitFrames(g, &split)) << "frame " << frames + split.size() + 1
                                        << " is not whole or has no start byte";
    for (const std::string& f : split) {
      ++frames;
      const size_t len = f.size() - 5;
      EXPECT_EQ(crc::crc16(f.data() + 1, len + 2), coding::loadU16(f, 3 + len))
          << "frame " << frames << " has a wrong CRC";
    }
  }
  EXPECT_GE(frames, 60u);
}
