// report/capture_reader.cpp - a capture's lines with noise, prefix and foreign fronts taken off.
#include "report/capture_reader.h"

#include "report/console_lines.h" // kToolLines, toolLineOf

namespace report {

namespace {

// An escape sequence at text[0] (ESC): its length, or 0 when it is cut by the line's end.
std::size_t escapeLength(std::string_view text) {
  // The result is at least 1 for a text that starts with ESC, so noiseLength moves on at every
  // escape. A lone ESC, or a sequence cut by the line's end, takes all that is left.
  if (text.size() < 2) return text.size();
  const unsigned char kind = static_cast<unsigned char>(text[1]);
  std::size_t at = 2;
  if (kind == '[') { // CSI: parameters, intermediates, a final byte
    while (at < text.size() && static_cast<unsigned char>(text[at]) >= 0x20 && static_cast<unsigned char>(text[at]) <= 0x3F) ++at;
    return at < text.size() ? at + 1 : at;
  }
  if (kind == ']' || kind == 'P' || kind == '_' || kind == '^') { // OSC and strings: to BEL or ESC '\'
    while (at < text.size()) {
      if (text[at] == '\a') return at + 1;
      if (text[at] == '\x1b' && at + 1 < text.size() && text[at + 1] == '\\') return at + 2;
      ++at;
    }
    return at;
  }
  // The index runs one ahead of the byte tested, so the final byte is already counted: "ESC ( B"
  // goes from 2 to 3 at '(' and stops at 'B' with length 3. Where the line ends after '(' it is
  // one too far, which the return below cuts back.
  while (at - 1 < text.size() && static_cast<unsigned char>(text[at - 1]) >= 0x20 &&
         static_cast<unsigned char>(text[at - 1]) <= 0x2F) {
    ++at; // intermediates ("ESC ( B")
  }
  return at <= text.size() ? at : text.size();
}

void appendUtf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC, for example, becomes E2 82 AC: the top 4 bits, then twice 6 bits.
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// On false v may hold the digits read so far, so it counts only after true.
bool hex4(std::string_view s, std::size_t at, std::uint32_t& v) {
  if (at + 4 > s.size()) return false;
  v = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    const char c = s[k];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  return true;
}

} // namespace

// Spaces end the noise, tabs do not. The result can be the whole text, which is how shape() comes
// to see an empty body.
std::size_t noiseLength(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == 0x1b) {
      at += escapeLength(text.substr(at));
    } else if (c < 0x20 || c == 0x7f) {
      ++at;
    } else if (c == 0xEF && text.substr(at, 3) == "\xEF\xBB\xBF") {
      // The byte order mark is itself well-formed UTF-8, so it is tested before the check for
      // broken sequences, which would let it stand as text.
      at += 3;
    } else if (c >= 0x80 && utf8Sequence(text, at) == 0) {
      ++at;
    } else {
      break;
    }
  }
  return at;
}

std::size_t findToolLine(std::string_view text) {
  std::size_t best = std::string_view::npos;
  for (const ToolLineRow& r : kToolLines) {
    // A marker alone is not enough, toolLineOf has to accept the text from there on; a rejected
    // one sends the search one byte further. Later rows look only in front of the best place so
    // far, so the leftmost line wins whatever the order of the table.
    for (std::size_t at = text.find(r.marker); at != std::string_view::npos && at < best; at = text.find(r.marker, at + 1)) {
      if (toolLineOf(text.substr(at)) != nullptr) {
        best = at;
        break;
      }
    }
  }
  return best;
}

void decodeJsonString(std::string_view s, std::string& out) {
  out.clear();
  for (std::size_t at = 0; at < s.size(); ++at) {
    if (s[at] != '\\' || at + 1 >= s.size()) {
      out += s[at];
      continue;
    }
    const char e = s[++at];
    switch (e) {
      case '"': case '\\': case '/': out += e; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t cp = 0, low = 0;
        if (!hex4(s, at + 1, cp)) {
          out += "\\u";
          break;
        }
        at += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF && at + 2 < s.size() && s[at + 1] == '\\' && s[at + 2] == 'u' &&
            hex4(s, at + 3, low) && low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          at += 6;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
          cp = 0xFFFD; // a lone surrogate
        }
        appendUtf8(cp, out);
        break;
      }
      default:
        out += '\\';
        out += e;
    }
  }
}

// Overwrites message_ for a JSON form, so shape() decodes the chosen form's message again rather
// than rely on what the last trial left there.
bool CaptureReader::carriesToolLine(std::string_view body, const PrefixMatch& m) {
  if (m.foreign) return false;
  std::string_view text = body.substr(m.length);
  if (m.jsonString) {
    decodeJsonString(m.message, message_);
    text = message_;
  }
  text.remove_prefix(noiseLength(text));
  return findToolLine(text) != std::string_view::npos;
}

void CaptureReader::probe(const char* data, std::size_t n) {
  // Falls to 0 once kProbeBytes have been seen, so later calls change nothing.
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, kProbeBytes - probed_));
  for (std::size_t k = 0; k < take; ++k) {
    const unsigned char c = static_cast<unsigned char>(data[k]);
    // The count of bytes still due outlives the call, so a character split between two pieces of
    // input is not taken for binary. A byte that breaks a sequence costs one for the sequence and
    // is then judged on its own.
    if (continuation_ > 0) {
      if (c >= 0x80 && c <= 0xBF) {
        --continuation_;
        continue;
      }
      binaryBytes_ += 1; // the sequence before was cut short
      continuation_ = 0;
    }
    if (c >= 0xC2 && c <= 0xF4) {
      continuation_ = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    } else if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != 0x1b) ||
               c == 0x7f) {
      ++binaryBytes_;
    }
  }
  probed_ += take;
}

// More than a third of the probed bytes must be binary: 334 of 1000 are enough, 333 are not. A
// single line of the tool outweighs them.
bool CaptureReader::looksBinary() const { return facts_.toolLines == 0 && probed_ > 0 && binaryBytes_ * 3 > probed_; }

std::size_t stampLikePrefix(std::string_view text, std::string& shape) {
  static constexpr std::string_view kPunctuation = "[](){}<>:.,-+/|=_@#";
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t end = 0, digits = 0, k = 0;
  for (; k < text.size(); ++k) {
    const char c = text[k];
    const bool between = (c == 'T' || c == 'Z') && k > 0 && isDigit(text[k - 1]);
    if (isDigit(c)) {
      ++digits;
    } else if (c == ' ') {
      // The prefix ends behind the last space that has at least 4 digits before it, so a short
      // number such as "12 " does not pass for a stamp.
      if (digits >= 4) end = k + 1;
    } else if (kPunctuation.find(c) == std::string_view::npos && !between) {
      break;
    }
  }
  if (end == 0 || end >= text.size()) return 0;
  // "2026/12/24 10:00:01.123 boot" gives the shape "9999/99/99 99:99:99.999 ", equal for all
  // stamps of that layout.
  shape.assign(text.substr(0, end));
  for (char& c : shape) {
    if (isDigit(c)) c = '9';
  }
  return end;
}

void CaptureReader::samplePrefix(const RawLine& raw, std::string_view body) {
  // Lines without a prefix count too: seemsUnknownPrefix() measures its majority against this
  // number.
  ++facts_.sampledLines;
  std::string shape;
  const std::size_t length = stampLikePrefix(body, shape);
  if (length == 0) return;
  if (facts_.unknownPrefix.text.empty()) {
    facts_.unknownPrefix = CaptureSample{raw.number, shownText(body.substr(0, length))};
    prefixShape_ = shape;
  }
  if (shape == prefixShape_) ++facts_.unknownPrefixLines;
}

CaptureFacts CaptureReader::facts() const {
  CaptureFacts f = facts_;
  f.lineEnds = lines_.ends();
  // Asked of the axis at this moment, since a count since the start can still turn out to be a
  // delta.
  f.timeKind = form_ != nullptr ? axis_.kind() : TimeKind::None;
  return f;
}

void CaptureReader::time(RawLine& line, const PrefixMatch& m) {
  // The axis measures each stamp against the one before, so this has to run once a line and in the
  // order of the lines.
  line.timed = axis_.place(m, facts_, line.seconds);
  ++facts_.timedLines;
  if (m.fractionDigits > facts_.fractionDigits) facts_.fractionDigits = m.fractionDigits;
}

RawLine CaptureReader::shape(const RawLine& raw) {
  RawLine out = raw;
  const std::string_view whole = raw.text;
  const std::size_t front = noiseLength(whole);
  std::string_view body = whole.substr(front);

  // The prefix: the capture's own form once known; while it is not, every form in turn.
  PrefixMatch m;
  const PrefixForm* form = nullptr;
  if (form_ != nullptr) {
    if (form_->match(body, m)) form = form_;
  } else if (detecting_) {
    // The first form behind which a line of the tool follows; else the first that matches at all.
    PrefixMatch first;
    for (const PrefixForm& f : kPrefixForms) {
      // A recogniser may write to m and then fail (tioClock sets the period before it looks at the
      // line), so every row starts with a fresh match.
      m = PrefixMatch{};
      if (!f.match(body, m)) continue;
      if (form == nullptr) form = &f, first = m;
      if (carriesToolLine(body, m)) {
        form = &f;
        first = m;
        break;
      }
    }
    m = first;
  }
  std::size_t noise = front;
  if (form != nullptr) {
    if (m.foreign) {
      // The capture program's own record: a foreign line with its stamp, never searched.
      if (form == form_) time(out, m);
      out.text = whole;
      return out;
    }
    if (m.jsonString && m.message.find('\\') == std::string_view::npos) {
      body = m.message; // nothing escaped: the text as it stands
    } else if (m.jsonString) {
      // Line ends escaped inside the record become real ones here and are dropped, as they are no
      // part of the console text.
      decodeJsonString(m.message, message_);
      while (!message_.empty() && (message_.back() == '\n' || message_.back() == '\r')) message_.pop_back();
      body = message_;
    } else {
      body.remove_prefix(m.length);
    }
    const std::size_t after = noiseLength(body);
    noise += after;
    body.remove_prefix(after);
  }

  std::size_t at = toolLineOf(body) != nullptr ? 0 : findToolLine(body);
  if (at != std::string_view::npos && form != nullptr && form_ == nullptr) {
    // The first line of the tool behind a prefix settles the capture's form.
    form_ = form;
    facts_.prefixForm = std::string(form->name);
    // Has to come before time() below, which places this same line's stamp as the first on the
    // axis. Prefixed lines before this one stay without a time.
    axis_.start(*form, m);
  } else if (at != std::string_view::npos && form_ == nullptr && detecting_ && ++unprefixedToolLines_ >= kDetectToolLines) {
    // After enough lines of the tool without a prefix the forms are no longer tried, so a later
    // line that happens to look like one keeps its text.
    detecting_ = false;
  }
  if (form != nullptr && form == form_) time(out, m);

  if (at == std::string_view::npos) {
    if (form == nullptr && facts_.toolLines == 0 && facts_.sampledLines < CaptureFacts::kPrefixSample && !body.empty()) {
      samplePrefix(raw, body);
    }
    if (body.empty() && noise > 0) {
      // Such a line is left out of noiseLines and noiseBytes.
      ++facts_.noiseOnlyLines;
      out.text = whole; // shown as it came
      return out;
    }
    if (noise > 0) {
      ++facts_.noiseLines;
      facts_.noiseBytes += noise;
    }
    // A foreign line is shown with its stamp; the log's last line without it, where the checker
    // tells a line of the tool cut short by the end of the capture.
    out.text = raw.last ? body : whole.substr(front);
    return out;
  }
  ++facts_.toolLines;
  if (noise > 0) {
    ++facts_.noiseLines;
    facts_.noiseBytes += noise;
  }
  if (at > 0) {
    ++facts_.foreignFronts;
    // Only the samples stop at kSamples; the count goes on.
    if (facts_.foreignFrontSamples.size() < CaptureFacts::kSamples) {
      facts_.foreignFrontSamples.push_back(CaptureSample{raw.number, shownText(whole)});
    }
  }
  out.text = body.substr(at);
  return out;
}

} // namespace report
