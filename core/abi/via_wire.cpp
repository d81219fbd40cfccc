// One expansion through the C interface, as the bridge makes it: for the
// tests and tools that compare what the bridge would get back.
#include <algorithm>

#include "abi/wire.h"
#include "ferrow_core.h"

namespace ferrow::wire {

// Encodes both streams, passes the bytes to ferrow_expand and decodes its answer. The same bytes
// are also decoded here, because resolving Refs and opaque groups needs the numbered input trees.
int32_t expand_through_wire(const TokenStream& args, const TokenStream& item,
                            bool opaque_body, TokenStream& out,
                            std::string& message) {
  // Handles must be below the count, so a highest span of 6 gives 7; starting at 1 keeps call site
  // 0 valid for empty streams.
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
  if (auto e = decode_input(buf, in)) {
    message = "cannot decode the input: " + e->message;
    return FERROW_ERROR;
  }
  uint8_t* raw = nullptr;
  size_t len = 0;
  int32_t status = ferrow_expand(buf.data(), buf.size(), &raw, &len);
  if (status == FERROW_OK) {
    TokenStream decoded;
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
    // The error text has no trailing NUL, hence the explicit length.
    message.assign(reinterpret_cast<const char*>(raw), len);
  }
  // Failures after the call set `status` instead of returning, so that `raw` is released here on
  // every path.
  ferrow_free(raw, len);
  return status;
}

}  // namespace ferrow::wire
