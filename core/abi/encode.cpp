// Encoding of token streams as wire buffers, and the choice of Ref records.
#include <string>
#include <utility>

#include "abi/wire.h"
#include "syntax/message.h"

namespace ferrow::wire {

namespace {

void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void patch32(std::vector<uint8_t>& buf, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) buf[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// Replaces `buf` by a header of `size` bytes: the magic, the version and
// zeros for the caller to patch.
void start_header(std::vector<uint8_t>& buf, std::string_view magic,
                  size_t size) {
  buf.assign(size, 0);
  for (size_t k = 0; k < 4; ++k) buf[k] = static_cast<uint8_t>(magic[k]);
  patch32(buf, 4, kVersion);
}

// "token N: " and the text, or the parts built by one call (see
// message.h; a braced list always takes the second form).
WireError token_error(size_t index, std::string_view text) {
  std::string m = message_of({"token ", index, ": "});
  m += text;
  return WireError{std::move(m)};
}
WireError token_error(size_t index, std::initializer_list<MessagePart> parts) {
  std::string m = message_of({"token ", index, ": "});
  append_message(m, parts);
  return WireError{std::move(m)};
}

// Writes records after the header in `buffer` and their text into `text`,
// checking each token against what the reading side accepts. The buffer is
// sized once for `max_records`; `finish` cuts it to what was written.
class RecordWriter {
 public:
  RecordWriter(std::vector<uint8_t>& buffer, std::string& text,
               uint32_t span_count, size_t max_records)
      : buffer_(buffer),
        text_(text),
        span_count_(span_count),
        at_(buffer.size()) {
    buffer_.resize(at_ + max_records * kRecordSize);
  }

  std::optional<WireError> token(const Token& t, size_t index) {
    if (t.span >= span_count_) {
      return token_error(index, {"span handle ", t.span, " is out of range (",
                                 span_count_, " spans)"});
    }
    uint32_t flag = 0;
    uint32_t a = 0;
    uint32_t b = 0;
    switch (t.kind) {
      case TokenKind::Ident:
      case TokenKind::Literal:
        if (t.text.empty()) return token_error(index, "empty text");
        if (!valid_utf8(t.text)) {
          return token_error(index, "text is not valid UTF-8");
        }
        if (text_.size() + t.text.size() > UINT32_MAX) {
          return token_error(index, "the text area is full");
        }
        flag = t.kind == TokenKind::Ident && t.raw ? 1 : 0;
        a = static_cast<uint32_t>(text_.size());
        b = static_cast<uint32_t>(t.text.size());
        text_ += t.text;
        break;
      case TokenKind::Punct:
        a = static_cast<unsigned char>(t.ch);
        if (!is_punct_char(a)) {
          return token_error(index, {"bad punctuation character ", a});
        }
        flag = t.spacing == Spacing::Joint ? 1 : 0;
        break;
      case TokenKind::Open:
        if (t.opaque) {
          WireError e = token_error(index, "a group without its contents");
          e.needs_full_input = true;
          return e;
        }
        [[fallthrough]];
      case TokenKind::Close: flag = static_cast<uint32_t>(t.delimiter); break;
    }
    write(static_cast<uint32_t>(t.kind), flag, t.span, a, b);
    return std::nullopt;
  }

  // A whole group as one record, its contents left out.
  void opaque(const Token& open, SpanId close_span) {
    write(static_cast<uint32_t>(RecordKind::Opaque),
          static_cast<uint32_t>(open.delimiter), open.span, close_span, 0);
  }

  void ref(uint32_t tree) {
    write(static_cast<uint32_t>(RecordKind::Ref), 0, 0, tree, 0);
  }

  uint64_t count() const { return count_; }

  // Drops the room that was not used.
  void finish() { buffer_.resize(at_); }

 private:
  void write(uint32_t kind, uint32_t flag, uint32_t span, uint32_t a,
             uint32_t b) {
    uint8_t* p = buffer_.data() + at_;
    put32(p, kind | flag << 8);
    put32(p + 4, span);
    put32(p + 8, a);
    put32(p + 12, b);
    at_ += kRecordSize;
    ++count_;
  }

  std::vector<uint8_t>& buffer_;
  std::string& text_;
  uint32_t span_count_;
  size_t at_;
  uint64_t count_ = 0;
};

// Equal in every field a Ref would restore: kind, text, flags, partner
// offset and span.
bool identical(const Token& x, const Token& y) {
  return x.kind == y.kind && x.delimiter == y.delimiter &&
         x.spacing == y.spacing && x.raw == y.raw && x.opaque == y.opaque &&
         x.ch == y.ch && x.partner == y.partner && x.span == y.span &&
         x.text == y.text;
}

// The input as one sequence of positions: `args`, then `item`.
class InputView {
 public:
  explicit InputView(const Input& in) : in_(in) {}
  size_t size() const { return in_.args.size() + in_.item.size(); }
  bool in_item(size_t p) const { return p >= in_.args.size(); }
  const Token& operator[](size_t p) const {
    return in_item(p) ? in_.item[p - in_.args.size()] : in_.args[p];
  }

 private:
  const Input& in_;
};

inline constexpr size_t kNone = SIZE_MAX;

// For each output token that is a copy of an input token, the position of
// that input token (kNone for the others). A token is a copy when its origin
// leads to an identical input token; a Close token is a copy when its Open
// is one and the input group has the same length.
std::vector<size_t> input_positions(const TokenStream& out, const Input& in) {
  InputView view(in);
  std::vector<size_t> by_origin(in.tree_count, kNone);
  for (size_t p = 0; p < view.size(); ++p) {
    uint32_t origin = view[p].origin;
    if (origin < by_origin.size()) by_origin[origin] = p;
  }
  std::vector<size_t> pos(out.size(), kNone);
  for (size_t i = 0; i < out.size(); ++i) {
    const Token& t = out[i];
    size_t p = kNone;
    if (t.is_close()) {
      size_t open = i - static_cast<size_t>(-static_cast<int64_t>(t.partner));
      if (pos[open] != kNone) {
        size_t q = pos[open] + (i - open);
        if (q < view.size() && view.in_item(q) == view.in_item(pos[open])) {
          p = q;
        }
      }
    } else if (t.origin < by_origin.size()) {
      p = by_origin[t.origin];
    }
    if (p != kNone && identical(t, view[p])) pos[i] = p;
  }
  return pos;
}

}  // namespace

std::optional<WireError> encode_output(const TokenStream& out,
                                       const Input& input,
                                       std::vector<uint8_t>& buffer) {
  if (!out.well_formed()) {
    return WireError{"the output token stream is not well formed"};
  }
  if (out.size() > kMaxRecords) {
    return WireError{"the output has too many tokens"};
  }
  const bool refs = (input.flags & kNoRefs) == 0;
  std::vector<size_t> pos;
  // run[i]: how many tokens from i on are copies of consecutive input
  // tokens. A tree is a Ref when the run covers all of it.
  std::vector<uint32_t> run;
  if (refs) {
    pos = input_positions(out, input);
    run.assign(out.size(), 0);
    for (size_t i = out.size(); i-- > 0;) {
      if (pos[i] == kNone) continue;
      run[i] = 1;
      if (i + 1 < out.size() && pos[i + 1] == pos[i] + 1) run[i] += run[i + 1];
    }
  }

  start_header(buffer, "FRWO", kOutputHeaderSize);
  std::string text;
  // At most one record per token.
  RecordWriter writer(buffer, text, input.span_count, out.size());
  for (size_t i = 0; i < out.size();) {
    const Token& t = out[i];
    size_t end = out.tree_end(i);
    if (refs && !t.is_close() && pos[i] != kNone && run[i] >= end - i) {
      writer.ref(t.origin);
      i = end;
      continue;
    }
    if (auto e = writer.token(t, i)) return e;
    ++i;
  }
  writer.finish();
  patch32(buffer, 8, static_cast<uint32_t>(writer.count()));
  patch32(buffer, 12, static_cast<uint32_t>(text.size()));
  buffer.insert(buffer.end(), text.begin(), text.end());
  return std::nullopt;
}

std::optional<WireError> encode_input(const TokenStream& args,
                                      const TokenStream& item,
                                      uint32_t span_count, uint32_t flags,
                                      std::vector<uint8_t>& buffer,
                                      bool opaque_body) {
  if (!args.well_formed() || !item.well_formed()) {
    return WireError{"an input token stream is not well formed"};
  }
  if (static_cast<uint64_t>(args.size()) + item.size() > kMaxRecords) {
    return WireError{"the input has too many tokens"};
  }
  // The body: the item's last token tree, when it is a brace group.
  size_t body = item.size();
  if (opaque_body && !item.empty() &&
      item[item.last_tree_start()].is_open(Delimiter::Brace)) {
    body = item.last_tree_start();
  }
  start_header(buffer, "FRWI", kInputHeaderSize);
  patch32(buffer, 8, flags);
  patch32(buffer, 12, span_count);
  std::string text;
  RecordWriter writer(buffer, text, span_count, args.size() + item.size());
  size_t index = 0;
  for (const Token& t : args.tokens()) {
    if (auto e = writer.token(t, index++)) return e;
  }
  patch32(buffer, 16, static_cast<uint32_t>(writer.count()));
  for (size_t i = 0; i < item.size();) {
    const Token& t = item[i];
    if (t.opaque || (i > body && t.is_open() && i < item.size() - 1)) {
      size_t end = item.tree_end(i);
      if (t.span >= span_count || item[end - 1].span >= span_count) {
        return token_error(index, "span handle is out of range");
      }
      writer.opaque(t, item[end - 1].span);
      index += end - i;
      i = end;
      continue;
    }
    if (auto e = writer.token(t, index++)) return e;
    ++i;
  }
  writer.finish();
  patch32(buffer, 20, static_cast<uint32_t>(writer.count() - args.size()));
  patch32(buffer, 24, static_cast<uint32_t>(text.size()));
  buffer.insert(buffer.end(), text.begin(), text.end());
  return std::nullopt;
}

}  // namespace ferrow::wire
