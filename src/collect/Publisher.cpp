#include "collect/Publisher.h"

#include "net/FailureCause.h"
#include "document/DocumentPort.h"
#include "net/Upload.h"

namespace moling {

bool Publisher::MayHaveArrived(const HttpClient& http) const { return moling::MayHaveArrived(http, Address()); }

void FormPublisher::Prepare(DocumentPort& doc, std::string_view title, std::string_view body) {
  const std::string category = CategoryValue(doc.SelectedCategoryItem());
  form_ = UploadBody(title, body, category);
  // An empty or partial address fails in the client: the retry rule.
  address_ = doc.InterfaceAddress();
}

bool FormPublisher::Send(HttpClient& http) { return SendUpload(http, address_, form_); }

}  // namespace moling
