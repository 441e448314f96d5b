/*
 * Keeps the history table of collected, posting and uploaded article addresses, and a
 * wordpress_posts table of post ids, in the same SQLite file. Addresses are stored as UTF-8 text
 * through AddressText. Rows written elsewhere may hold GBK bytes or blobs, so single-address
 * queries match four forms, and prefix queries compare through the address_text function
 * registered on open. Each record first runs EnsureTable, which creates the table or adds
 * posting_at, then Adopt, which rewrites another form of the row into the stored one so the upsert
 * finds it. Readers that find no table return empty results and never create it.
 */
#include "database/History.h"

#include <sqlite3.h>

#include "text/Gbk.h"
#include "text/PageEncoding.h"

namespace moling {

namespace {

struct Stmt {
  sqlite3_stmt* st = nullptr;
  ~Stmt() { sqlite3_finalize(st); }
};

// Addresses of UTF-8 pages arrive as UTF-8 bytes, those of GBK pages as GBK;
// the same mapping for stored addresses and for prefixes keeps them equal.
std::string AddressText(std::string_view address) {
  // Example: GBK bytes of an address with a Chinese path are not valid UTF-8 and are converted,
  // while an all-ASCII address is valid UTF-8 and stays as it is.
  return IsValidUtf8(address) ? std::string(address) : GbkToUtf8(address);
}

// A stored value as text: valid UTF-8 as it is, other bytes read as GBK,
// as AddressText maps what a run records. A row another tool wrote (GBK
// bytes, or a blob) is read the same way by the listing and by the run.
std::string StoredText(std::string_view bytes) {
  return IsValidUtf8(bytes) ? std::string(bytes) : GbkToUtf8(bytes);
}

std::string Column(sqlite3_stmt* st, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  // SQL NULL gives an empty string.
  return p ? StoredText(std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st, col)))) : std::string();
}

// address_text(x) in SQL: StoredText of a stored value, text or blob.
void AddressTextSql(sqlite3_context* c, int, sqlite3_value** v) {
  // NULL in gives NULL out, so a prefix comparison on a NULL address is never true.
  if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(c);
  // sqlite3_value_blob gives the raw bytes of a text value as well as of a blob, so both kinds go
  // through StoredText.
  const auto* p = static_cast<const char*>(sqlite3_value_blob(v[0]));
  const std::string out =
      StoredText(p ? std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v[0]))) : std::string_view());
  // SQLITE_TRANSIENT makes the engine copy out before it is destroyed.
  sqlite3_result_text(c, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

void Bind(sqlite3_stmt* st, int i, const std::string& v) {
  sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// The forms a stored address of one article may have, for kIsAddress at
// ?1..?4: the one records are made in, and the bytes as given and that form
// as text and as blob (rows another tool wrote). Looked up in the index.
constexpr const char* kIsAddress = "\"address\" in (?1, ?2, ?3, ?4)";
// Example: for a GBK address, ?1 is its UTF-8 text, ?2 the GBK bytes as text, ?3 the GBK bytes as
// a blob and ?4 the UTF-8 as a blob. For an ASCII address all four hold the same bytes, two as
// text and two as blobs; both types are needed because SQLite never treats text and a blob as
// equal.
void BindAddressForms(sqlite3_stmt* st, std::string_view address) {
  const std::string text = AddressText(address);
  Bind(st, 1, text);
  sqlite3_bind_text(st, 2, address.data(), static_cast<int>(address.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(st, 3, address.data(), static_cast<int>(address.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(st, 4, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// A row is uploaded when its upload time holds something, and a post is
// under way when its posting time does; an empty time is none. The listing
// (a time, "未确认" or "-") and a run's decision read the row alike.
constexpr const char* kUploaded = "ifnull(length(\"uploaded_at\"), 0) > 0";
// Example: Holds("\"posting_at\"") is false for NULL and for an empty string. Holds("NULL") is
// always false, which is what lets callers pass PostingColumn's "NULL" for a table without the
// column.
std::string Holds(const char* column) { return std::string("ifnull(length(") + column + "), 0) > 0"; }

// Quotes a field only when it holds a comma, a quote, CR or LF, and doubles inner quotes: say "hi"
// becomes "say ""hi""".
std::string CsvField(const std::string& v) {
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Compares the first length(?1) characters of each row's address after address_text, so a row
// stored as GBK matches a UTF-8 prefix. An empty prefix matches every row whose address is not
// NULL. Because of the function call, this condition cannot use an index on address.
constexpr const char* kPrefixCondition = " where substr(address_text(\"address\"), 1, length(?1)) = ?1";

}  // namespace

// Without skipSeen, and for a new article, the result is always collect. A collected-only article
// is uploaded again, and one under posting is reported unconfirmed, but only when uploads is on.
// An uploaded article, or any seen article when uploads is off, is skipped.
ArticleDecision DecideArticle(HistoryState state, bool skipSeen, bool uploads) {
  if (!skipSeen || state == HistoryState::kNew) return ArticleDecision::kCollect;
  if (state == HistoryState::kCollected && uploads) return ArticleDecision::kUploadAgain;
  if (state == HistoryState::kPosting && uploads) return ArticleDecision::kUnconfirmed;
  return ArticleDecision::kSkip;
}

std::string HistorySiteOf(std::string_view address) {
  const size_t scheme = address.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return std::string(address);
  const size_t hostStart = scheme + 3;
  size_t end = address.find_first_of("/?#", hostStart);
  if (end == std::string_view::npos) end = address.size();
  if (end == hostStart) return std::string(address);
  return std::string(address.substr(0, end)) + "/";
}

History::History(std::string path) : path_(std::move(path)) {}

History::~History() {
  sqlite3_finalize(state_);
  sqlite3_close_v2(db_);
}

// Unlike DbConnection::fail, the message carries no path.
void History::fail() { throw DbError(db_ ? sqlite3_errmsg(db_) : "database error"); }

sqlite3* History::db() {
  if (!db_) {
    db_ = OpenDatabaseFile(path_, false);
    // Registered right after the open, before any statement that names address_text is prepared on
    // this connection.
    sqlite3_create_function(db_, "address_text", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                            AddressTextSql, nullptr, nullptr);
  }
  return db_;
}

void History::Adopt(std::string_view address) {
  // A row of this article in another form takes the form runs record, so
  // that the record below updates it instead of adding a second row.
  Stmt s;
  // The or ignore clause means that when the stored form already has its own row, the unique
  // conflict skips the update instead of failing, and both rows remain. The is not ?1 test leaves
  // a row already in the stored form untouched.
  if (sqlite3_prepare_v2(db(), (std::string("update or ignore \"history\" set \"address\" = ?1 where ") + kIsAddress +
                                " and \"address\" is not ?1").c_str(),
                         -1, &s.st, nullptr) != SQLITE_OK)
    fail();
  BindAddressForms(s.st, address);
  if (sqlite3_step(s.st) != SQLITE_DONE) fail();
}

std::string History::Now() const {
  // A set now_ supplies the time; otherwise the system clock does. The result is local time,
  // formatted to 19 characters.
  const std::time_t t = now_ ? now_() : std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

bool History::HasTable() {
  // Only a found table is cached. A missing one is asked about again on each call, so a table that
  // another connection creates is seen later.
  if (tableKnown_) return true;
  Stmt s;
  if (sqlite3_prepare_v2(db(), "select 1 from \"sqlite_master\" where \"type\" = 'table' and \"name\" = 'history'",
                         -1, &s.st, nullptr) != SQLITE_OK)
    fail();
  const int rc = sqlite3_step(s.st);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail();
  tableKnown_ = rc == SQLITE_ROW;
  return tableKnown_;
}

const char* History::PostingColumn() {
  // -1 means not yet asked; the answer is then cached as 0 or 1.
  if (postingColumn_ < 0) {
    Stmt s;
    if (sqlite3_prepare_v2(db(), "select 1 from pragma_table_info('history') where \"name\" = 'posting_at'", -1,
                           &s.st, nullptr) != SQLITE_OK)
      fail();
    const int rc = sqlite3_step(s.st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail();
    postingColumn_ = rc == SQLITE_ROW ? 1 : 0;
  }
  return postingColumn_ ? "\"posting_at\"" : "NULL";
}

void History::EnsurePostingColumn() {
  // 'N' is the first letter of the "NULL" that PostingColumn returns when the column is missing.
  if (PostingColumn()[0] != 'N') return;
  // Another connection may add the column between the check and this ALTER, so its
  // duplicate-column error is taken as success.
  if (sqlite3_exec(db(), "ALTER TABLE \"history\" ADD COLUMN \"posting_at\" TEXT", nullptr, nullptr, nullptr) !=
          SQLITE_OK &&
      std::string_view(sqlite3_errmsg(db_)).find("duplicate column") == std::string_view::npos)
    fail();
  postingColumn_ = 1;
}

void History::EnsureTable() {
  // For an existing table, only posting_at needs to be ensured.
  if (HasTable()) return EnsurePostingColumn();
  // IMMEDIATE: two runs adding the table at once take turns instead of one
  // failing on the upgrade of a read lock.
  if (sqlite3_exec(db(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) fail();
  // db_ is already open from db() above. The error message is copied before ROLLBACK, which would
  // replace it.
  if (sqlite3_exec(db_, kHistorySchema, nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string msg = sqlite3_errmsg(db_);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw DbError(msg);
  }
  tableKnown_ = true;
  postingColumn_ = 1;
}

// Throws DbError when the history table cannot be written, or when its first and last rows by
// rowid and by address fail to read. On success it leaves the table as it found it.
void History::CheckWritable() {
  EnsureTable();
  if (sqlite3_db_readonly(db(), "main") == 1) throw DbError("attempt to write a readonly database");
  // The engine's checks of each page it loads, for the few pages read here:
  // a check that reads the whole table would make every start slower as the
  // history grows.
  sqlite3_exec(db_, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr);
  // The probe row is inserted and deleted inside this savepoint and then rolled back, so nothing
  // of it remains even when a statement fails partway.
  if (sqlite3_exec(db_, "SAVEPOINT \"write_check\"", nullptr, nullptr, nullptr) != SQLITE_OK) fail();
  // A row in and out again, under the index, then the first and last row of
  // the table and of the index: the root to leaf paths a run's records and
  // look-ups start from. A damaged one says so here; the lock a write takes
  // is waited for like any other.
  const int rc = sqlite3_exec(db_,
                              "insert into \"history\" (\"address\") values (' write check');"
                              "delete from \"history\" where \"address\" = ' write check';"
                              "select * from \"history\" order by rowid limit 1;"
                              "select * from \"history\" order by rowid desc limit 1;"
                              "select * from \"history\" order by \"address\" limit 1;"
                              "select * from \"history\" order by \"address\" desc limit 1;",
                              nullptr, nullptr, nullptr);
  // Copied before the rollback below replaces the engine's message.
  const std::string msg = rc == SQLITE_OK ? std::string() : sqlite3_errmsg(db_);
  sqlite3_exec(db_, "ROLLBACK TO \"write_check\"; RELEASE \"write_check\"", nullptr, nullptr, nullptr);
  // Turned off on every path, including failure, before the throw.
  sqlite3_exec(db_, "PRAGMA cell_size_check = OFF", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw DbError(msg);
}

void History::RecordCollected(std::string_view address, std::string_view title, std::string_view fileName) {
  // The order is EnsureTable, then Adopt, then the upsert. Without Adopt, a row in another form
  // would not conflict, and a second row would be added.
  EnsureTable();
  Adopt(address);
  Stmt s;
  if (sqlite3_prepare_v2(db(),
                         "insert into \"history\" (\"address\", \"title\", \"file_name\", \"collected_at\") "
                         "values (?1, ?2, ?3, ?4) on conflict (\"address\") do update set "
                         "\"title\" = excluded.\"title\", \"file_name\" = excluded.\"file_name\", "
                         "\"collected_at\" = excluded.\"collected_at\"",
                         -1, &s.st, nullptr) != SQLITE_OK)
    fail();
  // The address goes in its AddressText form, the one Adopt rewrote to, so the conflict finds the
  // row. The title and file name arrive as GBK and are stored as UTF-8.
  Bind(s.st, 1, AddressText(address));
  Bind(s.st, 2, GbkToUtf8(title));
  Bind(s.st, 3, GbkToUtf8(fileName));
  Bind(s.st, 4, Now());
  if (sqlite3_step(s.st) != SQLITE_DONE) fail();
}

void History::RecordUploaded(std::string_view address) {
  EnsureTable();
  Adopt(address);
  Stmt s;
  // A new row gets an empty title and file name, with the upload time also as its collected time.
  // An existing row keeps its collected data, takes the upload time and loses any posting mark.
  if (sqlite3_prepare_v2(db(),
                         "insert into \"history\" (\"address\", \"title\", \"file_name\", \"collected_at\", "
                         "\"uploaded_at\") values (?1, '', '', ?2, ?2) on conflict (\"address\") do update "
                         "set \"uploaded_at\" = excluded.\"uploaded_at\", \"posting_at\" = NULL",
                         -1, &s.st, nullptr) != SQLITE_OK)
    fail();
  Bind(s.st, 1, AddressText(address));
  Bind(s.st, 2, Now());
  if (sqlite3_step(s.st) != SQLITE_DONE) fail();
}

void History::RecordPost(std::string_view address, long id, std::string_view link) {
  // Created on the first post. The address key means insert or replace keeps one post per address.
  if (sqlite3_exec(db(),
                   "CREATE TABLE IF NOT EXISTS \"wordpress_posts\" (\"address\" TEXT PRIMARY KEY, "
                   "\"post_id\" INTEGER NOT NULL, \"link\" TEXT, \"posted_at\" TEXT)",
                   nullptr, nullptr, nullptr) != SQLITE_OK)
    fail();
  Stmt s;
  if (sqlite3_prepare_v2(db(),
                         "insert or replace into \"wordpress_posts\" (\"address\", \"post_id\", \"link\", "
                         "\"posted_at\") values (?1, ?2, ?3, ?4)",
                         -1, &s.st, nullptr) != SQLITE_OK)
    fail();
  // The same AddressText form that PostOf looks up; the link is stored as given, without a GBK
  // conversion.
  Bind(s.st, 1, AddressText(address));
  sqlite3_bind_int64(s.st, 2, id);
  Bind(s.st, 3, std::string(link));
  Bind(s.st, 4, Now());
  if (sqlite3_step(s.st) != SQLITE_DONE) fail();
}

// Every failure gives false instead of throwing: no table (the prepare fails), no row, or a failed
// step. On false, id and link are left as they were.
bool History::PostOf(std::string_view address, long& id, std::string& link) {
  Stmt s;
  if (sqlite3_prepare_v2(db(), "select \"post_id\", \"link\" from \"wordpress_posts\" where \"address\" = ?1",
                         -1, &s.st, nullptr) != SQLITE_OK)
    return false;  // no table: nothing posted yet
  Bind(s.st, 1, AddressText(address));
  if (sqlite3_step(s.st) != SQLITE_ROW) return false;
  id = static_cast<long>(sqlite3_column_int64(s.st, 0));
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.st, 1));
  // A NULL link gives an empty string.
  link = text ? text : "";
  return true;
}

void History::RecordPosting(std::string_view address) {
  EnsureTable();
  Adopt(address);
  Stmt s;
  // A new row gets an empty title and file name, with the posting time also as its collected time.
  // An existing row keeps its other columns, so State still reports it as uploaded if uploaded_at
  // holds text.
  if (sqlite3_prepare_v2(db(),
                         "insert into \"history\" (\"address\", \"title\", \"file_name\", \"collected_at\", "
                         "\"posting_at\") values (?1, '', '', ?2, ?2) on conflict (\"address\") do update "
                         "set \"posting_at\" = excluded.\"posting_at\"",
                         -1, &s.st, nullptr) != SQLITE_OK)
    fail();
  Bind(s.st, 1, AddressText(address));
  Bind(s.st, 2, Now());
  if (sqlite3_step(s.st) != SQLITE_DONE) fail();
}

void History::ClearPosting(std::string_view address) {
  EnsureTable();
  Stmt s;
  // Matches only the stored AddressText form; no Adopt runs first.
  if (sqlite3_prepare_v2(db(), "update \"history\" set \"posting_at\" = NULL where \"address\" = ?1", -1, &s.st,
                         nullptr) != SQLITE_OK)
    fail();
  Bind(s.st, 1, AddressText(address));
  if (sqlite3_step(s.st) != SQLITE_DONE) fail();
}

// Clears the posting mark of rows under prefix that are posting but not uploaded. State then reads
// them as collected, and DecideArticle gives kUploadAgain when uploads is on. Returns 0 when there
// is no table or no posting_at column.
long History::RetryUnconfirmed(std::string_view prefix) {
  if (!HasTable() || PostingColumn()[0] == 'N') return 0;
  Stmt s;
  const std::string sql = std::string("update \"history\" set \"posting_at\" = NULL") + kPrefixCondition + " and " +
                          Holds("\"posting_at\"") + " and not (" + std::string(kUploaded) + ")";
  if (sqlite3_prepare_v2(db(), sql.c_str(), -1, &s.st, nullptr) != SQLITE_OK) fail();
  Bind(s.st, 1, AddressText(prefix));
  if (sqlite3_step(s.st) != SQLITE_DONE) fail();
  // The number of rows this update changed.
  return static_cast<long>(sqlite3_changes(db_));
}

// Counts the same rows that RetryUnconfirmed would clear, without changing them.
long History::CountUnconfirmed(std::string_view prefix) {
  if (!HasTable() || PostingColumn()[0] == 'N') return 0;
  Stmt s;
  const std::string sql = std::string("select count(*) from \"history\"") + kPrefixCondition + " and " +
                          Holds("\"posting_at\"") + " and not (" + std::string(kUploaded) + ")";
  if (sqlite3_prepare_v2(db(), sql.c_str(), -1, &s.st, nullptr) != SQLITE_OK) fail();
  Bind(s.st, 1, AddressText(prefix));
  if (sqlite3_step(s.st) != SQLITE_ROW) fail();
  return static_cast<long>(sqlite3_column_int64(s.st, 0));
}

bool History::FileFromOtherAddress(std::string_view fileName, std::string_view address) {
  // An empty file name never counts as taken.
  if (!HasTable() || fileName.empty()) return false;
  Stmt s;
  if (sqlite3_prepare_v2(db(), "select 1 from \"history\" where \"file_name\" = ?1 and \"address\" <> ?2 limit 1",
                         -1, &s.st, nullptr) != SQLITE_OK)
    fail();
  Bind(s.st, 1, GbkToUtf8(fileName));
  Bind(s.st, 2, AddressText(address));
  const int rc = sqlite3_step(s.st);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail();
  return rc == SQLITE_ROW;
}

HistoryState History::State(std::string_view address) {
  // No table means nothing was ever recorded.
  if (!HasTable()) return HistoryState::kNew;
  // Prepared on the first call and reused afterwards.
  if (!state_) {
    // Every row of the article's forms (one, but for rows another tool added).
    const std::string sql = std::string("select count(*), max(") + kUploaded + "), max(" + Holds(PostingColumn()) +
                            ") from \"history\" where " + kIsAddress;
    if (sqlite3_prepare_v2(db(), sql.c_str(), -1, &state_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(state_);
      state_ = nullptr;
      fail();
    }
  }
  sqlite3_reset(state_);
  BindAddressForms(state_, address);
  const int rc = sqlite3_step(state_);
  HistoryState out = HistoryState::kNew;
  if (rc != SQLITE_ROW) fail();
  // A count above zero means the article was seen. Uploaded ranks above posting, which ranks above
  // collected, and max runs over every matching form. Example: two rows, one of them uploaded,
  // give kUploaded.
  if (sqlite3_column_int(state_, 0) > 0)
    out = sqlite3_column_int(state_, 1)   ? HistoryState::kUploaded
          : sqlite3_column_int(state_, 2) ? HistoryState::kPosting
                                          : HistoryState::kCollected;
  // Reset so the reused statement holds no read open between calls.
  sqlite3_reset(state_);
  return out;
}

void History::ForEach(std::string_view prefix, const std::function<void(const HistoryEntry&)>& sink) {
  // Gives the same rows as ForEachStored, with the address, title and file name turned into GBK;
  // the times stay as stored.
  ForEachStored(prefix, [&](const HistoryEntry& stored) {
    HistoryEntry e = stored;
    e.address = Utf8ToGbk(stored.address);
    e.title = Utf8ToGbk(stored.title);
    e.fileName = Utf8ToGbk(stored.fileName);
    sink(e);
  });
}

void History::ForEachStored(std::string_view prefix, const std::function<void(const HistoryEntry&)>& sink) {
  if (!HasTable()) return;
  Stmt s;
  const std::string sql = std::string("select \"address\", \"title\", \"file_name\", \"collected_at\", "
                                      "\"uploaded_at\", ") + PostingColumn() + " from \"history\"" +
                          kPrefixCondition + " order by \"collected_at\", rowid";
  if (sqlite3_prepare_v2(db(), sql.c_str(), -1, &s.st, nullptr) != SQLITE_OK) fail();
  Bind(s.st, 1, AddressText(prefix));
  int rc;
  while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
    HistoryEntry e;
    e.address = Column(s.st, 0);
    e.title = Column(s.st, 1);
    e.fileName = Column(s.st, 2);
    e.collectedAt = Column(s.st, 3);
    e.uploadedAt = Column(s.st, 4);
    e.postingAt = Column(s.st, 5);
    sink(e);
  }
  // An engine error during the walk throws after sink has already received the earlier rows.
  if (rc != SQLITE_DONE) fail();
}

long History::Count(std::string_view prefix) {
  if (!HasTable()) return 0;
  Stmt s;
  // An empty prefix counts every row with a non-NULL address.
  const std::string sql = std::string("select count(*) from \"history\"") + kPrefixCondition;
  if (sqlite3_prepare_v2(db(), sql.c_str(), -1, &s.st, nullptr) != SQLITE_OK) fail();
  Bind(s.st, 1, AddressText(prefix));
  if (sqlite3_step(s.st) != SQLITE_ROW) fail();
  return static_cast<long>(sqlite3_column_int64(s.st, 0));
}

long History::Forget(std::string_view prefix) {
  if (!HasTable()) return 0;
  Stmt s;
  // Deletes every row under prefix and returns how many went.
  const std::string sql = std::string("delete from \"history\"") + kPrefixCondition;
  if (sqlite3_prepare_v2(db(), sql.c_str(), -1, &s.st, nullptr) != SQLITE_OK) fail();
  Bind(s.st, 1, AddressText(prefix));
  if (sqlite3_step(s.st) != SQLITE_DONE) fail();
  return static_cast<long>(sqlite3_changes(db_));
}

long History::ForgetAddress(std::string_view address) {
  if (!HasTable()) return 0;
  Stmt s;
  // Deletes all four forms of the one address, including rows another tool wrote.
  if (sqlite3_prepare_v2(db(), (std::string("delete from \"history\" where ") + kIsAddress).c_str(), -1, &s.st,
                         nullptr) != SQLITE_OK)
    fail();
  BindAddressForms(s.st, address);
  if (sqlite3_step(s.st) != SQLITE_DONE) fail();
  return static_cast<long>(sqlite3_changes(db_));
}

namespace {

// CRLF line ends; posting_at is not exported.
constexpr std::string_view kCsvHeader = "address,title,file_name,collected_at,uploaded_at\r\n";

void AppendCsvRow(std::string& out, const HistoryEntry& e) {
  for (const std::string* f : {&e.address, &e.title, &e.fileName, &e.collectedAt})
    out += CsvField(*f) + ',';
  // The last field ends the row with CRLF instead of a comma.
  out += CsvField(e.uploadedAt) + "\r\n";
}

}  // namespace

std::string HistoryCsv(const std::vector<HistoryEntry>& stored) {
  // Writes the rows as given, in their order.
  std::string out(kCsvHeader);
  for (const HistoryEntry& e : stored) AppendCsvRow(out, e);
  return out;
}

std::string HistoryCsv(History& history, std::string_view prefix) {
  std::string out;
  HistoryCsv(history, prefix, [&](std::string_view piece) { out += piece; });
  return out;
}

// Sends the header, then one row per sink call, reusing one buffer. Each view is valid only during
// its call, and rows are in the stored UTF-8 form from ForEachStored.
void HistoryCsv(History& history, std::string_view prefix, const std::function<void(std::string_view)>& sink) {
  sink(kCsvHeader);
  std::string row;
  history.ForEachStored(prefix, [&](const HistoryEntry& e) {
    row.clear();
    AppendCsvRow(row, e);
    sink(row);
  });
}

}  // namespace moling
