#pragma once
// How the spin job reaches its document window's text. The window side
// carries each control access out on the UI thread and waits for it; a test
// can fake the whole interface. All texts are GBK byte strings.
#include <memory>
#include <stdexcept>
#include <string>

#include "runtime/WindowGone.h"

namespace moling {

class DocumentPort {
 public:
  virtual ~DocumentPort() = default;

  // --- hand-overs to the UI thread (may throw WindowGone) ---
  // The whole document text, lines joined by CR LF.
  virtual std::string Text() = 0;
  // Replaces the whole text (CR LF or LF line breaks).
  virtual void SetText(const std::string& text) = 0;
  virtual void SetTextEnabled(bool enabled) = 0;
  // Stand-alone message box; returns when the user has closed it.
  virtual void ShowMessage(const std::string& title, const std::string& text) = 0;

  // --- no hand-over ---
  // The window's "随机插入关键词" box, mirrored by the UI thread.
  virtual bool InsertKeywordsChecked() const = 0;
  // Keyword list, fixed once the window exists.
  virtual std::string Keywords() const = 0;
  // False once the window is closed or the program is closing.
  virtual bool Alive() const = 0;
};

}  // namespace moling
