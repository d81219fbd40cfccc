//! Dev-only oracle for the core's lexer.
//!
//! `dump_file!("INPUT", "OUTPUT")` lexes the file INPUT with rustc's own
//! tokenizer (`proc_macro::TokenStream::from_str`) and writes the tokens to
//! OUTPUT in the format of `ferrow-expand tokens` (see
//! core/syntax/token_dump.h):
//!
//! ```text
//! Ident foo          Ident r#foo
//! Punct : joint      Punct ; alone
//! Literal "abc"      (text escaped: `\` -> `\\`, LF -> `\n`, CR -> `\r`)
//! Open (   Close )   Open none   Close none
//! ```
//!
//! When rustc cannot build the tokens at all (unbalanced delimiters, say),
//! OUTPUT holds `error: MESSAGE`; for some bad text rustc crashes instead,
//! and OUTPUT is not written (the runner then retries without that file). Other lexer errors (a bad escape, say)
//! still give tokens but are reported as compiler errors at the macro call;
//! with one call per line, the line of the error names the file.

use proc_macro::{Delimiter, Spacing, TokenStream, TokenTree};
use std::fmt::Write as _;
use std::str::FromStr;

#[proc_macro]
pub fn dump_file(input: TokenStream) -> TokenStream {
    let paths = string_arguments(input);
    let [source_path, dump_path] = paths.as_slice() else {
        panic!("expected two string literals: input and output paths");
    };
    let dump = match std::fs::read_to_string(source_path) {
        Err(e) => format!("error: {}\n", e),
        // For some bad text rustc's `from_str` panics instead of failing.
        Ok(source) => match std::panic::catch_unwind(|| TokenStream::from_str(&source)) {
            Err(_) => "error: rustc panicked while lexing\n".to_string(),
            Ok(Err(e)) => format!("error: {}\n", e),
            Ok(Ok(tokens)) => {
                let mut out = String::new();
                dump_stream(tokens, &mut out);
                out
            }
        },
    };
    std::fs::write(dump_path, dump).unwrap_or_else(|e| panic!("cannot write {}: {}", dump_path, e));
    TokenStream::new()
}

/// The string literal arguments, without quotes. Paths are written without
/// escapes, so the literal text between the quotes is the path.
fn string_arguments(input: TokenStream) -> Vec<String> {
    input
        .into_iter()
        .filter_map(|tree| match tree {
            TokenTree::Literal(literal) => {
                let text = literal.to_string();
                let path = text.strip_prefix('"')?.strip_suffix('"')?;
                Some(path.to_string())
            }
            _ => None,
        })
        .collect()
}

/// Writes `tokens` in preorder. An explicit stack of iterators keeps deep
/// nesting off the call stack.
fn dump_stream(tokens: TokenStream, out: &mut String) {
    let mut stack = vec![(tokens.into_iter(), None::<Delimiter>)];
    while let Some((iter, _)) = stack.last_mut() {
        let Some(tree) = iter.next() else {
            let (_, delimiter) = stack.pop().unwrap();
            if let Some(d) = delimiter {
                let _ = writeln!(out, "Close {}", delimiter_text(d, false));
            }
            continue;
        };
        match tree {
            TokenTree::Ident(ident) => {
                let _ = writeln!(out, "Ident {}", ident);
            }
            TokenTree::Punct(punct) => {
                let spacing = match punct.spacing() {
                    Spacing::Joint => "joint",
                    Spacing::Alone => "alone",
                };
                let _ = writeln!(out, "Punct {} {}", punct.as_char(), spacing);
            }
            TokenTree::Literal(literal) => {
                let _ = writeln!(out, "Literal {}", escape_dump_text(&literal.to_string()));
            }
            TokenTree::Group(group) => {
                let d = group.delimiter();
                let _ = writeln!(out, "Open {}", delimiter_text(d, true));
                stack.push((group.stream().into_iter(), Some(d)));
            }
        }
    }
}

fn delimiter_text(d: Delimiter, open: bool) -> &'static str {
    match (d, open) {
        (Delimiter::Parenthesis, true) => "(",
        (Delimiter::Parenthesis, false) => ")",
        (Delimiter::Brace, true) => "{",
        (Delimiter::Brace, false) => "}",
        (Delimiter::Bracket, true) => "[",
        (Delimiter::Bracket, false) => "]",
        (Delimiter::None, _) => "none",
    }
}

/// Keeps one token per line: backslash, line feed and carriage return are
/// written as `\\`, `\n` and `\r`.
fn escape_dump_text(text: &str) -> String {
    let mut out = String::with_capacity(text.len());
    for c in text.chars() {
        match c {
            '\\' => out.push_str("\\\\"),
            '\n' => out.push_str("\\n"),
            '\r' => out.push_str("\\r"),
            _ => out.push(c),
        }
    }
    out
}
