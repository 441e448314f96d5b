#pragma once
// Why a request failed, in words a user can act on (GBK), for the second line
// of the retry box and the command line's standard error.
#include <string>

namespace moling {

class HttpClient;

// The cause of the client's last failed request and the address it went to,
// e.g. "原因: 服务器回答 HTTP 404 (找不到页面) 地址: http://...".
std::string FailureCause(const HttpClient& http, const std::string& url);

// The cause alone, from a libcurl result code and an HTTP status (UTF-8).
// redirect: the answer carried a Location header that was not followed.
std::string CauseText(int transferCode, long status, bool addressIncomplete, bool redirect);

// Whether trying the client's last failed request again cannot help: the
// address is no web address (javascript:, mailto:, file:, none at all), the
// site says the page is not there or gone (404, 410, 414), sends it
// elsewhere (redirects are never followed, so a loop as well), or the page
// is over the size mark and will not shrink.
bool FailsForGood(const HttpClient& http, const std::string& url);

// Whether the client's last failed request may still have reached the
// server: false only when it surely did not (no connection made, or the
// server answered with a failure status).
bool MayHaveArrived(const HttpClient& http, const std::string& url);

}  // namespace moling
