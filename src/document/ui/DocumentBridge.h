#pragma once
// The document window as its workers see it. The spin job reaches the text
// through a port whose every access is handed over to the UI thread; a
// collection run's events are carried to the window's controls. Once the
// window is gone (or the program closes) the port throws WindowGone and the
// events are no longer taken.
#include <atomic>
#include <memory>
#include <string>

#include "collect/CollectionJob.h"
#include "spin/DocumentPort.h"

namespace moling {

class DocumentWindow;

std::shared_ptr<DocumentPort> MakeDocumentBridge(DocumentWindow* window, std::string keywords,
                                                 std::shared_ptr<std::atomic<bool>> alive,
                                                 std::shared_ptr<std::atomic<bool>> insertKeywordsFlag);

// A run's events shown in the window: lines in the text, the status text in
// the status label. Lines and status texts never wait for the UI thread.
std::shared_ptr<CollectionEvents> MakeRunEvents(DocumentWindow* window, std::shared_ptr<std::atomic<bool>> alive);

}  // namespace moling
