// Decoding of wire buffers into token streams, with full validation.
#include <string>
#include <utility>

#include "abi/wire.h"
#include "syntax/message.h"
#include "syntax/shared.h"
#include "syntax/unicode.h"

namespace ferrow::wire {

// Compares against the full length, so text passes only when the search for a bad byte runs to its
// end.
bool valid_utf8(std::string_view text) {
  return find_invalid_utf8(text) == text.size();
}

// Takes the whole 32-bit word of the record. The range test comes first because the cast to char
// would drop the high bits: 0x12B would otherwise pass as 0x2B, which is '+'. Zero is refused too,
// as it is not in the set.
bool is_punct_char(uint32_t c) {
  static constexpr std::string_view kPunct = "=<>!~+-*/%^&|@.,;:#$?'";
  return c < 0x80 &&
         kPunct.find(static_cast<char>(c)) != std::string_view::npos;
}

namespace {

// Reads a little-endian word byte by byte, so neither the alignment of p nor the byte order of the
// host matters. Each byte is widened before its shift, since a byte promoted to int could be
// shifted into the sign bit by 24.
uint32_t load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A message of text alone, or one built by one call from its parts (see
// message.h). A braced list always takes the second form (a list converts
// to an initializer_list before anything else).
WireError error(std::string_view text) { return WireError{std::string(text)}; }
WireError error(std::initializer_list<MessagePart> parts) {
  return WireError{message_of(parts)};
}

// "record N: " and the text, or the parts.
WireError record_error(uint64_t index, std::string_view text) {
  std::string m = message_of({"record ", index, ": "});
  m += text;
  return WireError{std::move(m)};
}
WireError record_error(uint64_t index,
                       std::initializer_list<MessagePart> parts) {
  std::string m = message_of({"record ", index, ": "});
  append_message(m, parts);
  return WireError{std::move(m)};
}

// One record, split into its fields.
struct Record {
  uint32_t kind;
  uint32_t flag;
  uint32_t reserved;
  uint32_t span;
  // The use of a and b depends on the kind: offset and length in the text area for Ident and
  // Literal, the character in a for Punct, the closing span in a for Opaque, the input tree number
  // in a for Ref. Words a kind does not use must be 0.
  uint32_t a;
  uint32_t b;
};

// The first word packs kind in bits 0 to 7, flag in bits 8 to 15 and reserved in the upper half:
// bytes 02 01 00 00 give kind 2, flag 1, reserved 0. There is no bounds check here; the callers
// have run check_length before any record is loaded.
Record load_record(const uint8_t* p) {
  uint32_t w0 = load32(p);
  return Record{w0 & 0xff,     (w0 >> 8) & 0xff, w0 >> 16,
                load32(p + 4), load32(p + 8),    load32(p + 12)};
}

// Reads the records of one buffer into token streams, checking each one.
// Groups are matched with an explicit stack of open tokens.
class StreamDecoder {
 public:
  // The records are borrowed and must outlive the decoder, while the text is shared. One decoder
  // may decode several ranges of the same buffer.
  StreamDecoder(const uint8_t* records, Shared<const std::string> text,
                uint32_t span_count)
      : records_(records), text_(std::move(text)), span_count_(span_count) {}

  // Decodes records [begin, end) into `out`, which they must fill with whole
  // token trees. Ref records are accepted only when `input` is given, and
  // become copies of that input tree; Opaque records only when it is not,
  // and become empty groups marked opaque. `next_origin`, when given,
  // numbers the other tokens.
  std::optional<WireError> decode(
      uint64_t begin, uint64_t end, TokenStream& out, uint32_t* next_origin,
      const Input* input,
      const std::vector<std::pair<bool, size_t>>* input_positions,
      std::vector<uint32_t>* refs) {
    // The text views passed to push_ident and push_literal point into text_, so the stream is
    // given a share of it and does not depend on the decoder's lifetime.
    out.keep_alive(text_);
    std::vector<std::pair<size_t, uint64_t>> open;  // token index, record
    // Record numbers in errors count from the start of the buffer, not of the range: with 3
    // attribute records, the first item record is reported as record 3.
    for (uint64_t r = begin; r < end; ++r) {
      Record rec = load_record(records_ + r * kRecordSize);
      if (rec.reserved != 0) return record_error(r, "reserved bits are set");
      // Checked before the switch, so it holds for each kind. With 4 spans, handles 0 to 3 pass.
      if (rec.span >= span_count_) {
        return record_error(r, {"span handle ", rec.span, " is out of range (",
                                span_count_, " spans)"});
      }
      auto kind = static_cast<RecordKind>(rec.kind);
      // Stays true for kinds that push exactly one token which starts a tree, so that the step
      // after the switch can number it. Close, Opaque and Ref clear it.
      bool numbered = true;
      switch (kind) {
        case RecordKind::Ident:
        case RecordKind::Literal: {
          if (rec.flag > (kind == RecordKind::Ident ? 1u : 0u)) {
            return record_error(r, "bad flag value");
          }
          std::string_view text;
          if (auto e = load_text(r, rec, text)) return e;
          if (kind == RecordKind::Ident) {
            out.push_ident(text, rec.span, rec.flag == 1);
          } else {
            out.push_literal(text, rec.span);
          }
          break;
        }
        case RecordKind::Punct:
          if (rec.flag > 1) return record_error(r, "bad flag value");
          if (!is_punct_char(rec.a) || rec.b != 0) {
            return record_error(r, {"bad punctuation character ", rec.a});
          }
          out.push_punct(static_cast<char>(rec.a),
                         rec.flag ? Spacing::Joint : Spacing::Alone, rec.span);
          break;
        case RecordKind::Open:
          if (rec.flag > 3) return record_error(r, "bad delimiter");
          if (rec.a != 0 || rec.b != 0) {
            return record_error(r, "reserved words are set");
          }
          open.emplace_back(
              out.open_group(static_cast<Delimiter>(rec.flag), rec.span), r);
          break;
        case RecordKind::Close:
          // A group is numbered once, at its opening token. decode_output skips closing tokens in
          // the same way when it lists the trees.
          numbered = false;
          if (rec.flag > 3) return record_error(r, "bad delimiter");
          if (rec.a != 0 || rec.b != 0) {
            return record_error(r, "reserved words are set");
          }
          if (open.empty()) {
            return record_error(r, "closes a group that was never opened");
          }
          if (out[open.back().first].delimiter !=
              static_cast<Delimiter>(rec.flag)) {
            return record_error(
                r, {"delimiter does not match the one opened by record ",
                    open.back().second});
          }
          out.close_group(open.back().first, rec.span);
          open.pop_back();
          break;
        case RecordKind::Opaque: {
          numbered = false;
          if (input != nullptr) {
            return record_error(r, "opaque groups are only allowed in input");
          }
          if (rec.flag > 3) return record_error(r, "bad delimiter");
          if (rec.b != 0) return record_error(r, "reserved words are set");
          if (rec.a >= span_count_) {
            return record_error(
                r, {"close span handle ", rec.a, " is out of range (",
                    span_count_, " spans)"});
          }
          // One record stands for both ends of the group, so it never enters the open stack. The
          // number is set here through the index, because after close_group the last token is the
          // closing one.
          size_t at =
              out.open_group(static_cast<Delimiter>(rec.flag), rec.span);
          out[at].opaque = true;
          if (next_origin != nullptr) out[at].origin = (*next_origin)++;
          out.close_group(at, rec.a);
          ++opaque_groups_;
          break;
        }
        case RecordKind::Ref: {
          numbered = false;
          // input_positions is used without a null check of its own, so a caller that passes input
          // must pass the positions as well.
          if (input == nullptr) {
            return record_error(r, "tree references are not allowed here");
          }
          if (rec.flag != 0 || rec.span != 0 || rec.b != 0) {
            return record_error(r, "reserved fields are set");
          }
          if (rec.a >= input_positions->size()) {
            return record_error(r, {"refers to input tree ", rec.a, " of ",
                                    input_positions->size()});
          }
          // Copies the tree from its first token to its end, so a reference to a group brings its
          // contents and closing token along.
          auto [in_item, pos] = (*input_positions)[rec.a];
          const TokenStream& from = in_item ? input->item : input->args;
          out.append(from, pos, from.tree_end(pos));
          if (refs != nullptr) refs->push_back(rec.a);
          break;
        }
        default: return record_error(r, {"unknown kind ", rec.kind});
      }
      if (numbered && next_origin != nullptr) {
        out.mutable_tokens().back().origin = (*next_origin)++;
      }
    }
    // The range must close all it opens, so a group cannot begin in the attribute records and end
    // in the item records. The innermost open group is the one reported.
    if (!open.empty()) {
      return record_error(open.back().second,
                          "opens a group that is never closed");
    }
    return std::nullopt;
  }

  // The total over all decode calls so far, so decode_input reads it after both streams are done.
  uint32_t opaque_groups() const { return opaque_groups_; }

 private:
  std::optional<WireError> load_text(uint64_t r, const Record& rec,
                                     std::string_view& text) {
    if (rec.b == 0) return record_error(r, "empty text");
    // The sum is made in 64 bits; in 32 bits, offset 0xFFFFFFFF with length 2 would wrap to 1 and
    // pass.
    if (static_cast<uint64_t>(rec.a) + rec.b > text_->size()) {
      return record_error(r, "text range is outside the text area");
    }
    text = std::string_view(*text_).substr(rec.a, rec.b);
    // Each slice is checked by itself, since a range can cut a multi-byte character in two even
    // when the text area as a whole is valid.
    if (!valid_utf8(text)) return record_error(r, "text is not valid UTF-8");
    return std::nullopt;
  }

  const uint8_t* records_;
  Shared<const std::string> text_;
  uint32_t span_count_;
  uint32_t opaque_groups_ = 0;
};

// The size check must come first: the reads of magic and version below, and the header fields the
// callers load afterwards, rely on it.
std::optional<WireError> check_magic(std::span<const uint8_t> buffer,
                                     size_t header_size, std::string_view magic,
                                     std::string_view what) {
  if (buffer.size() < header_size) {
    return error({what, " buffer is too short (", buffer.size(), " bytes)"});
  }
  if (std::string_view(reinterpret_cast<const char*>(buffer.data()), 4) !=
      magic) {
    return error({what, " buffer has a bad magic number"});
  }
  uint32_t version = load32(buffer.data() + 4);
  if (version != kVersion) {
    return error(
        {what, " buffer has version ", version, ", expected ", kVersion});
  }
  return std::nullopt;
}

// The length must match exactly, so trailing bytes are refused as well as missing ones. The counts
// come from 32-bit fields held in 64 bits, so the sum cannot wrap.
std::optional<WireError> check_length(std::span<const uint8_t> buffer,
                                      size_t header_size, uint64_t records,
                                      uint64_t text_len) {
  if (records > kMaxRecords) {
    return error({"too many records (", records, ")"});
  }
  uint64_t expected = header_size + records * kRecordSize + text_len;
  if (expected != buffer.size()) {
    return error({"buffer length ", buffer.size(),
                  " does not match its header (", expected, ")"});
  }
  return std::nullopt;
}

// The text area is the last text_len bytes of the buffer. The subtraction would underflow for a
// larger text_len, so check_length has to pass first. The string holds its own copy, independent
// of the buffer.
Shared<const std::string> copy_text(std::span<const uint8_t> buffer,
                                    uint64_t text_len) {
  const uint8_t* start = buffer.data() + (buffer.size() - text_len);
  return Shared<const std::string>::make(reinterpret_cast<const char*>(start),
                                         static_cast<size_t>(text_len));
}

}  // namespace

// Fills out as it goes, so after an error it may hold part of the input; tree_count and
// opaque_groups are set only once both streams have decoded.
std::optional<WireError> decode_input(std::span<const uint8_t> buffer,
                                      Input& out) {
  if (auto e = check_magic(buffer, kInputHeaderSize, "FRWI", "input")) {
    return e;
  }
  const uint8_t* h = buffer.data();
  uint32_t flags = load32(h + 8);
  uint32_t span_count = load32(h + 12);
  uint64_t attr_records = load32(h + 16);
  uint64_t item_records = load32(h + 20);
  uint64_t text_len = load32(h + 24);
  if ((flags & ~kKnownFlags) != 0) return error("unknown input flags");
  // Beyond leaving no valid handle for input tokens, a count of 0 would also make decode_output
  // refuse Ref records, which must carry span 0 and still pass the range check.
  if (span_count == 0) return error("span count is 0");
  if (auto e = check_length(buffer, kInputHeaderSize,
                            attr_records + item_records, text_len)) {
    return e;
  }
  out.flags = flags;
  out.span_count = span_count;
  StreamDecoder decoder(h + kInputHeaderSize, copy_text(buffer, text_len),
                        span_count);
  // One counter runs through both streams: if the arguments hold 2 trees, the first item tree gets
  // number 2.
  uint32_t next_origin = 0;
  if (auto e = decoder.decode(0, attr_records, out.args, &next_origin, nullptr,
                              nullptr, nullptr)) {
    return e;
  }
  if (auto e =
          decoder.decode(attr_records, attr_records + item_records, out.item,
                         &next_origin, nullptr, nullptr, nullptr)) {
    return e;
  }
  out.tree_count = next_origin;
  out.opaque_groups = decoder.opaque_groups();
  // Output may not contain Opaque records, so a Ref is the only record that can carry such a group
  // back.
  if (out.opaque_groups != 0 && (flags & kNoRefs) != 0) {
    return error("an input without Refs holds opaque groups");
  }
  return std::nullopt;
}

// Expects an input filled by decode_input. refs may be null; otherwise it gains one entry per Ref
// record, in output order and with repeats kept.
std::optional<WireError> decode_output(std::span<const uint8_t> buffer,
                                       const Input& input, TokenStream& out,
                                       std::vector<uint32_t>* refs) {
  if (auto e = check_magic(buffer, kOutputHeaderSize, "FRWO", "output")) {
    return e;
  }
  const uint8_t* h = buffer.data();
  uint64_t records = load32(h + 8);
  uint64_t text_len = load32(h + 12);
  if (auto e = check_length(buffer, kOutputHeaderSize, records, text_len)) {
    return e;
  }
  // Where each input tree starts: in which stream, at which index.
  std::vector<std::pair<bool, size_t>> positions;
  positions.reserve(input.tree_count);
  // Must visit trees in the order decode_input numbered them: arguments first, then the item,
  // nested trees included. For no arguments and the item f(x) y, the tokens f, (, x, ) and y yield
  // indices 0, 1, 2 and 4, so Ref 1 copies (x) and Ref 3 copies y.
  for (int s = 0; s < 2; ++s) {
    const TokenStream& ts = s == 0 ? input.args : input.item;
    for (size_t i = 0; i < ts.size(); ++i) {
      if (!ts[i].is_close()) positions.emplace_back(s == 1, i);
    }
  }
  // Uses the input's span count, so output tokens can name only handles that were valid in the
  // input.
  StreamDecoder decoder(h + kOutputHeaderSize, copy_text(buffer, text_len),
                        input.span_count);
  return decoder.decode(0, records, out, nullptr, &input, &positions, refs);
}

}  // namespace ferrow::wire
