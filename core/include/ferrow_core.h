/* The C interface of the ferrow core: the only header the Rust bridge knows.
 *
 * One call expands one `#[instrument]` invocation. The bridge encodes the
 * attribute's tokens and the item's tokens into one input buffer, the core
 * answers with one output buffer; both are described below. Nothing is kept
 * between two calls, and no C++ exception or abort crosses this interface.
 */
/* clang-format off */
/*
 * All integers are little-endian. A "record" is four 32-bit words:
 *
 *   word 0  kind in bits 0..7, a kind-specific flag value in bits 8..15,
 *           bits 16..31 zero
 *   word 1  span handle (0 is the call site; Ref: 0)
 *   word 2  Ident, Literal: byte offset of the text in the text area
 *           Punct: the character (one of  = < > ! ~ + - * / % ^ & | @ . , ; : # $ ? ')
 *           Ref: the index of an input token tree
 *           Opaque: the span handle of the closing delimiter
 *           Open, Close: 0
 *   word 3  Ident, Literal: byte length of the text (at least 1); others: 0
 *
 *   kind      flag value
 *   0 Ident   1 when written `r#text` (the text is without `r#`), else 0
 *   1 Punct   1 when joint with the next punctuation, else 0
 *   2 Literal 0
 *   3 Open    delimiter: 0 ( ), 1 { }, 2 [ ], 3 invisible
 *   4 Close   delimiter, equal to its Open's
 *   5 Ref     0 (output only)
 *   6 Opaque  delimiter (input only): a whole group sent without its
 *             contents; word 1 is the span of the group
 *
 * A group is its Open record (span: the whole group), its contents and its
 * Close record (span: the closing delimiter), so records are in preorder.
 * Input token trees are numbered in preorder over the attribute stream and
 * then the item stream, counting every record except Close; an Opaque
 * group is one tree (its contents are not numbered).
 *
 * Opaque groups: the bridge may send the groups nested in the item's last
 * token tree, when that is a brace group (the function body), as Opaque
 * records. Expanding most functions never looks inside them, and walking
 * them through the compiler's token API is a good part of the macro's cost.
 * When an expansion does need them (a `const fn`, an async-wrapper body,
 * inner attributes at the head of the body), the core answers
 * FERROW_NEED_FULL_INPUT instead, and the bridge sends the input again with
 * every token. An Opaque group only ever comes back as a Ref.
 *
 * Input buffer (bridge to core):
 *   bytes 0..3   "FRWI"
 *   word  1      version (FERROW_WIRE_VERSION)
 *   word  2      flags (FERROW_INPUT_*)
 *   word  3      span count: every span handle is below it
 *   word  4      number of records of the attribute stream
 *   word  5      number of records of the item stream
 *   word  6      length of the text area in bytes
 *   then the records of the attribute stream, those of the item stream and
 *   the text area (UTF-8), and nothing after it.
 *
 * Output buffer (core to bridge):
 *   bytes 0..3   "FRWO"
 *   word  1      version
 *   word  2      number of records
 *   word  3      length of the text area
 *   then the records and the text area. A Ref record stands for a clone of
 *   input token tree #k, with its original spans.
 */
/* clang-format on */
#ifndef FERROW_CORE_H
#define FERROW_CORE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FERROW_WIRE_VERSION 2u

/* Input flag: emit no Ref records; every output token is written out. A
 * test hook that exercises the rebuilding path of the bridge; such an input
 * must not hold Opaque records. */
#define FERROW_INPUT_NO_REFS 1u

/* Results of ferrow_expand. */
#define FERROW_OK 0
#define FERROW_ERROR 1
#define FERROW_NEED_FULL_INPUT 2

/* Expands one invocation. On FERROW_OK, *out holds an output buffer of
 * *out_len bytes. On FERROW_NEED_FULL_INPUT (only for an input with Opaque
 * records), *out is NULL and the caller sends the input again without
 * them. On FERROW_ERROR, *out holds a UTF-8 message without a
 * trailing NUL saying what went wrong (a malformed input buffer, or a failure
 * inside the core), or is NULL with *out_len 0 when not even the message
 * could be allocated. Either way the caller releases *out with ferrow_free.
 * `input` may be NULL only when `len` is 0. */
int32_t ferrow_expand(const uint8_t* input, size_t len, uint8_t** out,
                      size_t* out_len);

/* Releases a buffer returned by ferrow_expand; NULL is ignored. */
void ferrow_free(uint8_t* buffer, size_t len);

#ifdef __cplusplus
}
#endif

#endif /* FERROW_CORE_H */
