/*
 * Keeps a ring of HTTP clients, each tied to the run's driver, plus one extra client for the next
 * list page. NewList loads a list page's article addresses. AskUpTo starts requests in list order
 * and parks each in slot index modulo the ring size. Take hands a client back only while its slot
 * still records that index and address, and the caller then waits on it through Finish.
 */
#include "collect/FetchAhead.h"

#include <algorithm>

#include "net/HttpClient.h"

namespace moling {

namespace {

// Pages held per connection: enough that a slow answer does not leave the
// connections idle, little enough to keep the memory bounded.
constexpr size_t kBacklogPerConnection = 4;

}  // namespace

FetchAhead::FetchAhead(HttpDriver* driver, size_t inFlight, const std::function<void(HttpClient&)>& setup)
    : driver_(driver) {
  // Without a driver or with nothing in flight the ring stays empty, so Enabled is false and the
  // asking and taking calls do nothing or give null.
  if (!driver || inFlight == 0) return;
  // Four slots per connection: inFlight 4 gives 16 clients.
  slots_.resize(inFlight * kBacklogPerConnection);
  for (Slot& s : slots_) {
    s.client = std::make_unique<HttpClient>();
    setup(*s.client);
    s.client->SetDriver(driver);
  }
  listSlot_.client = std::make_unique<HttpClient>();
  setup(*listSlot_.client);
  listSlot_.client->SetDriver(driver);
}

FetchAhead::~FetchAhead() = default;

void FetchAhead::Free(Slot& slot) {
  if (slot.client && slot.client->Pending()) slot.client->Cancel();
  slot.index = -1;
  slot.url.clear();
}

void FetchAhead::NewList(std::vector<std::string> urls) {
  for (Slot& s : slots_) Free(s);
  urls_ = std::move(urls);
  next_ = 0;
}

void FetchAhead::AskUpTo(size_t from, size_t limit, const std::function<bool(const std::string&)>& wanted) {
  if (!Enabled()) return;
  const size_t n = slots_.size();
  limit = std::min({limit, urls_.size(), from + n});
  bool asked = false;
  // next_ only moves forward, so an address passed over (a duplicate, or one wanted refused) is
  // not asked for again later. Slot next_ % n first drops whatever it held from n places earlier.
  for (next_ = std::max(next_, from); next_ < limit; ++next_) {
    const std::string& url = urls_[next_];
    Slot& slot = slots_[next_ % n];
    Free(slot);
    // The same page twice in the backlog: the second waits for its turn
    // (the first may make it one to skip).
    bool twice = false;
    for (const Slot& s : slots_) twice = twice || (s.index >= 0 && s.url == url);
    if (twice || !wanted(url)) continue;
    slot.index = static_cast<long>(next_);
    slot.url = url;
    slot.client->StartGet(url);
    asked = true;
  }
  if (asked) driver_->Step(0);
}

HttpClient* FetchAhead::Take(size_t index, const std::string& url) {
  if (!Enabled()) return nullptr;
  Slot& slot = slots_[index % slots_.size()];
  if (slot.index != static_cast<long>(index) || slot.url != url) return nullptr;
  slot.index = -1;
  slot.url.clear();
  return slot.client.get();
}

void FetchAhead::AskListPage(const std::string& url) {
  if (!Enabled() || listSlot_.url == url) return;
  Free(listSlot_);
  listSlot_.index = 0;
  listSlot_.url = url;
  listSlot_.client->StartGet(url);
  driver_->Step(0);
}

// A list page other than the one asked for cancels that request, and the caller gets null.
HttpClient* FetchAhead::TakeListPage(const std::string& url) {
  if (!Enabled() || listSlot_.index < 0) return nullptr;
  if (listSlot_.url != url) {
    Free(listSlot_);
    return nullptr;
  }
  listSlot_.index = -1;
  listSlot_.url.clear();
  return listSlot_.client.get();
}

bool FetchAhead::Finish(HttpClient& client, std::string& body) { return client.Await(body); }

}  // namespace moling
