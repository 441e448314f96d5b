/*
 * Turns the state of an HttpClient after a failed request into a user-facing cause, and into two
 * yes/no answers for retry logic. CauseOf first checks for a non-web scheme, then the size mark,
 * then a redirect back to the same address. Otherwise it falls back to CauseText, which maps
 * libcurl codes and then HTTP statuses to text. FailureCause labels that text, converts it to GBK,
 * and appends the address. FailsForGood and MayHaveArrived read the same client fields, so all of
 * these describe the client's last request only.
 */
#include "net/FailureCause.h"

#include <curl/curl.h>

#include <cctype>

#include "net/HttpClient.h"
#include "text/Gbk.h"

namespace moling {

namespace {

// Exact codes win over ranges: 308 gets the redirect text, 501 gets the generic server-error text,
// and 418 (or any status below 300) gets the generic refusal text.
const char* StatusMeaning(long status) {
  switch (status) {
    case 400: return "请求有误";
    case 401: return "需要登录";
    case 403: return "拒绝访问";
    case 404: return "找不到页面";
    case 410: return "页面已删除";
    case 414: return "地址太长";
    case 429: return "请求过于频繁";
    case 500: return "服务器内部错误";
    case 502: return "网关错误";
    case 503: return "服务暂不可用";
    case 504: return "网关超时";
    default: break;
  }
  if (status >= 300 && status < 400) return "页面要求跳转, 未跟随";
  if (status >= 500) return "服务器出错";
  return "请求未被接受";
}

}  // namespace

// Precedence: an incomplete address beats any transfer code, and a status is looked at only when
// the transfer code is CURLE_OK. For example, (0, 404, false, false) gives "服务器回答 HTTP 404
// (找不到页面)".
std::string CauseText(int transferCode, long status, bool addressIncomplete, bool redirect) {
  if (addressIncomplete) return "地址为空或不完整 (须以 http:// 或 https:// 开头并带主机名)";
  switch (transferCode) {
    case CURLE_OK: break;
    case CURLE_COULDNT_CONNECT: return "连接被拒绝 (服务器未开或端口不对)";
    case CURLE_COULDNT_RESOLVE_HOST: return "找不到主机 (域名无法解析)";
    case CURLE_COULDNT_RESOLVE_PROXY: return "找不到代理主机";
    case CURLE_OPERATION_TIMEDOUT: return "超时 (服务器无回应或太慢)";
    case CURLE_PEER_FAILED_VERIFICATION: return "证书不可信 (https 证书无法验证)";
    case CURLE_SSL_CONNECT_ERROR: return "https 连接失败";
    case CURLE_SSL_CACERT_BADFILE: return "找不到证书文件";
    case CURLE_GOT_NOTHING: return "服务器未作任何回答就断开";
    case CURLE_RECV_ERROR: case CURLE_SEND_ERROR: return "连接中断";
    case CURLE_PARTIAL_FILE: return "页面没有传完 (连接在页面结束前断开)";
    case CURLE_WRITE_ERROR: return "页面太大 (压缩的页面按解压后的大小计)";
    case CURLE_BAD_CONTENT_ENCODING: return "页面的压缩数据无法解码";
    case CURLE_ABORTED_BY_CALLBACK: return "已取消";
    case CURLE_UNSUPPORTED_PROTOCOL: case CURLE_URL_MALFORMAT: return "地址格式不对";
    // Unlisted codes keep libcurl's own English message inside the parentheses.
    default: return std::string("网络错误 (") + curl_easy_strerror(static_cast<CURLcode>(transferCode)) + ")";
  }
  // Status 0 means no answer was read. A 2xx status with the redirect flag gives the redirect
  // text; otherwise the generic text.
  if (status != 0 && (status < 200 || status > 299))
    return "服务器回答 HTTP " + std::to_string(status) + " (" + StatusMeaning(status) + ")";
  if (redirect) return "服务器回答 HTTP " + std::to_string(status) + " 并要求跳转, 未跟随";
  return "请求失败";
}

namespace {

// The scheme of an address that has one other than http and https
// ("javascript", "mailto", "file"); empty otherwise.
std::string OtherScheme(const std::string& url) {
  // A leading colon has no scheme before it, and a blank before the colon (as in "a b:c") also
  // rules out a scheme.
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  for (size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Compared in lower case, so "HTTPS:" counts as web and "Mailto:" yields "mailto".
  return scheme == "http" || scheme == "https" ? std::string() : scheme;
}

bool Redirected(const HttpClient& http) {
  // The error string is the one End sets when a 2xx answer carried a Location header.
  return (http.status() >= 300 && http.status() < 400) || http.error() == "redirect not followed";
}

std::string CauseOf(const HttpClient& http, const std::string& url) {
  if (const std::string scheme = OtherScheme(url); !scheme.empty())
    return "链接不是网页地址 (" + scheme + ":)";
  if (http.tooLarge())
    return "页面太大 (解压后超过 " + std::to_string(http.maxBody() >> 20) + " MB; 规则 MaxPageMB 可调大)";
  if (Redirected(http) && !http.redirectUrl().empty() && http.redirectUrl() == url)
    return "服务器回答 HTTP " + std::to_string(http.status()) + " 并跳转回同一地址 (重定向循环)";
  return CauseText(http.transferCode(), http.status(), !HasSchemeAndHost(url),
                   http.error() == "redirect not followed");
}

}  // namespace

std::string FailureCause(const HttpClient& http, const std::string& url) {
  // Only the Chinese text is converted; url is appended byte for byte.
  return Utf8ToGbk("原因: " + CauseOf(http, url) + " 地址: ") + url;
}

bool FailsForGood(const HttpClient& http, const std::string& url) {
  if (!HasSchemeAndHost(url)) return true;
  // A cancelled request stays retryable even if it carried a 404.
  if (http.cancelled()) return false;
  const long st = http.status();
  // A redirect counts only when the transfer itself worked.
  return st == 404 || st == 410 || st == 414 || (http.transferCode() == CURLE_OK && Redirected(http)) ||
         http.tooLarge();
}

bool MayHaveArrived(const HttpClient& http, const std::string& url) {
  if (!HasSchemeAndHost(url)) return false;
  // Any status proves an answer, so only a 2xx means it may have arrived.
  if (http.status() != 0) return http.status() >= 200 && http.status() <= 299;
  switch (http.transferCode()) {
    case CURLE_OK:  // refused before any request (no client)
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return false;
    // Timeouts, send or receive errors and the like may follow a request that did go out.
    default:
      return true;
  }
}

}  // namespace moling
