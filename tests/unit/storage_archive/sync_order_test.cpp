// The order of writes and syncs of the store on the simulated platform: a
// step goes to the medium only after what it relies on is there. The data
// and the index slot are synced before the journal, the journal before its
// first write is carried out, every carried-out write (archive, device
// memory, internal storage) before the journal is cleared, and the clearing
// before the store returns; a file in /nv or the device memory is synced
// before another file is written.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "unit/storage_archive/register_fixture.h"

namespace {

using platform::FileEvent;

// What breaks the rule in events (one store, or one start), in words.
// journalWrites: writes at the journal's place expected (the journal and
// its clearing; only the clearing for a start that carries one out).
std::vector<std::string> orderFaults(const std::vector<FileEvent>& events, int journalWrites) {
  const std::string archive = DocumentArchive::kPath;
  std::set<std::string> dirty;
  std::vector<std::string> faults;
  auto need = [&faults](bool ok, const std::string& what) {
    if (!ok) faults.push_back(what);
  };
  int atJournal = 0;
  bool journalJustWritten = false;
  std::string last;
  for (const FileEvent& e : events) {
    if (e.kind == FileEvent::kSyncAll) {
      dirty.clear();
      continue;
    }
    if (e.kind == FileEvent::kSync) {
      dirty.erase(e.path);
      continue;
    }
    if (!last.empty() && last != e.path && last != archive)
      need(dirty.count(last) == 0, last + " not synced before a write to " + e.path);
    if (e.path == archive && e.offset == DocumentArchive::kJournalOffset) {
      ++atJournal;
      const bool clearing = atJournal == journalWrites;
      need(dirty.empty(), clearing ? "carried-out writes not synced before the clearing"
                                   : "data and slot not synced before the journal");
      journalJustWritten = !clearing;
    } else if (journalJustWritten) {
      need(dirty.count(archive) == 0, "journal not synced before its first write");
      journalJustWritten = false;
    }
    dirty.insert(e.path);
    last = e.path;
  }
  for (const std::string& d : dirty) faults.push_back(d + " not synced at the end");
  need(atJournal == journalWrites, "journal writes: " + std::to_string(atJournal));
  return faults;
}

class SyncOrder : public RegisterFixture {
 protected:
  void SetUp() override {
    RegisterFixture::SetUp();
    recording();
  }
  void recording(platform::SimOptions o = platform::SimOptions{}) {
    o.recordFileEvents = true;
    reinstall(o);
  }
  // The events since the last call.
  std::vector<FileEvent> newEvents() {
    const std::vector<FileEvent> all = sim_->fileEvents();
    std::vector<FileEvent> out(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return out;
  }
  size_t seen_ = 0;
};

TEST_F(SyncOrder, EveryStoreSyncsBeforeEachStepThatReliesOnIt) {
  struct Step {
    const char* name;
    std::function<std::shared_ptr<BaseWorkDocument>()> make;
  };
  const std::vector<Step> steps = {
      {"fiscalization", [this] { return fiscalization(); }},
      {"opening", [this] { return finished(DocumentType::CycleOpen); }},
      {"deposit", [this] { return cash(true, 5000); }},
      {"payout", [this] { return cash(false, 1000); }},
      {"closing", [this] { return finished(DocumentType::CloseCycle); }},
      {"second fiscalization", [this] { return fiscalization("OOO VASILEK"); }},
      {"archive closing", [this] { return finished(DocumentType::ArchiveClose); }},
  };
  for (const Step& s : steps) {
    ASSERT_EQ(store(s.make()), RES_OK) << s.name;
    const std::vector<FileEvent> e = newEvents();
    EXPECT_EQ(orderFaults(e, 2), std::vector<std::string>()) << s.name;
    // The first record made the internal storage: its directory entry too.
    if (std::string(s.name) == "fiscalization") {
      bool created = false;
      for (const FileEvent& x : e)
        created = created || (x.kind == FileEvent::kSync && x.path == InternalStorage::kPath &&
                              x.created);
      EXPECT_TRUE(created);
    }
  }
}

TEST_F(SyncOrder, NewArchiveAndACarriedOutJournalAreSynced) {
  // A new card: the archive is on the medium, with its directory entry,
  // before it is used.
  std::filesystem::remove(archiveHostPath());
  newEvents();
  newArchive();
  std::vector<FileEvent> e = newEvents();
  ASSERT_FALSE(e.empty());
  EXPECT_EQ(orderFaults(e, 0), std::vector<std::string>());
  bool created = false;
  for (const FileEvent& x : e)
    created = created || (x.kind == FileEvent::kSync && x.path == DocumentArchive::kPath &&
                          x.created);
  EXPECT_TRUE(created);

  // A closing whose carried-out writes all failed; the start carries its
  // journal out and clears it only once they are on the medium.
  ASSERT_EQ(store(fiscalization()), RES_OK);
  ASSERT_EQ(store(finished(DocumentType::CycleOpen)), RES_OK);
  platform::SimOptions o;
  o.failWritesAfter = 4;  // after the data, the slot and the journal
  recording(o);
  bool stored = false;
  EXPECT_EQ(store(finished(DocumentType::CloseCycle), &stored), RES_NO_STORAGE);
  ASSERT_TRUE(stored);
  recording();
  seen_ = 0;
  newArchive();
  e = newEvents();
  EXPECT_EQ(orderFaults(e, 1), std::vector<std::string>());
}

}  // namespace
