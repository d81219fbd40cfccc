//! The bridge's half of the wire format described in
//! core/include/ferrow_core.h: it encodes the input token streams and
//! rebuilds a `TokenStream` from the core's output.
//!
//! Neither direction recurses per nesting level: the encoder walks groups
//! with an explicit stack of iterators, the decoder builds groups bottom-up
//! with an explicit stack of unfinished groups.

use std::fmt::Write;

use proc_macro::{
    token_stream, Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree,
};

const VERSION: u32 = 2;
const RECORD_SIZE: usize = 16;
const INPUT_HEADER_SIZE: usize = 28;
const OUTPUT_HEADER_SIZE: usize = 16;
/// Counts stay below this, as the core requires.
const MAX_RECORDS: u64 = 0x7fff_ffff;

/// Input flag: the core writes every token out and sends no Ref records.
pub(crate) const NO_REFS: u32 = 1;

const IDENT: u32 = 0;
const PUNCT: u32 = 1;
const LITERAL: u32 = 2;
const OPEN: u32 = 3;
const CLOSE: u32 = 4;
const REF: u32 = 5;
const OPAQUE: u32 = 6;

/// An encoded input with the tables that give its handles meaning.
pub(crate) struct Input {
    pub(crate) buffer: Vec<u8>,
    /// Span handle `h` stands for `spans[h]`; handle 0 is the call site.
    pub(crate) spans: Vec<Span>,
    /// Every input token tree in preorder, attribute stream first: the
    /// targets of Ref records.
    pub(crate) trees: Vec<TokenTree>,
}

struct Encoder {
    /// The records as words, copied out after the header at the end.
    records: Vec<[u32; 4]>,
    /// A String, not a Vec<u8>: `write!` then goes straight to the
    /// (optimised) standard library instead of through `io::Write`.
    text: String,
    spans: Vec<Span>,
    trees: Vec<TokenTree>,
    /// `tree`'s stack of unfinished groups, kept for its capacity.
    stack: Vec<(token_stream::IntoIter, u32, u32)>,
}

fn delimiter_code(d: Delimiter) -> u32 {
    match d {
        Delimiter::Parenthesis => 0,
        Delimiter::Brace => 1,
        Delimiter::Bracket => 2,
        Delimiter::None => 3,
    }
}

impl Encoder {
    fn span(&mut self, span: Span) -> u32 {
        self.spans.push(span);
        (self.spans.len() - 1) as u32
    }

    // The macro usually runs unoptimised (a dependency of a debug build),
    // where every call counts: the hot paths here avoid iterator adapters
    // and per-byte work; a record is one push.
    fn record(&mut self, kind: u32, flag: u32, span: u32, a: u32, b: u32) {
        self.records.push([kind | flag << 8, span, a, b]);
    }

    /// Appends the text of `value` and returns its offset and length; the
    /// length leaves out a leading `r#` when `strip_raw` and it is there.
    fn text(&mut self, value: &dyn std::fmt::Display, strip_raw: bool) -> (u32, u32, bool) {
        let start = self.text.len();
        // Writing into a String cannot fail.
        let _ = write!(self.text, "{}", value);
        let mut offset = start;
        let raw = strip_raw && self.text.as_bytes()[start..].starts_with(b"r#");
        if raw {
            offset += 2;
        }
        (offset as u32, (self.text.len() - offset) as u32, raw)
    }

    /// Encodes one token tree and everything in it.
    fn tree(&mut self, tree: TokenTree) {
        // The iterators of the enclosing groups, each with the close span
        // handle and delimiter of the group being read.
        let mut stack = std::mem::take(&mut self.stack);
        let mut next = Some(tree);
        loop {
            let tree = match next.take() {
                Some(tree) => tree,
                None => match stack.last_mut() {
                    Some((iter, _, _)) => match iter.next() {
                        Some(tree) => tree,
                        None => {
                            if let Some((_, close, delimiter)) = stack.pop() {
                                self.record(CLOSE, delimiter, close, 0, 0);
                            }
                            continue;
                        }
                    },
                    None => break,
                },
            };
            if let TokenTree::Group(g) = &tree {
                let span = self.span(g.span());
                let close = self.span(g.span_close());
                let delimiter = delimiter_code(g.delimiter());
                self.record(OPEN, delimiter, span, 0, 0);
                stack.push((g.stream().into_iter(), close, delimiter));
            } else {
                self.leaf(&tree);
            }
            self.trees.push(tree);
        }
        self.stack = stack;
    }

    /// Encodes an identifier, punctuation character or literal.
    fn leaf(&mut self, tree: &TokenTree) {
        match tree {
            TokenTree::Ident(i) => {
                let span = self.span(i.span());
                let (offset, len, raw) = self.text(i, true);
                self.record(IDENT, raw as u32, span, offset, len);
            }
            TokenTree::Punct(p) => {
                let span = self.span(p.span());
                let joint = (p.spacing() == Spacing::Joint) as u32;
                self.record(PUNCT, joint, span, p.as_char() as u32, 0);
            }
            TokenTree::Literal(l) => {
                let span = self.span(l.span());
                let (offset, len, _) = self.text(l, false);
                self.record(LITERAL, 0, span, offset, len);
            }
            TokenTree::Group(_) => unreachable!("groups are encoded by `tree`"),
        }
    }

    /// Encodes a group one level deep: its own tokens, and each group in it
    /// as one Opaque record, its contents left out.
    fn shallow_group(&mut self, group: Group) {
        let span = self.span(group.span());
        let close = self.span(group.span_close());
        let delimiter = delimiter_code(group.delimiter());
        self.record(OPEN, delimiter, span, 0, 0);
        let contents = group.stream();
        self.trees.push(TokenTree::Group(group));
        for tree in contents {
            if let TokenTree::Group(g) = &tree {
                let span = self.span(g.span());
                let inner_close = self.span(g.span_close());
                self.record(OPAQUE, delimiter_code(g.delimiter()), span, inner_close, 0);
            } else {
                self.leaf(&tree);
            }
            self.trees.push(tree);
        }
        self.record(CLOSE, delimiter, close, 0, 0);
    }

    /// Encodes one stream and returns its number of records. With
    /// `shallow_body`, a last tree that is a brace group (the function's
    /// body) is encoded one level deep.
    fn stream(&mut self, stream: TokenStream, shallow_body: bool) -> u64 {
        let first = self.records.len() as u64;
        if !shallow_body {
            for tree in stream {
                self.tree(tree);
            }
            return self.records.len() as u64 - first;
        }
        let mut trees: Vec<TokenTree> = stream.into_iter().collect();
        let ends_in_brace = matches!(
            trees.last(),
            Some(TokenTree::Group(g)) if g.delimiter() == Delimiter::Brace
        );
        let body = match trees.pop() {
            Some(TokenTree::Group(g)) if ends_in_brace => Some(g),
            Some(other) => {
                trees.push(other);
                None
            }
            None => None,
        };
        for tree in trees {
            self.tree(tree);
        }
        if let Some(body) = body {
            self.shallow_group(body);
        }
        self.records.len() as u64 - first
    }
}

/// Encodes the attribute's and the item's tokens. With `shallow_body`
/// (which needs Refs: not with NO_REFS), the groups nested in the item's
/// body go as Opaque records; the core answers FERROW_NEED_FULL_INPUT when
/// it needs them after all.
pub(crate) fn encode_input(
    args: TokenStream,
    item: TokenStream,
    flags: u32,
    shallow_body: bool,
) -> Result<Input, String> {
    let mut enc = Encoder {
        records: Vec::new(),
        text: String::new(),
        spans: vec![Span::call_site()],
        trees: Vec::new(),
        stack: Vec::new(),
    };
    let attr_records = enc.stream(args, false);
    let item_records = enc.stream(item, shallow_body && flags & NO_REFS == 0);
    if enc.records.len() as u64 > MAX_RECORDS
        || enc.spans.len() as u64 > u64::from(u32::MAX)
        || enc.text.len() as u64 > u64::from(u32::MAX)
    {
        return Err("the input is too large".to_string());
    }
    let header = [
        VERSION,
        flags,
        enc.spans.len() as u32,
        attr_records as u32,
        item_records as u32,
        enc.text.len() as u32,
    ];
    let Encoder {
        records,
        text,
        spans,
        trees,
        ..
    } = enc;
    let mut buffer =
        Vec::with_capacity(INPUT_HEADER_SIZE + records.len() * RECORD_SIZE + text.len());
    buffer.extend_from_slice(b"FRWI");
    for word in header.iter() {
        buffer.extend_from_slice(&word.to_le_bytes());
    }
    if cfg!(target_endian = "little") {
        // SAFETY: `records` is `records.len() * RECORD_SIZE` initialised
        // bytes, which on a little-endian host are the records as the wire
        // lays them out.
        let bytes = unsafe {
            std::slice::from_raw_parts(records.as_ptr() as *const u8, records.len() * RECORD_SIZE)
        };
        buffer.extend_from_slice(bytes);
    } else {
        for record in records.iter() {
            for word in record.iter() {
                buffer.extend_from_slice(&word.to_le_bytes());
            }
        }
    }
    buffer.extend_from_slice(text.as_bytes());
    Ok(Input {
        buffer,
        spans,
        trees,
    })
}

#[inline(always)]
fn load32(bytes: &[u8], at: usize) -> u32 {
    bytes[at] as u32
        | (bytes[at + 1] as u32) << 8
        | (bytes[at + 2] as u32) << 16
        | (bytes[at + 3] as u32) << 24
}

fn delimiter_from(code: u32) -> Option<Delimiter> {
    match code {
        0 => Some(Delimiter::Parenthesis),
        1 => Some(Delimiter::Brace),
        2 => Some(Delimiter::Bracket),
        3 => Some(Delimiter::None),
        _ => None,
    }
}

fn is_punct_char(c: u32) -> bool {
    matches!(
        c,
        0x3d | 0x3c
            | 0x3e
            | 0x21
            | 0x7e
            | 0x2b
            | 0x2d
            | 0x2a
            | 0x2f
            | 0x25
            | 0x5e
            | 0x26
            | 0x7c
            | 0x40
            | 0x2e
            | 0x2c
            | 0x3b
            | 0x3a
            | 0x23
            | 0x24
            | 0x3f
            | 0x27
    )
}

/// Whether `Ident::new` takes non-ASCII `text`: an approximation of rustc's
/// rule (a panic on a near miss is caught by the caller). ASCII text goes
/// to `is_ascii_ident`.
fn is_unicode_ident(text: &str) -> bool {
    let mut chars = text.chars();
    match chars.next() {
        Some(first) => {
            (first == '_' || first.is_alphabetic())
                && chars.all(|c| c == '_' || c.is_alphanumeric())
        }
        None => false,
    }
}

/// Whether `Ident::new_raw` takes an identifier.
fn can_be_raw(ident: &str) -> bool {
    !matches!(ident, "_" | "self" | "super" | "Self" | "crate")
}

/// The record area of an output buffer as words: borrowed where the host
/// is little-endian and the buffer aligned (always, in practice: the core
/// allocates it with malloc), else copied.
fn record_words(bytes: &[u8]) -> std::borrow::Cow<'_, [u32]> {
    let aligned = bytes.as_ptr() as usize % std::mem::align_of::<u32>() == 0;
    if cfg!(target_endian = "little") && aligned {
        // SAFETY: the pointer is aligned for u32, the length is rounded down
        // to whole words, any bit pattern is a valid u32, and the words
        // borrow `bytes`.
        let words =
            unsafe { std::slice::from_raw_parts(bytes.as_ptr() as *const u32, bytes.len() / 4) };
        return std::borrow::Cow::Borrowed(words);
    }
    let mut words = Vec::with_capacity(bytes.len() / 4);
    let mut at = 0;
    while at + 4 <= bytes.len() {
        words.push(load32(bytes, at));
        at += 4;
    }
    std::borrow::Cow::Owned(words)
}

/// The error for record `r`.
#[cold]
fn bad_record(r: usize, what: &str) -> String {
    format!("record {}: {}", r, what)
}

/// `IDENT_BYTE[c]`: the byte `c` may stand in an ASCII identifier. A
/// static, not a const: unoptimised, each use of a const array copies it.
static IDENT_BYTE: [bool; 256] = {
    let mut table = [false; 256];
    let mut c = 0;
    while c < 256 {
        table[c] = matches!(c as u8, b'a'..=b'z' | b'A'..=b'Z' | b'0'..=b'9' | b'_');
        c += 1;
    }
    table
};

/// Whether `bytes` is an ASCII identifier, with one table lookup per byte
/// (this runs for every identifier the core writes, usually unoptimised).
fn is_ascii_ident(bytes: &[u8]) -> bool {
    if bytes.is_empty() || bytes[0].is_ascii_digit() {
        return false;
    }
    let mut k = 0;
    while k < bytes.len() {
        if !IDENT_BYTE[bytes[k] as usize] {
            return false;
        }
        k += 1;
    }
    true
}

/// Rebuilds the token stream of an output buffer.
///
/// Like the encoder, the loop is written for an unoptimised build: records
/// are read as words, and ASCII identifiers are checked by table.
pub(crate) fn decode_output(
    buf: &[u8],
    spans: &[Span],
    trees: &[TokenTree],
) -> Result<TokenStream, String> {
    if buf.len() < OUTPUT_HEADER_SIZE {
        return Err(format!("output buffer is too short ({} bytes)", buf.len()));
    }
    if &buf[..4] != b"FRWO" {
        return Err("output buffer has a bad magic number".to_string());
    }
    let version = load32(buf, 4);
    if version != VERSION {
        return Err(format!(
            "output buffer has version {}, expected {}",
            version, VERSION
        ));
    }
    let records = u64::from(load32(buf, 8));
    let text_len = u64::from(load32(buf, 12));
    let expected = OUTPUT_HEADER_SIZE as u64 + records * RECORD_SIZE as u64 + text_len;
    if records > MAX_RECORDS || expected != buf.len() as u64 {
        return Err(format!(
            "output buffer length {} does not match its header ({})",
            buf.len(),
            expected
        ));
    }
    let count = records as usize;
    let text_start = OUTPUT_HEADER_SIZE + count * RECORD_SIZE;
    let words = record_words(&buf[OUTPUT_HEADER_SIZE..text_start]);
    let words: &[u32] = &words;
    let text = &buf[text_start..];

    // The groups being built, outermost first: delimiter, span and the
    // trees collected before the group opened.
    let mut stack: Vec<(Delimiter, Span, Vec<TokenTree>, usize)> = Vec::new();
    let mut current: Vec<TokenTree> = Vec::new();
    let mut r = 0;
    while r < count {
        let k = 4 * r;
        let w0 = words[k];
        let (kind, flag) = (w0 & 0xff, (w0 >> 8) & 0xff);
        let (handle, a, b) = (words[k + 1], words[k + 2], words[k + 3]);
        if w0 >> 16 != 0 {
            return Err(bad_record(r, "reserved bits are set"));
        }
        if handle as usize >= spans.len() {
            let what = format!(
                "span handle {} is out of range ({} spans)",
                handle,
                spans.len()
            );
            return Err(bad_record(r, &what));
        }
        let span = spans[handle as usize];
        match kind {
            IDENT | LITERAL => {
                if flag > u32::from(kind == IDENT) {
                    return Err(bad_record(r, "bad flag value"));
                }
                if b == 0 || u64::from(a) + u64::from(b) > text_len {
                    return Err(bad_record(
                        r,
                        "text range is empty or outside the text area",
                    ));
                }
                let bytes = &text[a as usize..a as usize + b as usize];
                if kind == IDENT {
                    let raw = flag == 1;
                    // Nearly every identifier is ASCII: checked byte by
                    // byte, it needs no UTF-8 check.
                    let ascii = is_ascii_ident(bytes);
                    let s = if ascii {
                        // SAFETY: ASCII, checked just above.
                        unsafe { std::str::from_utf8_unchecked(bytes) }
                    } else {
                        match std::str::from_utf8(bytes) {
                            Ok(s) => s,
                            Err(_) => return Err(bad_record(r, "text is not valid UTF-8")),
                        }
                    };
                    if !(ascii || is_unicode_ident(s)) || (raw && !can_be_raw(s)) {
                        return Err(bad_record(r, &format!("`{}` is not an identifier", s)));
                    }
                    let ident = if raw {
                        Ident::new_raw(s, span)
                    } else {
                        Ident::new(s, span)
                    };
                    current.push(TokenTree::Ident(ident));
                } else {
                    let s = match std::str::from_utf8(bytes) {
                        Ok(s) => s,
                        Err(_) => return Err(bad_record(r, "text is not valid UTF-8")),
                    };
                    let mut lit = match s.parse::<Literal>() {
                        Ok(lit) => lit,
                        Err(_) => return Err(bad_record(r, &format!("`{}` is not a literal", s))),
                    };
                    lit.set_span(span);
                    current.push(TokenTree::Literal(lit));
                }
            }
            PUNCT => {
                if flag > 1 || b != 0 || !is_punct_char(a) {
                    return Err(bad_record(r, "bad punctuation record"));
                }
                let spacing = if flag == 1 {
                    Spacing::Joint
                } else {
                    Spacing::Alone
                };
                let mut p = Punct::new(a as u8 as char, spacing);
                p.set_span(span);
                current.push(TokenTree::Punct(p));
            }
            OPEN => {
                let delimiter = match delimiter_from(flag) {
                    Some(d) if a == 0 && b == 0 => d,
                    _ => return Err(bad_record(r, "bad group record")),
                };
                stack.push((delimiter, span, std::mem::take(&mut current), r));
            }
            CLOSE => {
                let (delimiter, open_span, parent, _) = match stack.pop() {
                    Some(frame) => frame,
                    None => return Err(bad_record(r, "closes a group that was never opened")),
                };
                if delimiter_from(flag) != Some(delimiter) || a != 0 || b != 0 {
                    return Err(bad_record(r, "does not match the group it closes"));
                }
                let contents = std::mem::replace(&mut current, parent);
                let mut group = Group::new(delimiter, contents.into_iter().collect());
                group.set_span(open_span);
                current.push(TokenTree::Group(group));
            }
            REF => {
                if flag != 0 || b != 0 || handle != 0 {
                    return Err(bad_record(r, "reserved fields are set"));
                }
                match trees.get(a as usize) {
                    Some(tree) => current.push(tree.clone()),
                    None => {
                        let what = format!("refers to input tree {} of {}", a, trees.len());
                        return Err(bad_record(r, &what));
                    }
                }
            }
            _ => return Err(bad_record(r, &format!("unknown kind {}", kind))),
        }
        r += 1;
    }
    if let Some((_, _, _, r)) = stack.last() {
        return Err(format!("record {}: opens a group that is never closed", r));
    }
    Ok(current.into_iter().collect())
}
