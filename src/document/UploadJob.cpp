/*
 * Runs one upload to its end on the calling thread. It hands the shared client the program-wide
 * stopping flag and this job's stop flag, then either connects to WordPress, finds the category
 * and posts, or sends the form post. The job's own flag is taken off the client again before
 * `finished` or `failed` reports the outcome.
 */
#include "document/UploadJob.h"

#include "net/FailureCause.h"
#include "net/HttpClient.h"
#include "net/Upload.h"
#include "runtime/Workers.h"
#include "text/Gbk.h"

namespace moling {

void UploadJob::Run() {
  HttpClient& client = *params_.client;
  client.SetCancelFlag(&Workers::Instance().Stopping());
  client.SetStopFlag(&control_.StopFlag());
  bool ok;
  QString cause;
  if (params_.toWordPress) {
    WordPressClient wordpress(client, params_.site);
    WordPressPost post;
    // The `&&` chain stops at the first failing step: a failed connect skips the category lookup
    // and the post. The message is whatever the site client last recorded.
    ok = wordpress.Connect() && wordpress.FindCategory(params_.category) &&
         wordpress.Post(params_.title, params_.html, post);
    if (!ok) cause = QString::fromStdString(wordpress.message());
  } else {
    ok = SendUpload(client, params_.address, params_.body);
    if (!ok) cause = FromGbk(FailureCause(client, params_.address));
  }
  // The client is shared with the window's later uploads, so it must not keep pointing at this
  // job's flag.
  client.SetStopFlag(nullptr);  // the flag goes with this job
  if (ok)
    emit finished();
  else
    emit failed(cause);
}

}  // namespace moling
