/* The C interface of the ferrow core: the only header the Rust bridge knows.
 *
 * One call expands one `#[instrument]` invocation. The bridge encodes the
 * attribute's tokens and the item's tokens into one input buffer, the core
 * answers with one output buffer; both are described below. Nothing is kept
 * between two calls, and no C++ exception or abort crosses this interface.
 *
 * All integers are little-endian. A "record" is four 32-bit words:
 *
 *   word 0  kind in bits 0..7, a kind-specific flag value in bits 8..15,
 *           bits 16..31 zero
 *   word 1  span handle (0 is the call site; Ref: 0)
 *   word 2  Ident, Literal: byte offset of the text in the text area
 *           Punct: the character (one of  = < > ! ~ + - * / % ^ & | @ . , ; : #
 * $ ? ' ) Ref: the index of an input token tree Open, Close: 0 word 3  Ident,
 * Literal: byte length of the text (at least 1); others: 0
 *
 *   kind    flag value
 *   0 Ident   1 when written `r#text` (the text is without `r#`), else 0
 *   1 Punct   1 when joint with the next punctuation, else 0
 *   2 Literal 0
 *   3 Open    delimiter: 0 ( ), 1 { }, 2 [ ], 3 invisible
 *   4 Close   delimiter, equal to its Open's
 *   5 Ref     0 (output only)
 *
 * A group is its Open record (span: the whole group), its contents and its
 * Close record (span: the closing delimiter), so records are in preorder.
 * Input token trees are numbered in preorder over the attribute stream and
 * then the item stream, counting every record except Close.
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
#ifndef FERROW_CORE_H
#define FERROW_CORE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FERROW_WIRE_VERSION 1u

/* Input flag: emit no Ref records; every output token is written out. A
 * test hook that exercises the rebuilding path of the bridge. */
#define FERROW_INPUT_NO_REFS 1u

/* Results of ferrow_expand. */
#define FERROW_OK 0
#define FERROW_ERROR 1

/* Expands one invocation. On FERROW_OK, *out holds an output buffer of
 * *out_len bytes. On FERROW_ERROR, *out holds a UTF-8 message without a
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
