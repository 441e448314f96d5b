#pragma once
// Shared pieces of the command-line companion: option parsing, errors and
// exit codes, reading inputs, writing outputs, the progress bar and Ctrl-C.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Exit codes of every command.
enum ExitCode {
  kOk = 0,
  kFailed = 1,       // the work failed: file, database, network, run
  kUsage = 2,        // bad command line
  kFolderBusy = 75,  // collect --no-wait: another collection holds the folder
  kInterrupted = 130 // Ctrl-C (128 + SIGINT)
};

// A bad command line: printed with a hint to --help, exit kUsage.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The work failed: printed as is, exit kFailed.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OptionSpec {
  std::string name;      // long name without "--"
  char shortName = 0;    // 0 = none
  bool takesValue = false;
};

// Parsed command line of one command. "--name value", "--name=value",
// "-x value", "-xvalue"; "--" ends the options; "-" is a positional (stdin).
class Args {
 public:
  Args(const std::vector<std::string>& argv, std::vector<OptionSpec> specs);
  bool has(const std::string& name) const { return values_.count(name) != 0; }
  std::optional<std::string> value(const std::string& name) const;
  const std::vector<std::string>& positional() const { return positional_; }

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> positional_;
};

// Command-line texts arrive as UTF-8; the core works on GBK.
std::string ArgGbk(std::string_view utf8);

// Whole content of a file, or of standard input for "-".
std::string ReadInput(const std::string& path);
// Writes bytes to a file (replaced) or, for "-", to standard output.
void WriteOutput(const std::string& path, std::string_view bytes);
void WriteStdout(std::string_view bytes);

// A result written piece by piece: to standard output, or to a file written
// beside its final name ("NAME.moling-PID.part") and renamed over it by
// Commit (so that an interrupted run never leaves half a file under that
// name; the part of a killed one goes with the next run into its folder).
class OutputStream {
 public:
  explicit OutputStream(const std::string& path);
  ~OutputStream();  // without Commit the partial file is removed
  void Write(std::string_view bytes);
  void Commit();

 private:
  std::string path_, part_;
  std::FILE* file_ = nullptr;
};

// The inputs in order: "-" (none given = "-"), files, and the regular files
// directly inside each folder (sorted by name).
std::vector<std::string> ExpandInputs(const std::vector<std::string>& given);
// The result path of each input: "-" (standard output) for a single input
// without outDir, else outDir/<input's file name>. Refuses, before any work,
// several inputs without outDir, two inputs with one name, standard input
// into outDir and a result that would replace its own input. Makes outDir,
// and removes there the partial results of a command that was killed.
std::vector<std::string> PlanOutputs(const std::vector<std::string>& inputs,
                                     const std::optional<std::string>& outDir);

// A text file read as the window's "打开" reads it (CR LF and lone CR become
// LF); "-" reads standard input the same way.
std::string ReadDocumentText(const std::string& path);
// Every LF as CR LF, the line break of the window's text files and uploads.
std::string WithCrLf(std::string_view text);
// WriteStdout(WithCrLf(text)) without the copy.
void WriteStdoutWithCrLf(std::string_view text);

// Ctrl-C and SIGTERM for commands that stop cleanly: blocks both signals in
// every thread (call before starting any) and starts a thread that, on the
// first signal, sets Interrupted() and asks the workers to stop; a second
// signal, or the command still running 0.8 s later, ends the process with
// kInterrupted. Without it the signals kill the process.
void InstallInterruptHandler();
const std::atomic<bool>& Interrupted();

// A one-line bar on standard error, redrawn at most every 100 ms.
class ProgressBar {
 public:
  ProgressBar(unsigned long long total, bool enabled, std::string label = {});
  ~ProgressBar();
  void Update(unsigned long long done, const std::string& item = {});
  void Finish();
  bool enabled() const { return enabled_; }

 private:
  void Draw(unsigned long long done, const std::string& item);
  unsigned long long total_;
  bool enabled_;
  bool drawn_ = false;
  std::string label_;
  std::chrono::steady_clock::time_point start_, last_;
};

// Auto mode of the bar: on when standard error is a terminal and the input
// is big; --progress and --no-progress decide otherwise.
bool WantProgress(const Args& args, unsigned long long totalBytes);

// The database used without --db: see moling::CliDatabase. The --workdir
// option, when given, is handed over by main before any command runs.
void SetWorkdirOption(std::optional<std::string> folder);
std::string DefaultDbPath();

// What a command accepts besides -h/--help, and its help pages (English and
// Chinese): the command parses its arguments with these options, and a test
// holds each help page to them.
struct CommandOptions {
  std::vector<OptionSpec> options;
  const char* help;
  const char* helpZh;
};
const CommandOptions& SpinOptions();
const CommandOptions& FormatOptions();
const CommandOptions& UploadOptions();
const CommandOptions& CollectOptions();
const CommandOptions& ExtractOptions();
const CommandOptions& WordsOptions();
const CommandOptions& HistoryOptions();

// The commands; each takes the arguments after its name.
int RunWords(const std::vector<std::string>& argv);
int RunSpin(const std::vector<std::string>& argv);
int RunFormat(const std::vector<std::string>& argv);
int RunUpload(const std::vector<std::string>& argv);
int RunCollect(const std::vector<std::string>& argv);
int RunHistory(const std::vector<std::string>& argv);
int RunExtract(const std::vector<std::string>& argv);

}  // namespace cli
