#pragma once
// Where a run's articles go: the form post to the 接口 address, or a
// WordPress site (PublishToWordPress).
#include <memory>
#include <string>
#include <string_view>

#include "document/WordPress.h"

namespace moling {

class CollectionRules;
class RunContext;

// The category name of a category item "name--value" (GBK): the text
// before the first "--", trimmed; the whole item trimmed when it has none.
std::string CategoryName(std::string_view item);

// The site the rules name (texts converted to UTF-8), with the password kept
// for it beside the database or given by MOLING_WP_PASSWORD.
WordPressSite SiteOf(const CollectionRules& rules, const std::string& dbPath);

// For a run that uploads to WordPress: logs in and finds the category of the
// document's selected item before the first article, so that a wrong
// password or a missing category ends the run at its start (the box says
// why) and nothing is posted. Null when the run posts forms or does not
// upload.
std::unique_ptr<WordPressClient> ConnectForRun(RunContext& run, const std::string& dbPath);

// Posts one article (GBK title and body cut as HTML) to the site under the
// request retry rule; a refusal by the site shows why and ends the run.
WordPressPost PostArticle(RunContext& run, WordPressClient& site, std::string_view title, std::string_view body);

}  // namespace moling
