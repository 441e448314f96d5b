#pragma once
// The one upload request of the system: a form POST of title, text and
// category value to a site's interface address.
#include <string>
#include <string_view>

namespace moling {

class HttpClient;

// Category value of a category item "name--value": the bytes after the first
// "--" (from the second byte on when there is none), trimmed.
std::string CategoryValue(std::string_view item);

// "bt=" title "&lr=" text "&fl=" category, each field percent-encoded.
std::string UploadBody(std::string_view title, std::string_view text, std::string_view category);

// Posts the body; true on success (2xx without Location).
bool SendUpload(HttpClient& client, const std::string& address, const std::string& body);

}  // namespace moling
