// tools/front_end.cpp - the front-end kit shared by varn-sim, varn-log and varn-disc.
#include "tools/front_end.h"

#include <csignal> // std::signal, SIGPIPE, SIGXFSZ

#include <cerrno>
#include <cstdio>
#include <cstring> // std::strerror

#include "tools/run_outcome.h"  // varn-sim's statuses, which these must match
#include "tools/stop_signals.h"

namespace tools {

static_assert(kExitBadUsage == kExitUsage && kExitLostOutput == kExitOutputLost,
              "varn-sim's statuses are the kit's for the same failures");

std::string printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

FrontEnd::FrontEnd(const char* program, void (*onStopSignal)()) : program_(program) {
  catchStopSignals(onStopSignal, &report::AtomicFile::removeUnfinished);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void FrontEnd::say(const std::string& line) const { std::fprintf(stderr, "%s: %s\n", program_, printable(line).c_str()); }

int FrontEnd::usageError(const std::string& what) const {
  say(what + "; see --help");
  return kExitBadUsage;
}

int FrontEnd::inputError(const std::string& what) const {
  say(what);
  return kExitBadUsage;
}

namespace {

// "make or check" (or "make and check"): the names a program's subcommands go by.
std::string subcommandNames(const CLI::App& app, const char* conjunction) {
  std::string names;
  const std::vector<const CLI::App*> all = app.get_subcommands([](const CLI::App*) { return true; });
  for (std::size_t i = 0; i < all.size(); ++i) {
    names += (i == 0 ? "" : i + 1 == all.size() ? conjunction : ", ") + all[i]->get_name();
  }
  return names;
}

} // namespace

std::optional<int> FrontEnd::parse(CLI::App& app, int argc, char** argv) const {
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // A word where the subcommand belongs is named, rather than called missing.
    const std::vector<std::string> left = app.remaining();
    if (app.get_require_subcommand_min() > 0 && app.get_subcommands().empty() && !left.empty()) {
      const std::string& word = left.front();
      if (word.size() > 1 && word[0] == '-') {
        const bool one = app.get_subcommands([](const CLI::App*) { return true; }).size() == 1;
        return usageError("unknown option " + word + (one ? " (the subcommand is " : " (the subcommands are ") +
                          subcommandNames(app, " and ") + ")");
      }
      return usageError("unknown subcommand \"" + word + "\" (" + subcommandNames(app, " or ") + ")");
    }
    return usageError(e.what());
  }
  return std::nullopt;
}

std::optional<int> FrontEnd::checkOutputs(const std::vector<report::NamedFile>& outputs,
                                          std::vector<report::NamedFile> inputs, bool readsStandardInput) const {
  inputs.push_back(report::standardOutputFile());
  if (readsStandardInput) inputs.push_back(report::standardInputFile());
  const std::string clash = report::reportClash(outputs, inputs);
  if (!clash.empty()) return inputError(clash);
  for (const report::NamedFile& output : outputs) {
    std::string error;
    if (!output.path.empty() && !report::reportPathUsable(output.path, output.what, error)) return inputError(error);
  }
  return std::nullopt;
}

int FrontEnd::outputError() {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  return errno != 0 ? errno : EIO;
}

void FrontEnd::sayOutputLost(int error) const { say(std::string("could not write standard output: ") + std::strerror(error)); }

int FrontEnd::finish(int status) const {
  const int error = outputError();
  if (error == 0) return status;
  sayOutputLost(error);
  // A stop signal keeps its own status: the output is cut short either way.
  return stopSignal() != 0 && status == signalExitStatus(stopSignal()) ? status : kExitLostOutput;
}

int FrontEnd::stopSignal() { return tools::stopSignal(); }

int FrontEnd::interrupted(const std::string& where) const {
  const int signal = stopSignal();
  say(std::string("interrupted by ") + signalName(signal) + where);
  return signalExitStatus(signal);
}

int FrontEnd::uncaught(const char* what) const {
  std::fflush(stdout);
  say(what != nullptr ? std::string(what) : std::string("an unexpected error ended the program"));
  return kExitUncaught;
}

} // namespace tools
