#pragma once
// "上传" of a document window: the text posted as a form to the 接口 address
// or to a WordPress site, on a worker thread of its own. The window copies
// what the post needs into the parameters; the end comes back as a signal.
#include <QObject>
#include <QString>

#include <memory>
#include <string>

#include "net/WordPress.h"
#include "runtime/Job.h"

namespace moling {

class HttpClient;

struct UploadParams {
  // The window's client: one upload at a time uses it.
  std::shared_ptr<HttpClient> client{};
  bool toWordPress = false;
  // The form post: the address and the body (GBK).
  std::string address{};
  std::string body{};
  // A WordPress post: the site, the title and paragraphs (UTF-8) and the
  // name of the category the post goes to.
  WordPressSite site{};
  std::string title{};
  std::string html{};
  std::string category{};
};

class UploadJob : public QObject, public Job<UploadJob> {
  Q_OBJECT
 public:
  explicit UploadJob(UploadParams params) : params_(std::move(params)) {}

  bool ToWordPress() const { return params_.toWordPress; }

  // The post on the calling thread: ends with finished or failed.
  void Run();

 signals:
  void finished();
  // Form post: the cause and the address; WordPress: what the site said.
  void failed(const QString& cause);

 private:
  const UploadParams params_;
};

}  // namespace moling
