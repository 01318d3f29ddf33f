// report/check_context.cpp - the check's own facts: times, labels, the log's digest.
#include "report/check_context.h"

#include <ctime> // gmtime_r, strftime
#include <new>   // bad_alloc: a digest context that cannot be made

#include <openssl/evp.h> // EVP_sha256, EVP_Digest*

namespace report {

// Supplies three independent pieces for a report: a UTC time text, a checked label, and the size
// and SHA-256 of the log. LogDigest keeps a running OpenSSL context, and a null context is its
// mark for counting bytes only. Bytes go in through update, and sha256 can be asked at any point
// between updates. A digest that cannot be set up or finished is thrown as bad_alloc and never
// returned as an empty text.
std::string isoTime(Clock::time_point t) {
  const std::time_t seconds = Clock::to_time_t(t);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  // strftime returns the length written, or 0 if the text does not fit, which would give an empty
  // string.
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, n);
}

std::string parseLabel(const std::string& argument, std::pair<std::string, std::string>& label) {
  // The split is at the first '=', so "a=b=c" gives the key "a" and the value "b=c". label is
  // written only after both halves have passed.
  const std::size_t eq = argument.find('=');
  if (eq == std::string::npos) return "a label is KEY=VALUE";
  const std::string key = argument.substr(0, eq), value = argument.substr(eq + 1);
  if (key.empty()) return "a label's KEY is empty";
  for (const char c : key) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-' || c == '.';
    if (!word) return "a label's KEY is letters, digits, '_', '-' and '.'";
  }
  if (value.empty()) return "label " + key + " has an empty VALUE";
  for (const char ch : value) {
    // Plain char may be signed. Without the cast a UTF-8 byte such as 0xC3 would be negative and
    // be refused as a control byte.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return "label " + key + "'s VALUE holds a control byte";
  }
  label = {key, value};
  return {};
}

LogDigest::LogDigest(bool sha256) : context_(sha256 ? EVP_MD_CTX_new() : nullptr) {
  if (!sha256) return;
  if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
    // A constructor that throws gets no destructor call, so the context is freed here.
    EVP_MD_CTX_free(context_);
    throw std::bad_alloc();
  }
}

LogDigest::~LogDigest() { EVP_MD_CTX_free(context_); }

void LogDigest::update(const void* data, std::size_t n) {
  if (context_ != nullptr) EVP_DigestUpdate(context_, data, n);
  size_ += n;
}

std::string LogDigest::sha256() const {
  if (context_ == nullptr) return {};
  // A copy is finished, so more bytes can follow (a --follow report before the log's end).
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool ok = copy != nullptr && EVP_MD_CTX_copy_ex(copy, context_) == 1 &&
                  EVP_DigestFinal_ex(copy, digest, &length) == 1;
  EVP_MD_CTX_free(copy);
  if (!ok) throw std::bad_alloc();
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xA5 becomes "a5", and 32 bytes become 64 digits.
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

} // namespace report
