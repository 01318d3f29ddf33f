// libc/stdio/str_output.cpp - the string stream: bounded plain byte stores into the caller's array.
#include "libc/stdio/output.h"

namespace dvd {

void __strWritec(__output* stream, char ch) {
  __strOutput* str = static_cast<__strOutput*>(stream);
  if (str->idx < str->size) str->dst[str->idx] = ch;
  ++str->idx;
}

void __strFlush(__output* stream) {
  __strOutput* str = static_cast<__strOutput*>(stream);
  if (str->idx < str->size) {
    str->dst[str->idx] = '\0';
  } else if (str->size != 0) {
    // Output did not fit: the terminator takes the place of the last character stored.
    str->dst[str->size - 1] = '\0';
  }
  // An array of size 0 receives nothing, not even a terminator.
}

} // namespace dvd
