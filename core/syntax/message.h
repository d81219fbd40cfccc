// Messages built from text and unsigned numbers in one call:
//
//   message_of({"span handle ", span, " is out of range"})
//
// The pieces are plain values, so a call site builds an array of them and
// makes one call, where `"text " + std::to_string(n) + ...` makes and
// destroys a string for every `+`. Used on the error paths of the wire
// codec, whose messages name records, handles and lengths.
#ifndef FERROW_SYNTAX_MESSAGE_H
#define FERROW_SYNTAX_MESSAGE_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ferrow {

// Text, or an unsigned number written in decimal as std::to_string does.
class MessagePart {
 public:
  MessagePart(std::string_view text) : text_(text) {}
  MessagePart(const char* text) : text_(text) {}
  MessagePart(const std::string& text) : text_(text) {}
  MessagePart(unsigned int n) : number_(n), is_number_(true) {}
  MessagePart(unsigned long n) : number_(n), is_number_(true) {}
  MessagePart(unsigned long long n) : number_(n), is_number_(true) {}

  void append_to(std::string& out) const;

 private:
  std::string_view text_;
  uint64_t number_ = 0;
  bool is_number_ = false;
};

// Appends the parts to `out`, in order.
void append_message(std::string& out, std::initializer_list<MessagePart> parts);

// The parts as one string.
std::string message_of(std::initializer_list<MessagePart> parts);

}  // namespace ferrow

#endif  // FERROW_SYNTAX_MESSAGE_H
