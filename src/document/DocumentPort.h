#pragma once
// How a worker (spin job, collection run) reaches its document window. The
// window side carries each control access out on the UI thread and waits for
// it; a test can fake the whole interface. All texts are GBK byte strings.
#include <memory>
#include <stdexcept>
#include <string>

#include "collect/CollectionRules.h"

namespace moling {

// Thrown by a hand-over when the window is gone or the program is closing:
// the worker must stop and touch nothing more.
class WindowGone : public std::runtime_error {
 public:
  WindowGone() : std::runtime_error("document window closed") {}
};

class DocumentPort {
 public:
  virtual ~DocumentPort() = default;

  // --- hand-overs to the UI thread (may throw WindowGone) ---
  // The whole document text, lines joined by CR LF.
  virtual std::string Text() = 0;
  // Replaces the whole text (CR LF or LF line breaks).
  virtual void SetText(const std::string& text) = 0;
  virtual void SetTextEnabled(bool enabled) = 0;
  // Appends a line to the document text.
  virtual void AppendLine(const std::string& line) = 0;
  // The status line under the text.
  virtual void SetStatus(const std::string& status) = 0;
  // The selected category item, empty when none is selected.
  virtual std::string SelectedCategoryItem() = 0;
  // The 接口 address uploads are posted to.
  virtual std::string InterfaceAddress() = 0;
  // Stand-alone message box; returns when the user has closed it.
  virtual void ShowMessage(const std::string& title, const std::string& text) = 0;
  // Returns once every line and status text handed over so far is shown
  // (a window may show them in batches).
  virtual void Flush() {}

  // --- no hand-over ---
  // The window's "随机插入关键词" box, mirrored by the UI thread.
  virtual bool InsertKeywordsChecked() const = 0;
  // Keyword list, fixed once the window exists.
  virtual std::string Keywords() const = 0;
  virtual CollectionRules& Rules() = 0;
  // False once the window is closed or the program is closing.
  virtual bool Alive() const = 0;
};

}  // namespace moling
