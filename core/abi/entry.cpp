// The C entry points. Everything that can fail is caught here: a malformed
// input, an output the wire cannot carry, and any exception out of the core,
// std::bad_alloc included, all come back as FERROW_ERROR with a message.
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "abi/wire.h"
#include "ferrow_core.h"
#include "instrument/instrument.h"

namespace {

// Hands `size` bytes from `first` and `second` to the caller. Never throws;
// on allocation failure the caller gets NULL.
void give(uint8_t** out, size_t* out_len, const void* first, size_t first_len,
          const void* second = nullptr, size_t second_len = 0) {
  size_t size = first_len + second_len;
  auto* buf = new (std::nothrow) uint8_t[size == 0 ? 1 : size];
  if (buf == nullptr) return;
  if (first_len != 0) std::memcpy(buf, first, first_len);
  if (second_len != 0) std::memcpy(buf + first_len, second, second_len);
  *out = buf;
  *out_len = size;
}

int32_t fail(uint8_t** out, size_t* out_len, std::string_view what,
             std::string_view detail = {}) {
  give(out, out_len, what.data(), what.size(), detail.data(), detail.size());
  return FERROW_ERROR;
}

}  // namespace

extern "C" int32_t ferrow_expand(const uint8_t* input, size_t len,
                                 uint8_t** out, size_t* out_len) {
  if (out == nullptr || out_len == nullptr) return FERROW_ERROR;
  *out = nullptr;
  *out_len = 0;
  if (input == nullptr && len != 0) return fail(out, out_len, "null input");
  try {
    ferrow::wire::Input in;
    if (auto e = ferrow::wire::decode_input({input, len}, in)) {
      return fail(out, out_len, "malformed input buffer: ", e->message);
    }
    ferrow::TokenStream expansion;
    if (in.opaque_groups == 0) {
      expansion = ferrow::instrument(in.args, in.item);
    } else if (!ferrow::body_can_stay_unparsed(in.item)) {
      return FERROW_NEED_FULL_INPUT;
    } else if (auto shallow =
                   ferrow::instrument_unparsed_body(in.args, in.item)) {
      expansion = std::move(*shallow);
    } else {
      return FERROW_NEED_FULL_INPUT;
    }
    std::vector<uint8_t> buffer;
    if (auto e = ferrow::wire::encode_output(expansion, in, buffer)) {
      if (e->needs_full_input) return FERROW_NEED_FULL_INPUT;
      return fail(out, out_len, "cannot encode the expansion: ", e->message);
    }
    give(out, out_len, buffer.data(), buffer.size());
    return *out != nullptr ? FERROW_OK : FERROW_ERROR;
  } catch (const std::bad_alloc&) {
    return fail(out, out_len, "out of memory");
  } catch (const std::exception& e) {
    return fail(out, out_len, "unexpected exception: ", e.what());
  } catch (...) {
    return fail(out, out_len, "unexpected exception");
  }
}

extern "C" void ferrow_free(uint8_t* buffer, size_t len) {
  (void)len;
  delete[] buffer;
}
