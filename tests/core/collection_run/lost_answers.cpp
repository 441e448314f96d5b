// A receiver that makes the post and then loses its answer: the connection
// is reset before the answer's first byte. Such a post may be on the site,
// so it is never sent again, neither by the HTTP library on a new
// connection nor by the run's retry rule; it stays unconfirmed.
#include <set>

#include "AnswerDroppingProxy.h"
#include "CollectionRunSupport.h"

using namespace collectionrun;

namespace {

bool Posts(const std::string& request, const std::set<std::string>& titles) {
  if (request.rfind("POST ", 0) != 0) return false;
  for (const std::string& t : titles)
    if (request.find("\r\n\r\nbt=" + t + "&") != std::string::npos) return true;
  return false;
}

std::string StateOf(History& h, const std::string& url) {
  switch (h.State(url)) {
    case HistoryState::kUploaded: return "uploaded";
    case HistoryState::kPosting: return "posting";
    case HistoryState::kCollected: return "collected";
    case HistoryState::kNew: return "new";
  }
  return "?";
}

}  // namespace

TEST(LostAnswers, APostWhoseAnswerIsLostIsSentOnceAndStaysUnconfirmed) {
  struct Case {
    const char* uploads;
    bool pagesThroughProxy;  // the posts may then find kept-alive connections of the fetches
  };
  const Case cases[] = {{"1", false}, {"1", true}, {"4", false}, {"4", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("uploads ") + c.uploads + (c.pagesThroughProxy ? ", kept-alive" : ", fresh"));
    Site site;
    std::vector<std::pair<std::string, std::string>> links;
    for (int i = 0; i < 8; ++i) {
      links.emplace_back("/a" + std::to_string(i) + ".html", "t" + std::to_string(i));
      site.Page(links.back().first, ArticlePage("body " + std::to_string(i)));
    }
    site.Page("/list.html", ListPage(links));
    testsupport::AnswerDroppingProxy proxy(site.Port(), [](const std::string& q) { return Posts(q, {"t3", "t6"}); });
    testsupport::TempDir dir;
    const std::string db = dir.file("db1.mdb");
    testsupport::MakeDb(db, {});

    auto doc = NewDoc(c.pagesThroughProxy ? proxy.Url("/list.html") : site.Url("/list.html"), "8");
    doc->job.folder = dir.path();
    R& r = doc->Rules();
    r.set(R::SaveAfterCollect, true);
    r.set(R::UploadAfterCollect, true);
    r.set(R::SkipSeen, true);
    r.set(R::UploadConnections, c.uploads);
    doc->SetAddress(proxy.Url("/up"));
    auto progress = std::make_shared<RunProgress>();
    RunNow(doc, db, &kNeverStop, "", progress);

    // Every article reached the receiver exactly once.
    std::multiset<std::string> titles;
    for (const std::string& body : site.Posts()) titles.insert(body.substr(3, body.find('&') - 3));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(titles.count("t" + std::to_string(i)), 1u) << "t" << i;
    EXPECT_EQ(proxy.Dropped(), 2);

    const std::vector<std::string> ev = doc->Events();
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "L 异常3"), 2);
    EXPECT_EQ(std::count(ev.begin(), ev.end(), kNetworkBox), 0);
    EXPECT_EQ(ev.back(), kEndEvent);
    const std::string summary = GbkToUtf8(doc->Summary());
    EXPECT_NE(summary.find("采集8篇 上传6篇"), std::string::npos) << summary;
    EXPECT_NE(summary.find("未确认2篇"), std::string::npos) << summary;

    {
      History h(db);
      for (int i = 0; i < 8; ++i) {
        const std::string url = (c.pagesThroughProxy ? proxy.Url("/a") : site.Url("/a")) + std::to_string(i) + ".html";
        EXPECT_EQ(StateOf(h, url), i == 3 || i == 6 ? "posting" : "uploaded") << url;
      }
    }
    // A second run fetches and posts none of them again.
    site.Forget();
    RunNow(doc, db);
    EXPECT_EQ(site.PostCount(), 0u);
    EXPECT_NE(GbkToUtf8(doc->Summary()).find("未确认2篇"), std::string::npos) << GbkToUtf8(doc->Summary());
  }
}
