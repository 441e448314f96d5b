#pragma once
// Article pages of a run asked for ahead of their turn: while one article is
// listed, saved and uploaded, the pages of the next ones are on their way,
// at most N on the wire and a backlog of 4 N held. The run takes each page
// in list order, so what it shows and writes does not depend on the order
// in which the site answers.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace moling {

class HttpClient;
class HttpDriver;

class FetchAhead {
 public:
  // inFlight 0: nothing is fetched ahead. setup gives each client of the
  // backlog the settings of the run's own client.
  FetchAhead(HttpDriver* driver, size_t inFlight, const std::function<void(HttpClient&)>& setup);
  ~FetchAhead();

  bool Enabled() const { return !slots_.empty(); }
  // Pages held at most: the backlog cap.
  size_t Capacity() const { return slots_.size(); }

  // The article addresses of a new list page; what is left of the previous
  // page's requests is cut short.
  void NewList(std::vector<std::string> urls);
  size_t size() const { return urls_.size(); }
  // Asks for the pages after `from` (the article in turn included) below
  // limit, as far as the backlog allows; wanted(url) false passes one over.
  void AskUpTo(size_t from, size_t limit, const std::function<bool(const std::string&)>& wanted);
  bool AllAsked() const { return next_ >= urls_.size(); }
  // The client that holds (or is fetching) the page of article index at url;
  // null when it was not asked for.
  HttpClient* Take(size_t index, const std::string& url);

  // The next list page, asked for while the last articles of this one come.
  void AskListPage(const std::string& url);
  HttpClient* TakeListPage(const std::string& url);

  // Waits for the client's page (the driver moves every transfer on) and
  // gives what HttpClient::Get would have.
  bool Finish(HttpClient& client, std::string& body);

 private:
  struct Slot {
    std::unique_ptr<HttpClient> client;
    long index = -1;  // article of the current list it serves
    std::string url;
  };
  void Free(Slot& slot);

  HttpDriver* driver_;
  std::vector<Slot> slots_;
  Slot listSlot_;
  std::vector<std::string> urls_;
  size_t next_ = 0;
};

}  // namespace moling
