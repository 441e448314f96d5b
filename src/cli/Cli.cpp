/*
 * Shared plumbing of the command-line commands. Args splits an argument list against each
 * command's OptionSpecs into a name-to-value map and a positional list. ExpandInputs and
 * PlanOutputs turn the inputs into result paths and refuse bad batches before any work starts.
 * ReadInput reads files or standard input whole. OutputStream writes each result to a part file
 * and renames it over the target only on Commit. A signal thread turns Ctrl-C or SIGTERM into the
 * Interrupted() flag and a stop request to the workers, and ProgressBar draws a throttled status
 * line on standard error.
 */
#include "cli/Cli.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "texttools/TextTools.h"
#include "io/StaleTempFiles.h"
#include "io/WorkFolder.h"
#include "runtime/Workers.h"
#include "text/Gbk.h"

namespace cli {

Args::Args(const std::vector<std::string>& argv, std::vector<OptionSpec> specs) {
  // Every command accepts -h/--help. byLong and byShort return the first match, so a command's own
  // "help" spec would come first.
  specs.push_back({"help", 'h', false});
  auto byLong = [&](std::string_view n) -> const OptionSpec* {
    for (const auto& s : specs)
      if (s.name == n) return &s;
    return nullptr;
  };
  auto byShort = [&](char c) -> const OptionSpec* {
    for (const auto& s : specs)
      if (s.shortName == c) return &s;
    return nullptr;
  };
  bool optionsEnded = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // A lone "-", any one-character argument and everything after "--" are positional. "-5" is
    // instead looked up as short option '5'.
    if (optionsEnded || a == "-" || a.size() < 2 || a[0] != '-') {
      positional_.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    const OptionSpec* spec = nullptr;
    std::optional<std::string> inlineValue;
    std::string shown;
    // The name ends at the first '=': "--out=a=b" gives name "out" and value "a=b". shown keeps
    // only the name part for error messages.
    if (a[1] == '-') {
      const size_t eq = a.find('=');
      shown = a.substr(0, eq);
      spec = byLong(std::string_view(a).substr(2, eq == std::string::npos ? std::string::npos : eq - 2));
      if (eq != std::string::npos) inlineValue = a.substr(eq + 1);
    } else {
      // Text after the letter is a value, so short flags do not bundle: "-ab" with a flag 'a'
      // fails as taking no value.
      shown = a.substr(0, 2);
      spec = byShort(a[1]);
      if (a.size() > 2) inlineValue = a.substr(2);
    }
    if (!spec) throw UsageError("unknown option " + shown);
    if (!spec->takesValue) {
      if (inlineValue) throw UsageError("option " + shown + " takes no value");
      // A flag is stored with an empty value so that has() sees it. A repeated option keeps its
      // last value.
      values_[spec->name] = "";
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= argv.size()) throw UsageError("option " + shown + " needs a value");
      // The next argument is the value even when it starts with '-': "-o -" gives "-".
      inlineValue = argv[++i];
    }
    values_[spec->name] = *inlineValue;
  }
}

std::optional<std::string> Args::value(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::string ArgGbk(std::string_view utf8) { return moling::Utf8ToGbk(utf8); }

namespace {

// Reads what is left of fd: as many bytes as fstat promises in one read,
// then on to the end (a pipe, or a file that grew meanwhile).
bool ReadAll(int fd, std::string& out) {
  struct stat st {};
  // One byte more than the file size, so that once the whole file is in, the final zero-byte read
  // still has room and needs no growth.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size) + 1);
  for (;;) {
    // Grows by doubling, at least to 64 KiB.
    if (out.size() == out.capacity()) out.reserve(std::max<size_t>(out.capacity() * 2, 1 << 16));
    const size_t had = out.size();
    const size_t room = out.capacity() - had;
    // Resizing within the capacity never reallocates, and read needs the bytes to exist; the size
    // is cut back to what arrived below.
    out.resize(out.capacity());
    const ssize_t n = read(fd, out.data() + had, room);
    // An interrupted read returned nothing, so it is simply retried.
    if (n < 0 && errno == EINTR) {
      out.resize(had);
      continue;
    }
    // On an error the bytes read so far are kept in out.
    out.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) return false;
    if (n == 0) return true;
  }
}

}  // namespace

std::string ReadInput(const std::string& path) {
  std::string out;
  if (path == "-") {
    if (!ReadAll(STDIN_FILENO, out))
      throw Failure("cannot read standard input: " + std::string(std::strerror(errno)));
    return out;
  }
  std::error_code ec;
  // Opening a folder read-only succeeds on POSIX and only the read would fail, so folders are
  // refused here by name. A missing path falls through to open and its errno message.
  if (std::filesystem::is_directory(path, ec)) throw Failure(path + ": is a folder");
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Failure("cannot read " + path + ": " + std::strerror(errno));
  const bool ok = ReadAll(fd, out);
  close(fd);
  if (!ok) throw Failure("cannot read " + path);
  return out;
}

void WriteStdout(std::string_view bytes) {
  // The flush makes a buffered write failure surface here.
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
    throw Failure("cannot write standard output: " + std::string(std::strerror(errno)));
}

void WriteOutput(const std::string& path, std::string_view bytes) {
  OutputStream out(path);
  out.Write(bytes);
  out.Commit();
}

OutputStream::OutputStream(const std::string& path) : path_(path) {
  // Standard output is used as is; the destructor and Commit never close it.
  if (path == "-") {
    file_ = stdout;
    return;
  }
  part_ = moling::PartFileName(path);
  // The 'e' mode flag is the glibc way of opening with O_CLOEXEC.
  file_ = std::fopen(part_.c_str(), "wbe");
  if (!file_) throw Failure("cannot write " + path + ": " + std::strerror(errno));
}

OutputStream::~OutputStream() {
  // file_ is only still a file when Commit did not run, so the partial file is closed and removed.
  if (file_ && file_ != stdout) {
    std::fclose(file_);
    std::remove(part_.c_str());
  }
}

void OutputStream::Write(std::string_view bytes) {
  // No flush here: a failure of buffered bytes shows only at Commit's fclose.
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size()) return;
  throw Failure(file_ == stdout ? "cannot write standard output: " + std::string(std::strerror(errno))
                                : "cannot write " + path_ + ": " + std::strerror(errno));
}

void OutputStream::Commit() {
  if (file_ == stdout) {
    if (std::fflush(stdout) != 0) throw Failure("cannot write standard output: " + std::string(std::strerror(errno)));
    return;
  }
  // fclose writes out the buffered bytes, so a late write error appears here. file_ is cleared
  // first so the destructor cannot close it twice. The target is replaced only by a successful
  // rename, and it is left untouched on any failure.
  const bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  std::error_code ec;
  if (ok) std::filesystem::rename(part_, path_, ec);
  if (!ok || ec) {
    std::remove(part_.c_str());
    throw Failure("cannot write " + path_ + (ec ? ": " + ec.message() : std::string()));
  }
}

std::vector<std::string> ExpandInputs(const std::vector<std::string>& given) {
  namespace fs = std::filesystem;
  // Each folder adds the regular files directly in it (not recursively). A folder with none adds
  // nothing, and if nothing at all remains the call fails.
  if (given.empty()) return {"-"};
  std::vector<std::string> out;
  for (const std::string& g : given) {
    std::error_code ec;
    if (g != "-" && fs::is_directory(g, ec)) {
      std::vector<std::string> files;
      for (const auto& e : fs::directory_iterator(g, ec))
        if (e.is_regular_file()) files.push_back(e.path().string());
      if (ec) throw Failure("cannot list " + g + ": " + ec.message());
      std::sort(files.begin(), files.end());
      out.insert(out.end(), files.begin(), files.end());
    } else {
      out.push_back(g);
    }
  }
  if (out.empty()) throw Failure("no input files");
  return out;
}

std::vector<std::string> PlanOutputs(const std::vector<std::string>& inputs,
                                     const std::optional<std::string>& outDir) {
  namespace fs = std::filesystem;
  if (!outDir) {
    if (inputs.size() > 1) throw UsageError("several inputs need -o DIR");
  } else {
    std::set<std::string> names;
    for (const std::string& in : inputs) {
      if (in == "-") throw UsageError("standard input cannot go to -o DIR");
      // Names clash by file name alone: "a/x.txt" and "b/x.txt" would both become outDir/x.txt.
      const std::string name = fs::path(in).filename().string();
      if (!names.insert(name).second) throw UsageError("two inputs are named " + name);
    }
  }
  // Checked up front, so that a missing file does not stop a batch halfway.
  std::error_code ec;
  for (const std::string& in : inputs)
    if (in != "-" && !fs::exists(in, ec)) throw Failure("cannot read " + in + ": no such file");
  if (!outDir) return {"-"};

  // The error is not checked here; the folder test below decides.
  fs::create_directories(*outDir, ec);
  if (!fs::is_directory(*outDir, ec)) throw Failure("cannot make folder " + *outDir);
  // The results a killed command was writing here.
  moling::RemoveStaleTempFiles(*outDir);
  std::vector<std::string> outputs;
  for (const std::string& in : inputs) {
    const fs::path target = fs::path(*outDir) / fs::path(in).filename();
    // Catches, for example, -o naming the folder the inputs already sit in.
    if (fs::exists(target, ec) && fs::equivalent(target, in, ec))
      throw UsageError("the result would replace its input " + in + "; choose another -o DIR");
    outputs.push_back(target.string());
  }
  return outputs;
}

std::string ReadDocumentText(const std::string& path) {
  if (path != "-") {
    auto text = moling::LoadTextFile(path);
    if (!text) throw Failure("cannot read " + path + ": " + std::strerror(errno));
    return std::move(*text);
  }
  std::string text = ReadInput("-");
  // Standard input is read whole, then its CR LF and lone CR become LF in place.
  moling::LfLineBreaksInPlace(text);
  return text;
}

namespace {

// Copies text to out with every LF as CR LF; out has room for it.
char* CopyWithCrLf(std::string_view text, char* out) {
  const char* p = text.data();
  const char* const e = p + text.size();
  while (p < e) {
    const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(e - p)));
    const char* end = lf ? lf : e;
    std::memcpy(out, p, static_cast<size_t>(end - p));
    out += end - p;
    if (!lf) break;
    *out++ = '\r';
    *out++ = '\n';
    p = lf + 1;
  }
  return out;
}

}  // namespace

std::string WithCrLf(std::string_view text) {
  // One byte more per LF. For example, "a\nb\n" (4 bytes) becomes "a\r\nb\r\n" (6 bytes), so
  // CopyWithCrLf fills out exactly.
  std::string out(text.size() + static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), '\0');
  CopyWithCrLf(text, out.data());
  return out;
}

void WriteStdoutWithCrLf(std::string_view text) {
  // In slices through one buffer: a copy of the whole result would double
  // the memory of a big text for nothing.
  constexpr size_t kSlice = 1 << 20;
  // Twice the slice size covers the worst case, a slice made only of LFs.
  std::string buf(2 * kSlice, '\0');
  while (!text.empty()) {
    const std::string_view slice = text.substr(0, kSlice);
    text.remove_prefix(slice.size());
    const char* end = CopyWithCrLf(slice, buf.data());
    const size_t n = static_cast<size_t>(end - buf.data());
    if (std::fwrite(buf.data(), 1, n, stdout) != n)
      throw Failure("cannot write standard output: " + std::string(std::strerror(errno)));
  }
  if (std::fflush(stdout) != 0) throw Failure("cannot write standard output: " + std::string(std::strerror(errno)));
}

namespace {
std::atomic<bool> gInterrupted{false};
// How long a command may take to stop after Ctrl-C or SIGTERM.
constexpr long kStopGraceMs = 800;
}

const std::atomic<bool>& Interrupted() { return gInterrupted; }

void InstallInterruptHandler() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Threads inherit the mask, so once both signals are blocked in every thread, only the sigwait
  // below receives them.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    sigwait(&set, &sig);
    gInterrupted = true;
    moling::Workers::Instance().RequestStop();
    static const char msg[] = "\ninterrupted: stopping after the current request (Ctrl-C again to quit now)\n";
    (void)!write(STDERR_FILENO, msg, sizeof msg - 1);
    // The command stops at its next look at the flag. One stuck where it
    // never looks (a read that does not return) still ends: at a second
    // signal, or when the grace time is up. Whatever it leaves is what a
    // kill leaves, which every file and record is made to survive.
    const timespec grace{0, kStopGraceMs * 1000000L};
    // Waits for a second signal for at most 800 ms. kStopGraceMs * 1000000 must stay below one
    // second to be a valid tv_nsec.
    sigtimedwait(&set, nullptr, &grace);
    // _exit runs no destructors, so an open OutputStream leaves its part file behind, like a kill
    // would.
    _exit(kInterrupted);
  }).detach();
}

ProgressBar::ProgressBar(unsigned long long total, bool enabled, std::string label)
    : total_(total), enabled_(enabled), label_(std::move(label)),
      start_(std::chrono::steady_clock::now()), last_(start_ - std::chrono::seconds(1)) {}

ProgressBar::~ProgressBar() {
  if (drawn_) std::fputs("\n", stderr);
}

void ProgressBar::Update(unsigned long long done, const std::string& item) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // At most one redraw per 100 ms.
  if (now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  Draw(done, item);
}

void ProgressBar::Finish() {
  if (!enabled_) return;
  Draw(total_, {});
  std::fputs("\n", stderr);
  drawn_ = false;
  // Disabled afterwards, so later Updates and the destructor add nothing.
  enabled_ = false;
}

void ProgressBar::Draw(unsigned long long done, const std::string& item) {
  constexpr int kWidth = 30;
  // A zero total shows 100%. For example, 500000 of 2000000 bytes gives f 0.25, 7 of 30 marks (7.5
  // truncated) and 25%.
  const double f = total_ ? std::min(1.0, double(done) / double(total_)) : 1.0;
  const int filled = static_cast<int>(f * kWidth);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '.');
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  size_t cut = std::min<size_t>(item.size(), 30);
  while (cut > 0 && cut < item.size() && (static_cast<unsigned char>(item[cut]) & 0xC0) == 0x80) --cut;
  std::fprintf(stderr, "\r%s[%s] %3d%%  %.1f/%.1f MB  %.1fs %s\33[K", label_.c_str(), bar.c_str(),
               static_cast<int>(f * 100), double(done) / 1e6, double(total_) / 1e6, secs,
               item.substr(0, cut).c_str());
  std::fflush(stderr);
  drawn_ = true;
}

bool WantProgress(const Args& args, unsigned long long totalBytes) {
  // --no-progress wins over --progress. Otherwise the bar appears when standard error is a
  // terminal and the input is at least 1 MiB.
  if (args.has("no-progress")) return false;
  if (args.has("progress")) return true;
  return isatty(STDERR_FILENO) && totalBytes >= (1ull << 20);
}

namespace {
std::optional<std::string> gWorkdirOption;
}  // namespace

void SetWorkdirOption(std::optional<std::string> folder) { gWorkdirOption = std::move(folder); }

std::string DefaultDbPath() { return moling::CliDatabase(gWorkdirOption).string(); }

}  // namespace cli
