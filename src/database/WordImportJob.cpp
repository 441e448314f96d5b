/*
 * Parses the word list held in the params, optionally drops the words DropWordsSpinSkips rejects,
 * and writes the rows through WordTableEditor::Import on the calling thread. Import reports
 * progress and polls a stop callback, and the run ends with exactly one of the signals finished,
 * cancelled or failed.
 */
#include "database/WordImportJob.h"

#include <exception>

#include "database/WordTableEditor.h"

namespace moling {

QString WordListErrorText(const WordListError& e) {
  const QString m = QString::fromUtf8(e.messageZh.empty() ? e.message : e.messageZh);
  // A line of 0 means the error belongs to no line, such as an empty file, so only the message is
  // shown.
  return e.line > 0 ? QStringLiteral("第 %1 行: %2").arg(e.line).arg(m) : m;
}

void WordImportJob::Run() {
  WordListParse parsed = ParseWordListText(*params_.bytes, params_.options);
  if (!parsed.ok) {
    emit failed(WordListErrorText(parsed.error), parsed.error.skippable);
    return;
  }
  const long skippedOdd = params_.skipOdd ? DropWordsSpinSkips(parsed) : 0;
  long shown = -1;
  try {
    const auto r = WordTableEditor(params_.dbPath)
                       .Import(
                           parsed.rows,
                           [&](long done, long total) {
                             // Progress is emitted only when the thousandth changes. With 50000
                             // rows, that is about once every 50 rows and at most about 1000
                             // times.
                             const long permille = total > 0 ? done * 1000 / total : 0;
                             if (permille == shown) return;
                             shown = permille;
                             emit progress(done, total);
                           },
                           [this] { return control_.StopRequested(); });
    emit finished(r.added, r.duplicates, skippedOdd, parsed.skippedBad);
  } catch (const ImportCancelled&) {
    emit cancelled();
  } catch (const std::exception& e) {
    // A database error is never a skippable bad line, so badLine is false.
    emit failed(QString::fromUtf8(e.what()), false);
  }
}

}  // namespace moling
