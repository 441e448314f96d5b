#pragma once
// The document window as a worker sees it: every control access is handed
// over to the UI thread; once the window is gone (or the program closes)
// every hand-over throws WindowGone.
#include <atomic>
#include <memory>
#include <string>

#include "document/DocumentPort.h"

namespace moling {

class DocumentWindow;

std::shared_ptr<DocumentPort> MakeDocumentBridge(DocumentWindow* window, std::shared_ptr<CollectionRules> rules,
                                                 std::string keywords, std::shared_ptr<std::atomic<bool>> alive,
                                                 std::shared_ptr<std::atomic<bool>> insertKeywordsFlag);

}  // namespace moling
