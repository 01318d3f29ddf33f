// sim/console.cpp - the simulated debug console and the host side of __sys_write0.
#include "sim/console.h"

#include <cstdint>

#include "libc/stdio/stdio.h" // __sys_write0's declaration

namespace sim {

Console::Console() : sink_(streamSink(stdout)) {}

void Console::write0(const std::string& text) {
  ++requests_;
  if (keep_) {
    batches_.push_back(text);
    text_ += text;
  }
  if (sink_) sink_(text);
}

void Console::setSink(Sink sink) { sink_ = std::move(sink); }
void Console::setKeep(bool keep) { keep_ = keep; }

void Console::withdraw(std::size_t count) {
  for (; count > 0 && !batches_.empty(); --count) {
    text_.resize(text_.size() - batches_.back().size());
    batches_.pop_back();
  }
}

void Console::clear() {
  batches_.clear();
  text_.clear();
  requests_ = 0;
}

Console::Sink Console::streamSink(std::FILE* stream) {
  return [stream](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
  };
}

namespace {
Console* installed = nullptr;
Console& defaultConsole() {
  static Console console;
  return console;
}
} // namespace

Console& currentConsole() { return installed ? *installed : defaultConsole(); }
void setCurrentConsole(Console* console) { installed = console; }

} // namespace sim

// The host's SYS_WRITE0: the debug host writes the string up to its NUL.
extern "C" std::int32_t __sys_write0(const char* text) {
  sim::currentConsole().write0(text);
  return 0;
}
