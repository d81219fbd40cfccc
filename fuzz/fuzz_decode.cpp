// Arbitrary buffers into the C entry point: FERROW_ERROR with a message,
// FERROW_OK with an output buffer that decodes against the same input, or
// (for an input with opaque groups only) FERROW_NEED_FULL_INPUT. The
// entry's answer must agree with the decoder alone: a buffer the decoder
// rejects is an error, never an expansion.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "abi/wire.h"
#include "ferrow_core.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_decode: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ferrow::wire::Input in;
  bool decodes = !ferrow::wire::decode_input({data, size}, in);

  uint8_t* out = nullptr;
  size_t out_len = 0;
  int32_t rc = ferrow_expand(size == 0 ? nullptr : data, size, &out, &out_len);
  if (rc == FERROW_NEED_FULL_INPUT) {
    if (!decodes || in.opaque_groups == 0) {
      fail("asked for the whole input of an input without opaque groups");
    }
    if (out != nullptr) fail("a buffer with FERROW_NEED_FULL_INPUT");
    return 0;
  }
  if (rc != FERROW_OK && rc != FERROW_ERROR) fail("unknown result code");
  if (out == nullptr && out_len != 0) fail("length without a buffer");
  if (rc == FERROW_OK) {
    if (!decodes) fail("expanded an input the decoder rejects");
    ferrow::TokenStream back;
    if (auto e = ferrow::wire::decode_output({out, out_len}, in, back)) {
      std::fprintf(stderr, "decode_output: %s\n", e->message.c_str());
      fail("the output buffer does not decode");
    }
    if (!back.well_formed()) fail("decoded output not well formed");
  } else if (out == nullptr || out_len == 0) {
    fail("error without a message");
  }
  ferrow_free(out, out_len);
  return 0;
}
