/*
 * Decides how each text input is read and moves it between the encoding it came in and the GBK the
 * core works on. EncodingOf turns --encoding and --utf8 into one FileEncoding. ToCoreText applies
 * that choice to a whole input, sniffing when it is Auto, and remembers whether to write UTF-8
 * back; FromCoreText undoes the conversion for the result. StreamGbkInput reads a descriptor in 1
 * MiB reads and lets a Utf8Sniffer settle Auto. GBK bytes then go to the caller's callback piece
 * by piece, while a UTF-8 input is collected whole and returned for ToCoreText.
 */
#include "cli/InputEncoding.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "text/Gbk.h"
#include "text/PageEncoding.h"

namespace cli {

moling::FileEncoding EncodingOf(const Args& args) {
  moling::FileEncoding e = moling::FileEncoding::Auto;
  if (auto v = args.value("encoding")) {
    if (*v == "auto") e = moling::FileEncoding::Auto;
    else if (*v == "gbk") e = moling::FileEncoding::Gbk;
    else if (*v == "utf8" || *v == "utf-8") e = moling::FileEncoding::Utf8;
    else throw UsageError("--encoding takes auto, gbk or utf8, not '" + *v + "'");
  }
  // --utf8 may repeat --encoding utf8 but may not contradict auto or gbk.
  if (args.has("utf8")) {
    if (args.has("encoding") && e != moling::FileEncoding::Utf8)
      throw UsageError("--utf8 and --encoding " + *args.value("encoding") + " contradict each other");
    e = moling::FileEncoding::Utf8;
  }
  return e;
}

CoreText ToCoreText(std::string bytes, moling::FileEncoding encoding, const std::string& name) {
  CoreText out;
  out.utf8 = encoding == moling::FileEncoding::Utf8 ||
             (encoding == moling::FileEncoding::Auto && moling::LooksLikeUtf8(bytes));
  if (!out.utf8) {
    out.gbk = std::move(bytes);  // a big text is not copied for nothing
    return out;
  }
  std::string_view body = bytes;
  // The byte-order mark is dropped only on the UTF-8 path; a GBK input keeps every byte.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  size_t replaced = 0;
  QString unicode = QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size()));
  out.gbk = moling::ToGbkCounted(unicode, replaced);
  if (replaced) {
    const QByteArray msg = moling::ReplacedCharactersMessage(replaced).toUtf8();
    // Standard input ("-") gets no name in front of the message.
    std::fprintf(stderr, "%s%s%s\n", name == "-" ? "" : name.c_str(), name == "-" ? "" : ": ", msg.constData());
  }
  return out;
}

std::string FromCoreText(std::string gbk, bool utf8) { return utf8 ? moling::GbkToUtf8(gbk) : std::move(gbk); }

namespace {

// LooksLikeUtf8 over a text that arrives in pieces: decided as soon as the
// bytes so far settle it.
class Utf8Sniffer {
 public:
  enum Verdict { kUndecided, kUtf8, kGbk };
  // held: every byte so far; eof: there are no more.
  Verdict Look(std::string_view held, bool eof) {
    // With fewer than three bytes and more to come, the mark test cannot be decided yet. At end of
    // input a shorter text is compared as it is.
    if (held.size() >= 3 || eof) {
      if (held.substr(0, 3) == "\xEF\xBB\xBF") return kUtf8;
    } else {
      return kUndecided;  // a byte-order mark may still come
    }
    // Checked up to the last byte that cannot be inside a character cut
    // off by the end of what has arrived.
    size_t cut = held.size();
    if (!eof) {
      // The check stops three bytes before the end, then steps back over continuation bytes
      // (10xxxxxx) so a character cut by the end of a read waits for the next call. Example: 10
      // bytes held with checked_ 0 gives cut 7; if byte 7 is a continuation byte, cut becomes 6.
      // It never drops below checked_.
      cut = std::max(checked_, held.size() >= 3 ? held.size() - 3 : 0);
      while (cut > checked_ && (static_cast<unsigned char>(held[cut]) & 0xC0) == 0x80) --cut;
    }
    const std::string_view next = held.substr(checked_, cut - checked_);
    // One invalid sequence anywhere settles the input as GBK at once.
    if (!moling::IsValidUtf8(next)) return kGbk;
    nonAscii_ = nonAscii_ || std::any_of(next.begin(), next.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    checked_ = cut;
    if (!eof) return kUndecided;
    // At end of input, valid UTF-8 counts as UTF-8 only if it held a non-ASCII byte; pure ASCII
    // goes the GBK way.
    return nonAscii_ ? kUtf8 : kGbk;
  }

 private:
  size_t checked_ = 0;
  bool nonAscii_ = false;
};

}  // namespace

std::optional<std::string> StreamGbkInput(const std::string& path, moling::FileEncoding encoding,
                                          const std::function<size_t(std::string_view, bool)>& piece) {
  // When UTF-8 is asked for, the input is read whole with no sniffing and no pieces.
  if (encoding == moling::FileEncoding::Utf8) return ReadInput(path);
  int fd = STDIN_FILENO;
  if (path != "-") {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw Failure(path + ": is a folder");
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure("cannot read " + path + ": " + std::strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd != STDIN_FILENO) ::close(fd);
    }
  } closer{fd};
  constexpr size_t kPiece = size_t{1} << 20;
  Utf8Sniffer sniffer;
  // When GBK is asked for, the sniffer is never consulted.
  Utf8Sniffer::Verdict verdict = encoding == moling::FileEncoding::Gbk ? Utf8Sniffer::kGbk : Utf8Sniffer::kUndecided;
  // Not zero-filled: read fills it.
  std::unique_ptr<char[]> buf;
  size_t size = 0;
  size_t held = 0;  // bytes at the start of buf not handed on yet
  for (;;) {
    // The buffer grows so that a full kPiece still fits after the held bytes, at least doubling
    // each time. Bytes held are carried over.
    if (size < held + kPiece) {
      const size_t bigger = std::max(held + kPiece, size * 2);
      std::unique_ptr<char[]> b(new char[bigger]);
      if (held) std::memcpy(b.get(), buf.get(), held);
      buf = std::move(b);
      size = bigger;
    }
    const ssize_t n = ::read(fd, buf.get() + held, kPiece);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Failure(path == "-" ? "cannot read standard input: " + std::string(std::strerror(errno))
                                : "cannot read " + path + ": " + std::strerror(errno));
    }
    held += static_cast<size_t>(n);
    const bool eof = n == 0;
    // While undecided, nothing is handed on (see below), so each call sees every byte read so far.
    if (verdict == Utf8Sniffer::kUndecided) verdict = sniffer.Look(std::string_view(buf.get(), held), eof);
    if (verdict == Utf8Sniffer::kUtf8) {
      // Once UTF-8 is settled, the bytes held so far start the text, and the rest is appended in
      // 64 KiB reads.
      std::string all(buf.get(), held);
      buf.reset();
      // The rest whole: UTF-8 is converted as one text.
      char more[1 << 16];
      for (;;) {
        const ssize_t m = ::read(fd, more, sizeof more);
        if (m < 0 && errno == EINTR) continue;
        if (m < 0) throw Failure("cannot read " + path + ": " + std::strerror(errno));
        if (m == 0) break;
        all.append(more, static_cast<size_t>(m));
      }
      return all;
    }
    if (verdict == Utf8Sniffer::kUndecided) continue;  // everything so far is kept
    // The callback reports how many trailing bytes it left. They move to the front of the buffer:
    // 1048576 held with 1 left puts the last byte at buf[0], and held becomes 1.
    const size_t left = piece(std::string_view(buf.get(), held), eof);
    // The callback is called with eof true just once; after that, nothing is returned because the
    // text went through the callback.
    if (eof) return std::nullopt;
    std::memmove(buf.get(), buf.get() + held - left, left);
    held = left;
  }
}

}  // namespace cli
