// sim/console.h - the simulated debug host's console: receives SYS_WRITE0 strings.
#ifndef SIM_CONSOLE_H
#define SIM_CONSOLE_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace sim {

// Every string the tool hands to SYS_WRITE0 arrives here whole, as one batch. The console keeps the
// batches (for tests), the text as the debug host shows it, and passes that text to a sink (standard
// output by default, written and flushed as it comes).
class Console {
 public:
  using Sink = std::function<void(const std::string&)>;

  Console();

  // One SYS_WRITE0 request: the text up to its NUL.
  void write0(const std::string& text);

  // Replaces the sink; an empty sink discards the text (it is still kept).
  void setSink(Sink sink);
  // Keeps the batches and the text (on by default; a long run turns it off).
  void setKeep(bool keep);

  // Takes back the last `count` kept batches and their text (all there are, when fewer are kept):
  // text that a run withheld from the sink, so what the console keeps is what was passed on.
  void withdraw(std::size_t count);

  const std::vector<std::string>& batches() const { return batches_; }
  const std::string& text() const { return text_; }
  std::size_t requests() const { return requests_; }
  void clear();

  // A sink writing to a stdio stream, flushing after each batch.
  static Sink streamSink(std::FILE* stream);

 private:
  Sink sink_;
  bool keep_ = true;
  std::vector<std::string> batches_;
  std::string text_;
  std::size_t requests_ = 0;
};

// The console that the host build's __sys_write0 writes to. Defaults to a console writing to
// standard output; a run or a test installs its own for its duration.
Console& currentConsole();
void setCurrentConsole(Console* console);  // nullptr restores the default

} // namespace sim

#endif // SIM_CONSOLE_H
