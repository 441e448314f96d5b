#pragma once
// "开始导入" of the word-table window: a whole word list parsed and written
// to data1 in one transaction, on a worker thread of its own. The bytes and
// options go in; progress and the end come back as signals. Stopped, the
// import is rolled back and ends with cancelled.
#include <QObject>
#include <QString>

#include <memory>
#include <string>

#include "database/WordListImport.h"
#include "runtime/Job.h"

namespace moling {

struct WordImportParams {
  std::shared_ptr<const std::string> bytes{};  // the file as read
  WordListOptions options{};
  std::string dbPath{};
  bool skipOdd = true;  // "跳过不是两个字的词"
};
// Lines that are no word pair are passed over (and counted) when
// options.skipBadLines is set.

// A line of a word list that cannot be read, in words: "第 n 行: ...".
QString WordListErrorText(const WordListError& e);

class WordImportJob : public QObject, public Job<WordImportJob> {
  Q_OBJECT
 public:
  explicit WordImportJob(WordImportParams params) : params_(std::move(params)) {}

  // The import on the calling thread: progress now and then, then one of
  // finished, cancelled or failed. Stopped, it is rolled back.
  void Run();

 signals:
  // Rows written so far of total, each time another thousandth is done.
  void progress(long done, long total);
  void finished(long added, long duplicates, long skippedOdd, long skippedBad);
  void cancelled();
  // Nothing was written: the line that cannot be read, or the database's
  // message. badLine: a line that is no word pair, which an import with
  // options.skipBadLines passes over.
  void failed(const QString& message, bool badLine);

 private:
  const WordImportParams params_;
};

}  // namespace moling
