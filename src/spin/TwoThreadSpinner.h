#pragma once
// Spinning a long text on two threads with the very bytes one Spinner gives.
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "spin/SpinText.h"

namespace moling {

// Spins each piece in two parts at once: the part behind a cut on a helper
// thread, the part before it here. The helper's part is used only if the
// steps before the cut end right at it; when one reaches past it (a word of
// the table spans the cut) the rest is spun again here, so the result never
// depends on where the cut fell. A cut behind two ASCII bytes nearly always
// falls between two steps.
//
// The helper's part is spun without knowing where the random source will
// stand at the cut, its found words noted; once the part before is done they
// are settled here (Spinner::Settle), so keywords go in and the calling
// thread's random source advances exactly as with one Spinner. The two
// lookups must give the same answers; the helper's is used on the helper
// thread only.
class TwoThreadSpinner {
 public:
  TwoThreadSpinner(std::string_view keywords, bool insertKeywords, WordLookup& lookup, WordLookup& helperLookup);
  ~TwoThreadSpinner();
  TwoThreadSpinner(const TwoThreadSpinner&) = delete;
  TwoThreadSpinner& operator=(const TwoThreadSpinner&) = delete;

  // As Spinner::Spin: returns the count of bytes at the end left unspun
  // (unless last). The spun bytes go to write, in order, in one or more parts.
  size_t Spin(std::string_view piece, bool last, const std::function<void(std::string_view)>& write);

  // Where a piece is cut: behind two ASCII bytes near its middle, or 0.
  static size_t Cut(std::string_view piece);

 private:
  void Serve();

  Spinner here_, helper_;
  std::mutex m_;
  std::condition_variable cv_;
  std::string_view job_;  // the helper's part, while it has one
  bool jobLast_ = false, hasJob_ = false, jobDone_ = false, stop_ = false;
  std::string_view jobOut_;
  Spinner::Recording jobWords_;
  size_t jobLeft_ = 0;
  std::exception_ptr jobError_;
  std::thread thread_;  // started on the first piece worth cutting
};

}  // namespace moling
