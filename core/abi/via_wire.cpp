// One expansion through the C interface, as the bridge makes it, and the
// filling of the opaque groups of its output: for the tests and tools that
// compare what the bridge would get back.
#include <algorithm>

#include "abi/wire.h"
#include "ferrow_core.h"
#include "syntax/message.h"

namespace ferrow::wire {

// Works in two passes: the first walks both items in step to find where each opaque group sits in
// `full_item`, the second copies `out` and swaps those groups in.
std::optional<WireError> fill_opaque_groups(const TokenStream& out,
                                            const TokenStream& opaque_item,
                                            const TokenStream& full_item,
                                            TokenStream& filled) {
  // Where each opaque group of the item is, by origin, in the full item.
  std::vector<std::pair<uint32_t, size_t>> where;
  size_t i = 0;
  size_t j = 0;
  // An opaque group is just its Open and Close, so the indices drift apart: against a full group
  // of 7 tokens, i moves by 2 and j by 7.
  while (i < opaque_item.size() && j < full_item.size()) {
    const Token& t = opaque_item[i];
    if (t.opaque) {
      if (!full_item[j].is_open(t.delimiter)) break;
      where.emplace_back(t.origin, j);
      i = opaque_item.tree_end(i);
      j = full_item.tree_end(j);
    } else {
      if (full_item[j].kind != t.kind) break;
      ++i;
      ++j;
    }
  }
  // A mismatch above or one item ending early leaves an index short of its end.
  if (i != opaque_item.size() || j != full_item.size()) {
    return WireError{message_of({"the items do not correspond at token ", i})};
  }
  // Tokens are taken from both streams, so the result adopts the storage of both.
  filled.adopt_storage(out);
  filled.adopt_storage(full_item);
  std::vector<size_t> open;
  for (size_t k = 0; k < out.size(); ++k) {
    const Token& t = out[k];
    if (t.opaque) {
      size_t at = full_item.size();
      for (const auto& [origin, pos] : where) {
        if (origin == t.origin) at = pos;
      }
      if (at == full_item.size()) {
        return WireError{"an opaque group that is not in the item"};
      }
      filled.append(full_item, at, full_item.tree_end(at));
      // The loop's ++k makes up for the -1: a group at 5 with tree end 7 sets k to 6, and the next
      // pass reads 7.
      k = out.tree_end(k) - 1;
    } else if (t.is_open()) {
      // Groups are reopened rather than copied because filling changes the distance between Open
      // and Close. `open` holds positions in `filled`, innermost last, and relies on `out` being
      // balanced.
      size_t at = filled.open_group(t.delimiter, t.span);
      filled[at].origin = t.origin;
      open.push_back(at);
    } else if (t.is_close()) {
      filled.close_group(open.back(), t.span);
      open.pop_back();
    } else {
      filled.push_token(t);
    }
  }
  return std::nullopt;
}

int32_t expand_through_wire(const TokenStream& args, const TokenStream& item,
                            bool opaque_body, TokenStream& out,
                            std::string& message) {
  // The count is an exclusive bound, at least 1 because handle 0 is the call site; a highest
  // handle of 6 gives 7.
  uint32_t span_count = 1;
  for (const TokenStream* ts : {&args, &item}) {
    for (const Token& t : ts->tokens()) {
      span_count = std::max(span_count, t.span + 1);
    }
  }
  std::vector<uint8_t> buf;
  Input in;
  if (auto e = encode_input(args, item, span_count, 0, buf, opaque_body)) {
    message = "cannot encode the input: " + e->message;
    return FERROW_ERROR;
  }
  // Decoding the same bytes the core will read gives `in` the tree numbering that Refs in the
  // output point to.
  if (auto e = decode_input(buf, in)) {
    message = "cannot decode the input: " + e->message;
    return FERROW_ERROR;
  }
  uint8_t* raw = nullptr;
  size_t len = 0;
  int32_t status = ferrow_expand(buf.data(), buf.size(), &raw, &len);
  if (status == FERROW_OK) {
    TokenStream decoded;
    // From here failures set `status` instead of returning, so that `raw` still reaches
    // ferrow_free.
    if (auto e = decode_output({raw, len}, in, decoded)) {
      message = "cannot decode the output: " + e->message;
      status = FERROW_ERROR;
    } else if (in.opaque_groups == 0) {
      out = std::move(decoded);
    } else if (auto f = fill_opaque_groups(decoded, in.item, item, out)) {
      message = f->message;
      status = FERROW_ERROR;
    }
  } else if (raw != nullptr) {
    message.assign(reinterpret_cast<const char*>(raw), len);
  }
  ferrow_free(raw, len);
  return status;
}

}  // namespace ferrow::wire
