#include "spin/TwoThreadSpinner.h"

namespace moling {

namespace {
// Below this a piece is spun here whole: handing half of it over costs more.
constexpr size_t kMinCut = 64 * 1024;
// Bytes of a step's key after its first.
constexpr size_t kKey = 3;
}  // namespace

TwoThreadSpinner::TwoThreadSpinner(std::string_view keywords, bool insertKeywords, WordLookup& lookup,
                                   WordLookup& helperLookup)
    : here_(keywords, insertKeywords, lookup), helper_(keywords, insertKeywords, helperLookup) {}

TwoThreadSpinner::~TwoThreadSpinner() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

size_t TwoThreadSpinner::Cut(std::string_view piece) {
  const auto ascii = [&](size_t i) { return static_cast<unsigned char>(piece[i]) < 0x80; };
  const size_t n = piece.size();
  for (size_t i = n / 2; i < n; ++i)
    if (i >= 2 && ascii(i - 2) && ascii(i - 1)) return i;
  for (size_t i = n / 2; i >= 2; --i)
    if (ascii(i - 2) && ascii(i - 1)) return i;
  return 0;
}

void TwoThreadSpinner::Serve() {
  std::unique_lock lock(m_);
  for (;;) {
    cv_.wait(lock, [&] { return hasJob_ || stop_; });
    if (stop_) return;
    const std::string_view part = job_;
    const bool last = jobLast_;
    lock.unlock();
    std::string_view out;
    size_t left = 0;
    std::exception_ptr error;
    try {
      out = helper_.SpinRecording(part, last, left, jobWords_);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    jobOut_ = out;
    jobLeft_ = left;
    jobError_ = error;
    hasJob_ = false;
    jobDone_ = true;
    cv_.notify_all();
  }
}

size_t TwoThreadSpinner::Spin(std::string_view piece, bool last, const std::function<void(std::string_view)>& write) {
  const size_t cut = piece.size() >= kMinCut ? Cut(piece) : 0;
  size_t left = 0;
  if (cut == 0 || cut + kKey > piece.size()) {
    write(here_.Spin(piece, last, left));
    return left;
  }
  if (!thread_.joinable()) thread_ = std::thread([this] { Serve(); });
  {
    std::lock_guard lock(m_);
    job_ = piece.substr(cut);
    jobLast_ = last;
    jobDone_ = false;
    hasJob_ = true;
  }
  cv_.notify_all();
  std::string_view before;
  std::exception_ptr error;
  try {
    // With the key's bytes behind the cut, every step before the cut is
    // taken, and no step behind it: they are the helper's.
    before = here_.Spin(piece.substr(0, cut + kKey), false, left);
  } catch (...) {
    error = std::current_exception();
  }
  // The helper is waited for whatever happened here: its part lives in piece.
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return jobDone_; });
  if (!error) error = jobError_;
  if (error) std::rethrow_exception(error);
  write(before);
  if (left == kKey) {
    here_.Settle(jobOut_, jobWords_, write);
    return jobLeft_;
  }
  lock.unlock();
  // A step before the cut reached past it: the helper started in the middle
  // of a step, so the rest is spun here.
  write(here_.Spin(piece.substr(cut + kKey - left), last, left));
  return left;
}

}  // namespace moling
