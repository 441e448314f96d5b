#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "AnswerDroppingProxy.h"
#include "LocalServer.h"
#include "Loopback.h"
#include "SelfSigned.h"
#include "TestSupport.h"
#include "net/FailureCause.h"
#include "net/HttpClient.h"

using namespace moling;
using testsupport::LocalServer;
using Clock = std::chrono::steady_clock;

namespace {

double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// A server whose every answer is given by the request path: /status/<code>,
// /location (200 with a Location header), /cookie (sets one), /binary.
void AddRoutes(LocalServer& server) {
  auto& svr = server.svr();
  auto handler = [&server](const httplib::Request& req, httplib::Response& res) {
    server.Record(req);
    if (req.path.rfind("/status/", 0) == 0) {
      res.status = std::stoi(req.path.substr(8));
      if (res.status == 302) res.set_header("Location", "/status/200");
      res.set_content("answer", "text/html");
    } else if (req.path == "/location") {
      res.set_header("Location", "/elsewhere");
      res.set_content("created", "text/html");
    } else if (req.path == "/cookie") {
      res.set_header("Set-Cookie", "sid=abc123; Path=/");
      res.set_content("ok", "text/html");
    } else if (req.path == "/binary") {
      std::string bytes;
      for (int round = 0; round < 300; ++round)
        for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
      res.set_content(bytes, "application/octet-stream");
    } else {
      res.set_content("ok", "text/html");
    }
  };
  svr.Get(".*", handler);
  svr.Post(".*", handler);
}

// Listens on 127.0.0.1 and, for one connection, sends `prefix` and then
// nothing until the client goes away (or 20 s pass).
class StallingServer {
 public:
  explicit StallingServer(std::string prefix) : prefix_(std::move(prefix)) {
    fd_ = testsupport::ListenOnLoopback(port_, 4);
    thread_ = std::thread([this] { Serve(); });
  }
  ~StallingServer() {
    done_ = true;
    thread_.join();
    close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  void Serve() {
    pollfd p{fd_, POLLIN, 0};
    const auto start = Clock::now();
    while (!done_ && SecondsSince(start) < 20 && poll(&p, 1, 50) == 0) {}
    if (done_ || !(p.revents & POLLIN)) return;
    const int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    (void)!recv(c, buf, sizeof buf, 0);  // the request
    (void)!send(c, prefix_.data(), prefix_.size(), MSG_NOSIGNAL);
    pollfd q{c, POLLIN, 0};
    while (!done_ && SecondsSince(start) < 20) {
      if (poll(&q, 1, 50) > 0 && recv(c, buf, sizeof buf, 0) <= 0) break;  // client closed
    }
    close(c);
  }

  std::string prefix_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};


// Deflate data by hand (fixed Huffman codes), so the tests need no zlib.
class Deflater {
 public:
  void Literal(unsigned char c) {
    if (c < 144) Code(0x30 + c, 8);
    else Code(0x190 + (c - 144), 9);
  }
  // 258 bytes again from distance 1: the longest copy deflate has.
  void Repeat258() {
    Code(0xC5, 8);  // length code 285
    Code(0, 5);     // distance code 0
  }
  std::string Finish() {
    Code(0, 7);  // end of block
    if (used_) out_ += static_cast<char>(acc_);
    return out_;
  }
  Deflater() {
    Bits(1, 1);  // the last block
    Bits(1, 2);  // fixed codes
  }

 private:
  void Bits(unsigned v, int n) {
    for (int i = 0; i < n; ++i) Bit((v >> i) & 1);
  }
  void Code(unsigned v, int n) {  // Huffman codes go most significant bit first
    for (int i = n - 1; i >= 0; --i) Bit((v >> i) & 1);
  }
  void Bit(unsigned b) {
    acc_ |= b << used_;
    if (++used_ == 8) {
      out_ += static_cast<char>(acc_);
      acc_ = 0;
      used_ = 0;
    }
  }
  std::string out_;
  unsigned acc_ = 0;
  int used_ = 0;
};

uint32_t Crc32(const std::string& s) {
  uint32_t c = 0xFFFFFFFF;
  for (const unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

std::string Le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

const std::string kGzipHeader("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", 10);

std::string Gzip(const std::string& text) {
  Deflater d;
  for (const char c : text) d.Literal(static_cast<unsigned char>(c));
  return kGzipHeader + d.Finish() + Le32(Crc32(text)) + Le32(static_cast<uint32_t>(text.size()));
}

// zlib format ("deflate" as servers send it): header, data, Adler-32.
std::string Zlib(const std::string& text) {
  Deflater d;
  for (const char c : text) d.Literal(static_cast<unsigned char>(c));
  uint32_t a = 1, b = 0;
  for (const unsigned char c : text) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  const uint32_t adler = (b << 16) | a;
  std::string s = "\x78\x01" + d.Finish();
  for (int i = 3; i >= 0; --i) s += static_cast<char>((adler >> (8 * i)) & 0xFF);
  return s;
}

// About compressedBytes of gzip that unpack to 158 times as many zeros.
std::string GzipBomb(size_t compressedBytes) {
  Deflater d;
  d.Literal(0);
  for (size_t i = 0; i < compressedBytes * 8 / 13; ++i) d.Repeat258();
  return kGzipHeader + d.Finish();  // never read to its end
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddRoutes(server);
    server.Start();
  }
  LocalServer server;
  HttpClient client;
};

}  // namespace

TEST_F(HttpClientTest, PostSendsTheFormAsHttp10) {
  const std::string body = "bt=a&lr=%0D%0A\x7F\x80&fl=1";
  ASSERT_TRUE(client.PostForm(server.Url("/post"), body)) << client.error();
  EXPECT_EQ(client.status(), 200);
  const auto got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  const auto& r = got[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.version, "HTTP/1.0");
  EXPECT_EQ(r.body, body);
  EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(r.Header("Accept"), "text/html, */*");
  EXPECT_EQ(r.Header("User-Agent"), kUserAgent);
  EXPECT_EQ(r.HeaderCount("Expect"), 0u);
  EXPECT_EQ(r.HeaderCount("Cookie"), 0u);
}

// The receiver makes the post and the connection is reset before its
// answer: the post fails, may have arrived, and went out once. libcurl would
// send it again by itself had it gone on a connection kept from before.
TEST_F(HttpClientTest, APostWhoseAnswerIsLostIsSentOnce) {
  struct Case {
    const char* name;
    bool http11, driver;
    std::vector<std::string> headers;  // empty: PostForm, else Exchange
  };
  const Case cases[] = {
      {"form, HTTP/1.0", false, false, {}},
      {"form, HTTP/1.1 through a driver", true, true, {}},
      {"request with a body", false, false, {"Content-Type: application/json"}},
      {"request with a body through a driver", false, true, {"Content-Type: application/json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = server.Requests().size();
    testsupport::AnswerDroppingProxy proxy(server.port(),
                                          [](const std::string& q) { return q.rfind("POST ", 0) == 0; });
    HttpClient http;
    HttpDriver driver(4);
    if (c.driver) http.SetDriver(&driver);
    http.SetHttp11Posts(c.http11);
    std::string answer;
    // A kept-alive connection to the receiver, as a run has from its fetches.
    ASSERT_TRUE(http.Get(proxy.Url("/page"), answer)) << http.error();
    const std::string json = "{\"title\":\"a\"}";
    const bool ok = c.headers.empty() ? http.PostForm(proxy.Url("/post"), "bt=a&lr=b&fl=1")
                                      : http.Exchange("POST", proxy.Url("/post"), c.headers, &json, answer);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(MayHaveArrived(http, proxy.Url("/post")));
    EXPECT_EQ(proxy.Dropped(), 1);
    int posts = 0;
    const auto got = server.Requests();
    for (size_t i = before; i < got.size(); ++i) posts += got[i].method == "POST";
    EXPECT_EQ(posts, 1);
    http.SetDriver(nullptr);
  }
}

TEST_F(HttpClientTest, EmptyPostBodyIsSentEmpty) {
  ASSERT_TRUE(client.PostForm(server.Url("/post"), "")) << client.error();
  const auto got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, "");
  EXPECT_EQ(got[0].Header("Content-Length"), "0");
}

TEST_F(HttpClientTest, SuccessOnlyFor2xxWithoutLocation) {
  const std::pair<const char*, bool> cases[] = {
      {"/status/200", true},  {"/status/204", true},  {"/status/302", false},
      {"/status/304", false}, {"/status/404", false}, {"/status/500", false},
      {"/location", false},
  };
  for (const auto& [path, ok] : cases) {
    EXPECT_EQ(client.PostForm(server.Url(path), "bt=&lr=&fl="), ok) << path;
    std::string body;
    EXPECT_EQ(client.Get(server.Url(path), body), ok) << path;
    if (!ok) {
      EXPECT_FALSE(client.error().empty());
      EXPECT_EQ(body, "");
    }
  }
  // The redirect was never followed.
  for (const auto& r : server.Requests()) EXPECT_NE(r.path, "/elsewhere");
  EXPECT_EQ(server.Requests().size(), 2 * std::size(cases));
}

// This server sends a body even with 204 and 304: the bytes left on the
// connection must not spoil the next request.
TEST_F(HttpClientTest, ABrokenAnswerDoesNotSpoilTheNextRequest) {
  std::string body;
  for (const char* path : {"/status/204", "/status/304", "/status/500"}) {
    client.Get(server.Url(path), body);
    EXPECT_TRUE(client.Get(server.Url("/next"), body)) << path << ": " << client.error();
    EXPECT_EQ(body, "ok");
  }
}

TEST_F(HttpClientTest, GetReturnsTheBodyByteForByte) {
  std::string body;
  ASSERT_TRUE(client.Get(server.Url("/binary"), body)) << client.error();
  ASSERT_EQ(body.size(), 300u * 256);
  for (size_t i = 0; i < body.size(); ++i) ASSERT_EQ(static_cast<unsigned char>(body[i]), i % 256) << i;
  const auto got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].Header("Accept"), "text/html, */*");
  EXPECT_EQ(got[0].Header("User-Agent"), kUserAgent);
}

// The page's charset may be named in the header; each answer has its own.
TEST(HttpClient, ContentTypeOfTheLastAnswer) {
  LocalServer server;
  server.svr().Get("/utf8", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<p>\xE4\xB8\xAD</p>", "text/html;  charset=UTF-8");
  });
  server.svr().Get("/none", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  server.svr().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("gone", "text/plain");
  });
  server.Start();
  HttpClient client;
  std::string body;
  ASSERT_TRUE(client.Get(server.Url("/utf8"), body)) << client.error();
  EXPECT_EQ(client.contentType(), "text/html;  charset=UTF-8");
  ASSERT_TRUE(client.Get(server.Url("/none"), body)) << client.error();
  EXPECT_EQ(client.contentType(), "");
  EXPECT_FALSE(client.Get(server.Url("/gone"), body));
  EXPECT_EQ(client.contentType(), "text/plain");
  EXPECT_FALSE(client.Get("no address", body));
  EXPECT_EQ(client.contentType(), "");
}

TEST_F(HttpClientTest, BlanksAndControlBytesInTheAddressGoOutEncoded) {
  std::string body;
  ASSERT_TRUE(client.Get(server.Url("/a b/\xD6\xD0.html?q=1 2\t3"), body)) << client.error();
  const auto got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target.substr(0, got[0].target.find('?')).find(' '), std::string::npos);
  EXPECT_EQ(got[0].path, "/a b/\xD6\xD0.html");
  EXPECT_EQ(got[0].target.substr(got[0].target.find('?')), "?q=1%202%093");
}

TEST_F(HttpClientTest, CookiesAreKeptPerClient) {
  std::string body;
  ASSERT_TRUE(client.Get(server.Url("/cookie"), body));
  ASSERT_TRUE(client.PostForm(server.Url("/post"), "bt=x"));
  ASSERT_TRUE(client.Get(server.Url("/page"), body));
  HttpClient other;
  ASSERT_TRUE(other.PostForm(server.Url("/post"), "bt=y"));
  const auto got = server.Requests();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].HeaderCount("Cookie"), 0u);
  EXPECT_EQ(got[1].Header("Cookie"), "sid=abc123");
  EXPECT_EQ(got[2].Header("Cookie"), "sid=abc123");
  EXPECT_EQ(got[3].HeaderCount("Cookie"), 0u);
}

TEST_F(HttpClientTest, AddressesWithoutSchemeAndHostFailWithoutARequest) {
  std::string body;
  ASSERT_TRUE(client.Get(server.Url("/first/page"), body));
  const std::string port = std::to_string(server.port());
  const std::string bad[] = {"", "/post", "post", "127.0.0.1:" + port + "/post", "http://", "http:///post",
                             "https://", "ftp://127.0.0.1:" + port + "/", " http://127.0.0.1:" + port + "/"};
  for (const auto& address : bad) {
    EXPECT_FALSE(client.PostForm(address, "bt=x")) << address;
    EXPECT_FALSE(client.error().empty()) << address;
  }
  EXPECT_EQ(server.Requests().size(), 1u);  // never completed from the earlier request
  EXPECT_TRUE(HasSchemeAndHost("HTTP://127.0.0.1"));
}

TEST(HttpClient, DeadPortFailsQuickly) {
  int port;
  {
    LocalServer gone;
    gone.Start();
    port = gone.port();
  }
  HttpClient client;
  const auto start = Clock::now();
  EXPECT_FALSE(client.PostForm("http://127.0.0.1:" + std::to_string(port) + "/", "bt=x"));
  EXPECT_LT(SecondsSince(start), 10.0);
  EXPECT_FALSE(client.error().empty());
}

TEST(HttpClient, ServerThatStopsSendingFailsOnTheIdleTimeout) {
  const char* prefixes[] = {"", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"};
  for (const char* prefix : prefixes) {
    StallingServer stalled(prefix);
    HttpClient client;
    client.SetTimeouts(5, 1);
    const auto start = Clock::now();
    std::string body;
    EXPECT_FALSE(client.Get(stalled.Url(), body)) << prefix;
    EXPECT_LT(SecondsSince(start), 15.0) << prefix;
    EXPECT_EQ(body, "");
  }
}

TEST(HttpClient, CancelFlagAbortsARequestUnderWay) {
  StallingServer stalled("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
  HttpClient client;
  std::atomic<bool> cancel{false};
  client.SetCancelFlag(&cancel);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  const auto start = Clock::now();
  EXPECT_FALSE(client.PostForm(stalled.Url(), "bt=x"));  // idle time-out 60 s by default
  canceller.join();
  EXPECT_LT(SecondsSince(start), 15.0);
  // Later requests fail at once while the flag stays set.
  std::string body;
  EXPECT_FALSE(client.Get(stalled.Url(), body));
  EXPECT_EQ(client.error(), "cancelled");
}

TEST(HttpClient, HttpsVerifiesTheCertificate) {
  testsupport::SelfSigned cert;
  auto ssl = std::make_unique<httplib::SSLServer>(cert.cert, cert.key);
  ASSERT_TRUE(ssl->is_valid());
  LocalServer server(std::move(ssl), true);
  AddRoutes(server);
  server.Start();

  HttpClient untrusting;
  EXPECT_FALSE(untrusting.PostForm(server.Url("/post"), "bt=x"));
  EXPECT_FALSE(untrusting.error().empty());
  EXPECT_EQ(server.Requests().size(), 0u);

  testsupport::TempDir dir;
  const std::string pem = dir.file("ca.pem");
  ASSERT_TRUE(cert.WritePem(pem));
  HttpClient trusting;
  trusting.SetCaFile(pem);
  ASSERT_TRUE(trusting.PostForm(server.Url("/post"), "bt=%D6%D0")) << trusting.error();
  std::string body;
  ASSERT_TRUE(trusting.Get(server.Url("/binary"), body)) << trusting.error();
  EXPECT_EQ(body.size(), 300u * 256);
  const auto got = server.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].body, "bt=%D6%D0");
  EXPECT_EQ(got[0].version, "HTTP/1.0");
}

// Servers and CDNs send compressed pages; the client asks for gzip and
// deflate and hands on the page itself.
TEST(HttpClient, CompressedPagesAreDecodedAndABombStopsAtTheCap) {
  const std::string page = "<html><body>" + testsupport::G("正文 text") + std::string(3000, 'x') + "</body></html>";
  const std::string bomb = GzipBomb(1 << 20);
  LocalServer server;
  server.svr().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    server.Record(req);
    const std::map<std::string, std::pair<const char*, std::string>> answers = {
        {"/gzip", {"gzip", Gzip(page)}},
        {"/deflate", {"deflate", Zlib(page)}},
        {"/junk", {"gzip", "not gzip"}},
        {"/bomb", {"gzip", bomb}},
    };
    const auto& [coding, bytes] = answers.at(req.path);
    res.set_header("Content-Encoding", coding);
    // A type the test server never compresses by itself.
    res.set_content(bytes, "application/x-page");
  });
  server.svr().Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    server.Record(req);
    res.set_content("ok", "text/plain");
  });
  server.Start();

  HttpClient client;
  std::string body;
  for (const char* path : {"/gzip", "/deflate"}) {
    ASSERT_TRUE(client.Get(server.Url(path), body)) << path << client.error();
    EXPECT_EQ(body, page) << path;
  }
  const auto asked = server.Requests().front().Header("Accept-Encoding");
  EXPECT_NE(asked.find("gzip"), std::string::npos) << asked;
  EXPECT_NE(asked.find("deflate"), std::string::npos) << asked;

  // A body that cannot be decoded is a failed request, with its cause.
  EXPECT_FALSE(client.Get(server.Url("/junk"), body));
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(client.transferCode(), 61);  // CURLE_BAD_CONTENT_ENCODING

  // 1 MB that would unpack to 160 MB: the cap counts the unpacked bytes and
  // the transfer stops there, never holding more than the cap.
  client.SetMaxBody(4u << 20);
  EXPECT_FALSE(client.Get(server.Url("/bomb"), body));
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(client.transferCode(), 23);  // CURLE_WRITE_ERROR

  // The upload's answer is dropped: nothing asked for.
  ASSERT_TRUE(client.PostForm(server.Url("/post"), "bt=&lr=&fl="));
  EXPECT_EQ(server.Requests().back().Header("Accept-Encoding"), "");
}

// A compressed body whose HTTP framing is right but whose stream stops
// before its end is a body cut short, not a whole page; a whole one is
// taken, and a body never holds much more memory than the mark.
TEST(HttpClient, ACompressedBodyCutShortFailsAndBodiesStayWithinTheMark) {
  const std::string page = "<html><body>" + testsupport::G("正文") + std::string(20000, 'y') + "</body></html>";
  const std::string gzip = testsupport::Compressed(page, true), zlib = testsupport::Compressed(page, false);
  const std::string plain(1u << 20, 'p');
  const std::string bomb = testsupport::GzipOfZeros(2u << 20);
  struct Case {
    std::string path, coding, bytes;
    bool ok;
    int code;  // libcurl's result on failure
  } cases[] = {
      {"/gzip", "gzip", gzip, true, 0},
      {"/gzip-header-only", "gzip", gzip.substr(0, 10), false, 18},  // CURLE_PARTIAL_FILE
      {"/gzip-half", "gzip", gzip.substr(0, gzip.size() / 2), false, 18},
      {"/gzip-no-trailer", "gzip", gzip.substr(0, gzip.size() - 8), false, 18},
      {"/gzip-one-byte-short", "gzip", gzip.substr(0, gzip.size() - 1), false, 18},
      {"/deflate", "deflate", zlib, true, 0},
      {"/deflate-no-checksum", "deflate", zlib.substr(0, zlib.size() - 4), false, 18},
      {"/plain-at-the-mark", "", plain, true, 0},
      {"/bomb", "gzip", bomb, false, 23},  // CURLE_WRITE_ERROR: over the mark
  };
  LocalServer server;
  server.svr().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    for (const Case& c : cases)
      if (c.path == req.path) {
        if (!c.coding.empty()) res.set_header("Content-Encoding", c.coding);
        res.set_content(c.bytes, "application/x-page");  // never compressed by the server itself
      }
  });
  server.Start();
  HttpClient client;
  client.SetMaxBody(1u << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string body;
    EXPECT_EQ(client.Get(server.Url(c.path), body), c.ok) << client.error();
    if (c.ok) {
      EXPECT_EQ(body, c.coding.empty() ? plain : page);
      EXPECT_LE(body.capacity(), 1u << 20);
    } else {
      EXPECT_EQ(client.transferCode(), c.code);
      EXPECT_TRUE(body.empty());
      EXPECT_EQ(client.tooLarge(), c.code == 23);
    }
  }
}
