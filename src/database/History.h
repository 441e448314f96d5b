#pragma once
// The collection history: table history of db1.mdb, one row per article
// address that a collection run fetched, with its title, the file written and
// when it was collected and uploaded. A run asks it whether an address is new
// and records what it did; the command line lists, exports and forgets rows.
//
// Texts in and out are GBK byte strings, as everywhere in the core, and are
// stored as UTF-8. Addresses are bytes as requested: an address that is valid
// UTF-8 (every ASCII address) is stored unchanged, any other is read as GBK.
// A stored value that is not UTF-8 (a row another tool wrote, as text or as
// a blob) is read as GBK the same way, so every row is listed, and a run
// finds it under the address it stands for. A row is uploaded when its
// upload time holds a text, and unconfirmed when it is not uploaded and its
// posting time holds one: listing and runs read a row alike.
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "database/Database.h"

struct sqlite3;
struct sqlite3_stmt;

namespace moling {

// The table and its index, added to an existing file when missing.
inline constexpr const char* kHistorySchema =
    "CREATE TABLE IF NOT EXISTS \"history\" ("
    "\"address\" TEXT NOT NULL, \"title\" TEXT, \"file_name\" TEXT, "
    "\"collected_at\" TEXT, \"uploaded_at\" TEXT, \"posting_at\" TEXT);"
    "CREATE UNIQUE INDEX IF NOT EXISTS \"history_address\" ON \"history\" (\"address\");";

struct HistoryEntry {
  std::string address;      // GBK bytes (see above)
  std::string title;        // GBK
  std::string fileName;     // GBK; empty when no file was written
  std::string collectedAt;  // local time "YYYY-MM-DD HH:MM:SS"
  std::string uploadedAt;   // same form; empty while not uploaded
  std::string postingAt;    // when a post went out whose answer never came
                            // back recorded; empty otherwise
  bool Unconfirmed() const { return uploadedAt.empty() && !postingAt.empty(); }
};

// What the history knows of an address.
enum class HistoryState {
  kNew,        // never collected
  kCollected,  // collected, not (yet) uploaded
  kUploaded,   // collected and uploaded
  kPosting,    // a post went out and its answer was never recorded (the
               // program was killed or the answer lost): it may be on the
               // site already; "未确认"
};

// What a collection run does with an article link it finds.
enum class ArticleDecision {
  kCollect,      // fetch and handle it as ever, then record it
  kUploadAgain,  // collected before but never uploaded: fetch and handle it
                 // again so that the upload is tried once more
  kSkip,         // already handled: not fetched, counted in the summary
  kUnconfirmed,  // a post of it may have arrived: never posted again by
                 // itself; not fetched, counted as "未确认"
};
// With skipping off every article is collected (and still recorded). With it
// on, a known address is skipped, except that a rule set that uploads tries
// again the articles whose upload failed.
ArticleDecision DecideArticle(HistoryState state, bool skipSeen, bool uploads);

// The part of an address the history is kept per site for: scheme, host and
// port with a closing "/" ("http://example.com:8080/"); the address itself
// when it has no scheme and host. Used to forget the rows of one rule set.
std::string HistorySiteOf(std::string_view address);

// One connection to the file, opened on first use (never created). The
// record operations add the table when it is missing; the reading ones and
// Forget treat a missing table as empty and change nothing. Use an object
// from one thread only; a collection run makes its own. Failures throw
// DbError with the engine's message.
class History {
 public:
  explicit History(std::string path = kDefaultDbPath);
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Adds the table and its index in one transaction when missing; nothing
  // else in the file changes.
  void EnsureTable();

  // Tries a write in the table and takes it back, and reads the first and
  // last row of the table and of its index: throws when the file is
  // read-only, locked past the wait or those parts of the table damaged.
  // Its cost does not grow with the rows.
  void CheckWritable();

  // The article at address was collected now: adds its row, or for an
  // address already known replaces title, file name and collection time
  // (an earlier upload stays recorded, so it is never posted twice).
  void RecordCollected(std::string_view address, std::string_view title, std::string_view fileName);
  // The article at address was uploaded now. An address not yet recorded is
  // recorded with empty title and file name.
  void RecordUploaded(std::string_view address);
  // A post of the article goes out now: recorded before the request, so
  // that a run killed before it records the answer leaves kPosting and the
  // next run does not post it twice.
  void RecordPosting(std::string_view address);
  // The post surely did not arrive (refused, or answered with a failure):
  // back to collected, so a later run tries it again.
  void ClearPosting(std::string_view address);
  // The unconfirmed posts of the addresses starting with prefix go back to
  // collected: the next run that skips and uploads posts them again.
  // Returns how many.
  long RetryUnconfirmed(std::string_view prefix);
  long CountUnconfirmed(std::string_view prefix = {});
  // True when the history shows fileName (GBK) written for an article of
  // another address than address.
  bool FileFromOtherAddress(std::string_view fileName, std::string_view address);

  HistoryState State(std::string_view address);
  bool Seen(std::string_view address) { return State(address) != HistoryState::kNew; }
  // Collected but its upload never succeeded.
  bool NeedsUpload(std::string_view address) { return State(address) == HistoryState::kCollected; }

  // The rows whose address starts with prefix (all for ""), oldest first,
  // as GBK texts.
  void ForEach(std::string_view prefix, const std::function<void(const HistoryEntry&)>& sink);
  // The same rows with every text as stored (UTF-8), for output as UTF-8.
  void ForEachStored(std::string_view prefix, const std::function<void(const HistoryEntry&)>& sink);
  long Count(std::string_view prefix = {});
  // Removes the rows whose address starts with prefix (every row for "") in
  // one statement; returns how many went.
  long Forget(std::string_view prefix);
  // Removes the row of exactly this address (GBK, as ForEach gives it).
  long ForgetAddress(std::string_view address);

  // The article at address became WordPress post id, found at link
  // (UTF-8), now: kept in the table "wordpress_posts", added when missing.
  void RecordPost(std::string_view address, long id, std::string_view link);
  // The post recorded for address: false when none is.
  bool PostOf(std::string_view address, long& id, std::string& link);

  // The clock of the recorded times (tests).
  void SetClock(std::function<std::time_t()> now) { now_ = std::move(now); }

  const std::string& path() const { return path_; }

 private:
  sqlite3* db();
  bool HasTable();
  // Adds the posting column to a table made before it existed.
  void EnsurePostingColumn();
  // The posting column, or NULL in a table that lacks it (read-only use).
  const char* PostingColumn();
  std::string Now() const;
  void Adopt(std::string_view address);
  [[noreturn]] void fail();

  std::string path_;
  sqlite3* db_ = nullptr;
  bool tableKnown_ = false;
  int postingColumn_ = -1;  // unknown / 0 missing / 1 present
  sqlite3_stmt* state_ = nullptr;
  std::function<std::time_t()> now_;
};

// The rows as CSV (RFC 4180: comma, CR LF, fields quoted when they hold a
// comma, quote or line break), UTF-8, with the header
// address,title,file_name,collected_at,uploaded_at.
std::string HistoryCsv(History& history, std::string_view prefix = {});
// The same for rows at hand, as ForEachStored gave them.
std::string HistoryCsv(const std::vector<HistoryEntry>& stored);
// The same in pieces as the rows are read (header first), so that a big
// history is never held whole.
void HistoryCsv(History& history, std::string_view prefix, const std::function<void(std::string_view)>& sink);

}  // namespace moling
