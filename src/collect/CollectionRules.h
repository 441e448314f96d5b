#pragma once
// The per-document collection settings. A run reads the fields while the
// settings dialog writes them on the UI thread, so every field is read and
// written whole under a lock.
#include <mutex>
#include <string>

namespace moling {

// "MaxPageMB": its default and its largest value.
inline constexpr int kDefaultMaxPageMB = 32;
inline constexpr int kMaxPageMBLimit = 1024;

class CollectionRules {
 public:
  enum Text {
    SourceUrl, TitleStart, TitleEnd, BodyStart, BodyEnd, CollectCount, PageStart,
    ArticleInterval,  // "采集间隔": seconds to wait between article requests
    Connections,      // "并发连接数": article requests in flight at once, 1 to 16
    UploadConnections,  // "上传连接数": posts in flight at once, 1 to 16 (1: one at a time, in list order)
    // Publishing to WordPress (with PublishToWordPress): the site's address,
    // the login name and "publish", "draft" or "pending".
    WordPressUrl, WordPressUser, PostStatus,
    MaxPageMB,  // the largest page taken, in MB once decoded (1 to 1024)
    kTextCount
  };
  enum Flag {
    SinglePageMode, ListTraversalMode, CrawlPages, PageCountUp, PageCountUpDown, SourceIsUtf8,
    SaveAfterCollect, UploadAfterCollect, SpinAfterCollect, InsertKeywords,
    // "自动识别列表" / "自动识别正文": detection in place of a pair of empty
    // markers; markers given by the user always win.
    AutoList, AutoBody,
    SkipSeen,      // "跳过已采集的文章": articles in the history are not fetched again
    AutoEncoding,  // "自动识别编码": each page says its charset (SourceIsUtf8 then unused)
    PublishToWordPress,  // articles go to a WordPress site instead of the form post
    kFlagCount
  };

  // The values right after a document window's creation.
  CollectionRules() {
    texts_[CollectCount] = "5";
    texts_[PageStart] = "2";
    texts_[ArticleInterval] = "0";
    texts_[Connections] = "4";
    texts_[UploadConnections] = "1";
    texts_[PostStatus] = "publish";
    texts_[MaxPageMB] = std::to_string(kDefaultMaxPageMB);
    flags_[ListTraversalMode] = true;
    flags_[PageCountUp] = true;
    // A new window has no markers: detection stands in for them.
    flags_[AutoList] = true;
    flags_[AutoBody] = true;
  }

  std::string get(Text t) const {
    std::lock_guard lock(m_);
    return texts_[t];
  }
  void set(Text t, std::string v) {
    std::lock_guard lock(m_);
    texts_[t] = std::move(v);
  }
  bool get(Flag f) const {
    std::lock_guard lock(m_);
    return flags_[f];
  }
  void set(Flag f, bool v) {
    std::lock_guard lock(m_);
    flags_[f] = v;
  }

 private:
  mutable std::mutex m_;
  std::string texts_[kTextCount];
  bool flags_[kFlagCount] = {};
};

}  // namespace moling
