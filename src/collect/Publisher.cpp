#include "collect/Publisher.h"

#include "net/FailureCause.h"
#include "collect/CollectionJob.h"
#include "net/Upload.h"

namespace moling {

bool Publisher::MayHaveArrived(const HttpClient& http) const { return moling::MayHaveArrived(http, Address()); }

void FormPublisher::Prepare(const CollectionJob& job, std::string_view title, std::string_view body) {
  form_ = UploadBody(title, body, CategoryValue(job.CategoryItemNow()));
  // An empty or partial address fails in the client: the retry rule.
  address_ = job.UploadAddressNow();
}

bool FormPublisher::Send(HttpClient& http) { return SendUpload(http, address_, form_); }

}  // namespace moling
