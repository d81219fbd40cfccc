// Messages from text and numbers (see message.h).
#include "syntax/message.h"

namespace ferrow {

void MessagePart::append_to(std::string& out) const {
  if (!is_number_) {
    out += text_;
    return;
  }
  // Exactly enough: the largest 64-bit value, 18446744073709551615, has 20 digits.
  char digits[20];
  size_t n = 0;
  uint64_t v = number_;
  // Runs once even for 0, giving "0"; 507 is stored as 7, 0, 5, so the copy below goes backwards.
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) out += digits[--n];
}

// No part may view `out` itself, whose buffer can move as it grows.
void append_message(std::string& out,
                    std::initializer_list<MessagePart> parts) {
  for (const MessagePart& part : parts) part.append_to(out);
}

std::string message_of(std::initializer_list<MessagePart> parts) {
  std::string out;
  append_message(out, parts);
  return out;
}

}  // namespace ferrow
