// The wire format between the Rust bridge and the core, as C++ sees it.
//
// The layout is described once, in include/ferrow_core.h. The bridge writes
// input buffers and reads output buffers; the core does the opposite. The
// other two directions (encode_input, decode_output) exist for the tests,
// the tools and the fuzzers, and check exactly what the bridge checks.
//
// Every decoder validates lengths, counts, kinds, flags, span handles, text
// ranges and UTF-8 before it builds a token, and none of them recurses: a
// group nested 100,000 deep costs a 100,000-entry vector, not stack.
#ifndef FERROW_ABI_WIRE_H
#define FERROW_ABI_WIRE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/token.h"

namespace ferrow::wire {

// The record kinds. The first five equal TokenKind's values; Ref only
// appears in output buffers, Opaque only in input buffers.
enum class RecordKind : uint8_t {
  Ident,
  Punct,
  Literal,
  Open,
  Close,
  Ref,
  Opaque
};

inline constexpr size_t kRecordSize = 16;
inline constexpr size_t kInputHeaderSize = 28;
inline constexpr size_t kOutputHeaderSize = 16;
inline constexpr uint32_t kVersion = 2;
// Flags of the input header.
inline constexpr uint32_t kNoRefs = 1;
inline constexpr uint32_t kKnownFlags = kNoRefs;
// Counts are kept below this so that partner offsets (int32) and origins
// (below kNoOrigin) always fit.
inline constexpr uint64_t kMaxRecords = 0x7fffffff;

// The decoded input of one expansion.
struct Input {
  TokenStream args;
  TokenStream item;
  // FERROW_INPUT_* flags.
  uint32_t flags = 0;
  // Every span handle of the input, and every one the output may use, is
  // below this.
  uint32_t span_count = 1;
  // The number of input token trees: every token but Close tokens and
  // the Close tokens of Opaque groups. Their origins are 0, 1, ... in order
  // over `args` and then `item`.
  uint32_t tree_count = 0;
  // How many groups arrived as Opaque records.
  uint32_t opaque_groups = 0;
};

struct WireError {
  std::string message;
  // The output needs the contents of a group that arrived as Opaque: the
  // bridge must send the input again with every token.
  bool needs_full_input = false;
};

// Decodes an input buffer into `out` (which must be fresh). The streams keep
// their own copy of the text, so `buffer` need not outlive them.
std::optional<WireError> decode_input(std::span<const uint8_t> buffer,
                                      Input& out);

// Encodes the expansion `out` of `input`. A token tree that is exactly an
// input tree (every token equal to the input token it came from, spans
// included, in the same order) becomes one Ref record, unless the input
// asked for none; everything else is written out. Fails, leaving `buffer`
// unspecified, when `out` is not well formed or holds something the bridge
// would reject (a span handle out of range, a bad punctuation character,
// empty or invalid text), or when an opaque input group would have to be
// written out rather than referred to (`needs_full_input`).
std::optional<WireError> encode_output(const TokenStream& out,
                                       const Input& input,
                                       std::vector<uint8_t>& buffer);

// Encodes two streams as an input buffer, every token as a record; with
// `opaque_body`, as the bridge does, when the item's last token tree is a
// brace group, each group nested in it becomes one Opaque record.
std::optional<WireError> encode_input(const TokenStream& args,
                                      const TokenStream& item,
                                      uint32_t span_count, uint32_t flags,
                                      std::vector<uint8_t>& buffer,
                                      bool opaque_body = false);

// Decodes an output buffer the way the bridge does, replacing each Ref by a
// copy of that input tree (origins kept). When `refs` is given, it receives
// the tree index of every Ref record in order.
std::optional<WireError> decode_output(std::span<const uint8_t> buffer,
                                       const Input& input, TokenStream& out,
                                       std::vector<uint32_t>* refs = nullptr);

// For tests and tools: `out`, decoded against an input whose item had
// opaque groups, with each opaque group replaced by the group it stands for
// in `full_item`, the same item with every token. Fails when the two items
// do not correspond. Defined in via_wire.cpp, which the macro's build
// leaves out.
std::optional<WireError> fill_opaque_groups(const TokenStream& out,
                                            const TokenStream& opaque_item,
                                            const TokenStream& full_item,
                                            TokenStream& filled);

// For tests and tools: expands through ferrow_expand as the bridge does,
// with the body one level deep when `opaque_body`. Returns the status; on
// FERROW_OK, `out` is the expansion with its Refs and opaque groups
// resolved, otherwise `message` says why (empty for
// FERROW_NEED_FULL_INPUT).
int32_t expand_through_wire(const TokenStream& args, const TokenStream& item,
                            bool opaque_body, TokenStream& out,
                            std::string& message);

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool valid_utf8(std::string_view text);

// Whether `c` is a character that can be a punctuation token.
bool is_punct_char(uint32_t c);

}  // namespace ferrow::wire

#endif  // FERROW_ABI_WIRE_H
