// Parse errors as values, and a cursor over one level of a token stream.
//
// Every parser in the core (the Rust grammar and the attribute grammar) reads
// through a Cursor and reports failures as a ParseError. An error is placed on
// the token about to be read; at the end of a delimited group it is placed on
// the group's closing delimiter (or on the call site at the top level) and
// its message gets the prefix "unexpected end of input, ".
#ifndef FERROW_SYNTAX_CURSOR_H
#define FERROW_SYNTAX_CURSOR_H

#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "syntax/token.h"

namespace ferrow {

struct Diagnostic {
  std::string message;
  SpanId start = kCallSite;
  SpanId end = kCallSite;
};

// One or more messages; the first hard error of a parse ends it.
struct ParseError {
  std::vector<Diagnostic> messages;

  // The message by view, and defined out of line: a std::string
  // parameter would be built and destroyed at every call site.
  static ParseError at(SpanId span, std::string_view message);
  const std::string& message() const { return messages.front().message; }
  SpanId span() const noexcept { return messages.front().start; }
};

// A value or a ParseError.
//
// The value is held in a union of its own rather than a std::optional:
// each Result type of the core would otherwise instantiate optional's
// layers of bases and constrained members, which costs every unit of the
// macro's build more to compile than the few members here.
template <class T>
class [[nodiscard]] Result {
 public:
  // By reference, not by value: a parameter would be one more object for
  // every caller to move from and destroy.
  Result(T&& value) : ok_(true) { new (&value_) T(std::move(value)); }
  Result(const T& value) : ok_(true) { new (&value_) T(value); }
  Result(ParseError&& error) : error_(std::move(error)) {}
  Result(const ParseError& error) : error_(error) {}
  Result(Result&& other) noexcept(std::is_nothrow_move_constructible_v<T>)
      : ok_(other.ok_), error_(std::move(other.error_)) {
    if (ok_) new (&value_) T(std::move(other.value_));
  }
  Result(const Result& other) : ok_(other.ok_), error_(other.error_) {
    if (ok_) new (&value_) T(other.value_);
  }
  Result& operator=(const Result&) = delete;
  ~Result() {
    if (ok_) value_.~T();
  }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  T& operator*() { return value_; }
  const T& operator*() const { return value_; }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }
  T take() { return std::move(value_); }
  ParseError& error() { return error_; }
  const ParseError& error() const { return error_; }

 private:
  union {
    T value_;  // alive exactly when ok_
  };
  bool ok_ = false;
  ParseError error_;
};

// A cursor over the token trees of [begin, end) of one stream: the top level
// of an argument list, or the contents of one group. Copying a cursor is
// cheap, which is how parsers look ahead and backtrack.
class Cursor {
 public:
  // `scope_span` is where end-of-input errors go: the closing delimiter of
  // the enclosing group, or the call site at the top level.
  Cursor(const TokenStream& ts, size_t begin, size_t end, SpanId scope_span)
      : ts_(&ts), pos_(begin), end_(end), scope_span_(scope_span) {}
  explicit Cursor(const TokenStream& ts)
      : Cursor(ts, 0, ts.size(), kCallSite) {}

  const TokenStream& stream() const noexcept { return *ts_; }
  size_t pos() const noexcept { return pos_; }
  size_t end() const noexcept { return end_; }
  SpanId scope_span() const noexcept { return scope_span_; }
  bool eof() const noexcept { return pos_ >= end_; }

  // The current token (an Open token for a group); eof() must be false.
  const Token& token() const noexcept { return (*ts_)[pos_]; }
  // The token starting the n-th tree from here, or nullptr past the end.
  const Token* peek(size_t n = 0) const noexcept;

  bool is_ident(std::string_view name) const noexcept {
    return !eof() && token().is_ident(name);
  }
  bool is_punct(char c) const noexcept { return !eof() && token().is_punct(c); }
  // A multi-character operator such as "::", "->" or "..=": joint
  // characters followed by the last one (of any spacing).
  bool is_op(std::string_view op) const noexcept;
  bool is_group(Delimiter d) const noexcept {
    return !eof() && token().is_open(d);
  }
  bool is_literal() const noexcept { return !eof() && token().is_literal(); }

  // Moves past the current token tree (a whole group with its contents).
  void advance() noexcept { pos_ = ts_->tree_end(pos_); }
  void advance_op(std::string_view op) noexcept {
    for (size_t i = 0; i < op.size(); ++i) advance();
  }
  void set_pos(size_t pos) noexcept { pos_ = pos; }

  // A cursor over the contents of the group at the current position.
  Cursor group_contents() const noexcept;

  // The span of the current token, or the scope span at the end.
  SpanId span() const noexcept { return eof() ? scope_span_ : token().span; }

  // An error at the current token, or, at the end, at the scope span with
  // the end-of-input prefix.
  ParseError error(std::string_view message) const;

 private:
  const TokenStream* ts_;
  size_t pos_;
  size_t end_;
  SpanId scope_span_;
};

// Builds the "expected ..." message from the descriptions of the
// alternatives tried: "expected X", "expected X or Y", or
// "expected one of: X, Y, Z".
std::string expected_message(const std::vector<std::string_view>& expected);

// One-token look-ahead that remembers what it was asked for, so that a
// failed choice can say what would have been accepted.
class Lookahead1 {
 public:
  explicit Lookahead1(const Cursor& cursor) : cursor_(cursor) {}
  // Out of line, like test(): the vector's members are then instantiated
  // in cursor.cpp alone, not in every unit that looks ahead.
  ~Lookahead1();

  // Each test records `description` when it fails.
  bool ident(std::string_view name, std::string_view description);
  bool punct(char c, std::string_view description);
  bool test(bool matches, std::string_view description);
  // The error for "none of the alternatives matched", placed by the cursor's
  // position rule.
  ParseError error() const {
    return cursor_.error(expected_message(expected_));
  }
  std::string message() const { return expected_message(expected_); }

 private:
  const Cursor& cursor_;
  std::vector<std::string_view> expected_;
};

}  // namespace ferrow

#endif  // FERROW_SYNTAX_CURSOR_H
