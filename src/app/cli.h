// velmo-cli: one table of commands. Each command lives in its own file
// src/app/cli_NAME.cpp and enters the table with a static CliRegistrar, so a new
// command touches no other file.
#pragma once
#include <string>
#include <vector>

#include "common/globals.h"
#include "maintenance/commandui.h"

namespace velmo::cli {

using Args = std::vector<std::string>;

struct Command {
  std::string name;
  std::string usage;     // one line, after "velmo-cli "
  std::string summary;   // what it does, for the help text
  int (*run)(const Args& args);  // args after the command name; returns the exit code
};

std::vector<Command>& Commands();

struct Registrar {
  explicit Registrar(Command c) { Commands().push_back(std::move(c)); }
};

// Exit codes shared by every command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Prints the command's usage line on standard error; returns kExitUsage.
int Usage(const std::string& command);

// Sets up the log and reads kova.ini; false (with a line on standard error)
// when the settings cannot be used (no DBDir …).
bool InitSettings(const std::string& command);

// Takes "--yes" out of the arguments and installs the message-box answerer:
// with --yes every question is answered OK/Yes; without it a question is asked
// on the terminal, or refused (Cancel/No) when standard input is not one.
// Reports (OK-only boxes) go to standard error.
void InstallAnswerer(Args& args);

// Takes "--NAME VALUE" out of the arguments; empty when absent. "--NAME" without
// a value makes `bad` true.
std::string TakeOption(Args& args, const std::string& name, bool& bad);
// Takes a bare flag "--NAME" out of the arguments.
bool TakeFlag(Args& args, const std::string& name);

// The database file of a --db value: this, data, code or a path; empty when unknown.
std::string DatabasePathOf(const std::string& which);

// How a command shows its progress on standard error: "plain" one line per
// status text; "line" those lines and, below them, one line redrawn in place
// (percentage, bar, current item, time left); "json" the plain lines and one
// JSON object per progress report. The default is "line" when standard error
// is a terminal, "plain" otherwise.
enum class ProgressStyle { Plain, Line, Json };
// Takes "--progress=plain|line|json" out of a command's arguments (velmo-cli
// does so for every command); false for another value.
bool TakeProgressOption(Args& args);
ProgressStyle CurrentProgressStyle();
void SetProgressStyle(ProgressStyle style);

// One JSON progress line: {"done":…,"total":…|null,"unit":…,"phase":…,"item":…,"elapsed_s":…,"eta_s":…|null}
std::string ProgressJson(const ProgressReport& r);
// The terminal's progress line, at most `width` columns wide.
std::string ProgressLine(const ProgressReport& r, int width);

// Progress of a command on standard error: one line per status text, and the
// progress reports in the current style.
class StderrUi : public CommandUi, public StatusSink {
 public:
  ~StderrUi() override;
  void setStatus(const std::string& text) override;
  void setBusyText(const std::string& text) override;
  void progress(const ProgressReport& report) override;
  std::string statusText() const override { return status_; }
  // The running status of the registration ("… FILE登録中(k/n)"): a plain line,
  // or, under the terminal's progress line, the item it shows.
  void setStatusText(const std::string& text) override;
  // Sets the status text without printing it (a base that later lines extend).
  void setBase(const std::string& text) { status_ = text; }
  // A line of the command's own on standard error, above the progress line.
  void say(const std::string& text);

 private:
  void print(const std::string& text);
  void redraw();
  std::string status_;
  std::string busy_;
  ProgressReport last_;
  bool drawn_ = false;  // a progress line is on the terminal
};

}  // namespace velmo::cli
