//! Text inside XML: escaped for element content and attribute values
//! alike, with the characters XML 1.0 forbids replaced.

/// Appends `text` escaped: `&`, `<`, `>`, `"` and `'` as entities, and
/// every character XML 1.0 does not allow (control characters other than
/// tab, line feed and carriage return, and U+FFFE, U+FFFF) as U+FFFD, so
/// that a reader sees something was there.
pub(super) fn push_escaped(out: &mut String, text: &str) {
    let mut plain = 0;
    for (i, c) in text.char_indices() {
        let replacement = match c {
            '&' => "&amp;",
            '<' => "&lt;",
            '>' => "&gt;",
            '"' => "&quot;",
            '\'' => "&apos;",
            '\t' | '\n' | '\r' => continue,
            '\u{0}'..='\u{1f}' | '\u{fffe}' | '\u{ffff}' => "\u{fffd}",
            _ => continue,
        };
        out.push_str(&text[plain..i]);
        out.push_str(replacement);
        plain = i + c.len_utf8();
    }
    out.push_str(&text[plain..]);
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn markup_and_forbidden_characters_are_replaced() {
        for (text, escaped) in [
            ("plain é ✓", "plain é ✓"),
            ("a<b>&c", "a&lt;b&gt;&amp;c"),
            (
                r#"say "hi" 'there'"#,
                "say &quot;hi&quot; &apos;there&apos;",
            ),
            ("]]> &amp;", "]]&gt; &amp;amp;"),
            ("tab\tline\nreturn\r", "tab\tline\nreturn\r"),
            (
                "\u{0}nul\u{1b}[31m\u{1f}",
                "\u{fffd}nul\u{fffd}[31m\u{fffd}",
            ),
            (
                "\u{7f}\u{85}\u{fffe}\u{ffff}\u{10ffff}",
                "\u{7f}\u{85}\u{fffd}\u{fffd}\u{10ffff}",
            ),
            ("", ""),
        ] {
            let mut out = String::from("x");
            push_escaped(&mut out, text);
            assert_eq!(out, format!("x{}", escaped), "{:?}", text);
        }
    }
}
