// Marker texts that cut a detected block from its page exactly as markers
// written by hand do: the shortest texts, or the block's own tags as a person
// writes them.
#include <algorithm>
#include <string_view>
#include <vector>

#include "extract/Extract.h"

namespace moling {

namespace {

std::vector<size_t> CharStarts(std::string_view page, size_t from, size_t to) {
  std::vector<size_t> out;
  size_t i = 0;
  while (i < page.size() && i <= to) {
    if (i >= from) out.push_back(i);
    const auto c = static_cast<unsigned char>(page[i]);
    i += (c >= 0x81 && c <= 0xFE && i + 1 < page.size()) ? 2 : 1;
  }
  if (i == page.size() && i >= from && i <= to) out.push_back(i);
  return out;
}

// The smallest index k in [0, n) with ok(k) true, given ok is false then true;
// n when none.
template <class F>
size_t FirstTrue(size_t n, F ok) {
  size_t lo = 0, hi = n;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (ok(mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// CharStarts(page, from, to), made only as far as asked: a marker is most
// often a few characters long, the page a hundred thousand.
class LazyCharStarts {
 public:
  LazyCharStarts(std::string_view page, size_t from, size_t to) : page_(page), from_(from), to_(to) {}
  // True when there is a k-th start.
  bool Has(size_t k) {
    while (starts_.size() <= k && !done_) Next();
    return starts_.size() > k;
  }
  size_t operator[](size_t k) const { return starts_[k]; }

 private:
  void Next() {
    while (i_ < page_.size() && i_ <= to_) {
      const size_t at = i_;
      const auto c = static_cast<unsigned char>(page_[i_]);
      i_ += (c >= 0x81 && c <= 0xFE && i_ + 1 < page_.size()) ? 2 : 1;
      if (at >= from_) {
        starts_.push_back(at);
        return;
      }
    }
    done_ = true;
    if (i_ == page_.size() && i_ >= from_ && i_ <= to_) starts_.push_back(i_);
  }
  std::string_view page_;
  size_t from_, to_, i_ = 0;
  bool done_ = false;
  std::vector<size_t> starts_;
};

// FirstTrue over lazy starts, probing 0, 1, 3, 7, ... before halving; the
// same answer for an ok that is false then true. Past the last start when
// none is ok (then !starts.Has(answer)).
template <class F>
size_t FirstTrueFrom(LazyCharStarts& starts, F ok) {
  size_t lo = 0, probe = 0;
  while (starts.Has(probe)) {
    if (ok(probe)) return lo + FirstTrue(probe - lo, [&](size_t k) { return ok(lo + k); });
    lo = probe + 1;
    probe = probe * 2 + 1;
  }
  size_t n = lo;
  while (starts.Has(n)) ++n;
  return lo + FirstTrue(n - lo, [&](size_t k) { return ok(lo + k); });
}

}  // namespace

MarkerPair ProposeBodyMarkers(std::string_view page, size_t begin, size_t end) {
  MarkerPair m;
  if (begin == 0 || end <= begin || end >= page.size()) return m;
  // Start: page[s, begin) for the largest character start s whose text
  // occurs first at s; longer texts keep that property, shorter lose it.
  std::vector<size_t> starts = CharStarts(page, 0, begin - 1);
  std::reverse(starts.begin(), starts.end());  // shortest marker first
  const size_t si = FirstTrue(starts.size(), [&](size_t k) {
    const size_t s = starts[k];
    return page.find(page.substr(s, begin - s)) == s;
  });
  if (si == starts.size()) return m;
  // End: page[end, t) for the smallest t whose text occurs first at end
  // within what follows the start marker.
  const std::string_view rest = page.substr(begin);
  LazyCharStarts ends(page, end + 1, page.size());
  const size_t ei = FirstTrueFrom(ends, [&](size_t k) {
    return rest.find(page.substr(end, ends[k] - end)) == end - begin;
  });
  if (!ends.Has(ei)) return m;
  m.start = std::string(page.substr(starts[si], begin - starts[si]));
  m.end = std::string(page.substr(end, ends[ei] - end));
  return m;
}

MarkerPair ProposeListMarkers(std::string_view page, size_t begin, size_t end) {
  MarkerPair m;
  if (end <= begin || end >= page.size()) return m;
  LazyCharStarts afterBegin(page, begin + 1, end);
  const size_t si = FirstTrueFrom(afterBegin, [&](size_t k) {
    return page.find(page.substr(begin, afterBegin[k] - begin)) == begin;
  });
  LazyCharStarts afterEnd(page, end + 1, page.size());
  const size_t ei = FirstTrueFrom(afterEnd, [&](size_t k) {
    return page.find(page.substr(end, afterEnd[k] - end)) == end;
  });
  if (!afterBegin.Has(si) || !afterEnd.Has(ei)) return m;
  m.start = std::string(page.substr(begin, afterBegin[si] - begin));
  m.end = std::string(page.substr(end, afterEnd[ei] - end));
  return m;
}

namespace {

size_t Count(std::string_view page, std::string_view what) {
  size_t n = 0;
  for (size_t at = page.find(what); at != std::string_view::npos; at = page.find(what, at + 1)) ++n;
  return n;
}

// The end of the tag that starts at page[at] ('<'), or npos.
size_t TagEnd(std::string_view page, size_t at) {
  const size_t gt = page.find('>', at);
  return gt == std::string_view::npos ? gt : gt + 1;
}

// Where the start marker page[from, begin) begins: the block's own start
// tag when the page has it once; else with the tags right before it (up to
// three, no text between); else the tag alone when its first place is the
// block's (the first post of a thread). npos when none of these.
size_t StartTagMarker(std::string_view page, size_t tagBegin, size_t begin) {
  size_t from = tagBegin;
  for (int more = 0; more <= 3; ++more) {
    if (Count(page, page.substr(from, begin - from)) == 1) return from;
    if (from == 0) break;
    const size_t gt = page.rfind('>', from - 1);
    if (gt == std::string_view::npos || page.substr(gt + 1, from - gt - 1).find_first_not_of(" \t\r\n") != std::string_view::npos)
      break;
    const size_t lt = page.rfind('<', gt);
    if (lt == std::string_view::npos) break;
    from = lt;
  }
  if (page.find(page.substr(tagBegin, begin - tagBegin)) == tagBegin) return tagBegin;
  return std::string_view::npos;
}

}  // namespace

MarkerPair ProposeTagMarkers(std::string_view page, size_t tagBegin, size_t begin, size_t end) {
  MarkerPair m;
  if (tagBegin >= begin || begin > end || end >= page.size() || page[tagBegin] != '<' || page[end] != '<')
    return m;
  const size_t from = StartTagMarker(page, tagBegin, begin);
  if (from == std::string_view::npos) return m;
  // The closing tag with the tags after it, until the text is first found
  // there after the start marker (and, where a few more tags make it so,
  // nowhere else in the page).
  const std::string_view rest = page.substr(begin);
  size_t to = TagEnd(page, end);
  size_t firstOk = std::string_view::npos;
  for (int tags = 0; to != std::string_view::npos && tags < 12; ++tags) {
    const std::string_view cand = page.substr(end, to - end);
    if (rest.find(cand) == end - begin) {
      if (firstOk == std::string_view::npos) firstOk = to;
      if (Count(page, cand) == 1) {
        firstOk = to;
        break;
      }
    }
    // Text and links change from article to article; tags next to each
    // other with no address in them stay.
    const size_t lt = page.find('<', to);
    if (lt == std::string_view::npos) break;
    if (page.substr(to, lt - to).find_first_not_of(" \t\r\n") != std::string_view::npos) break;
    const size_t next = TagEnd(page, lt);
    if (next == std::string_view::npos) break;
    const std::string_view tag = page.substr(lt, next - lt);
    if (tag.find("href") != std::string_view::npos || tag.find("src") != std::string_view::npos) break;
    to = next;
  }
  if (firstOk == std::string_view::npos) return m;
  m.start = std::string(page.substr(from, begin - from));
  m.end = std::string(page.substr(end, firstOk - end));
  return m;
}

MarkerPair ProposeListTagMarkers(std::string_view page, size_t tagBegin, size_t innerBegin, size_t innerEnd) {
  MarkerPair m;
  if (tagBegin >= innerBegin || innerEnd >= page.size() || page[tagBegin] != '<' || page[innerEnd] != '<') return m;
  const size_t from = StartTagMarker(page, tagBegin, innerBegin);
  if (from == std::string_view::npos) return m;
  // The region ends at the end marker's first place in the whole page.
  size_t to = TagEnd(page, innerEnd);
  for (int tags = 0; to != std::string_view::npos && tags < 12; ++tags) {
    if (page.find(page.substr(innerEnd, to - innerEnd)) == innerEnd) {
      m.start = std::string(page.substr(from, innerBegin - from));
      m.end = std::string(page.substr(innerEnd, to - innerEnd));
      return m;
    }
    const size_t lt = page.find('<', to);
    if (lt == std::string_view::npos) break;
    if (page.substr(to, lt - to).find_first_not_of(" \t\r\n") != std::string_view::npos) break;
    to = TagEnd(page, lt);
  }
  return m;
}

}  // namespace moling
