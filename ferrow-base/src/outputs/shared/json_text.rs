//! Writing JSON text: strings escaped, and fields as the members of an
//! object, for the `json` and `chrome` outputs.

use std::fmt::{self, Write};

use crate::field::Visit;

/// Writes `s` as a JSON string, quotes included.
pub(crate) fn push_str(out: &mut String, s: &str) {
    out.push('"');
    let _ = Escaped(out).write_str(s);
    out.push('"');
}

/// Writes `value`'s `Display` form as a JSON string, quotes included,
/// escaping as it goes.
pub(crate) fn push_display(out: &mut String, value: &dyn fmt::Display) {
    out.push('"');
    let _ = write!(Escaped(out), "{}", value);
    out.push('"');
}

/// Escapes what is written through it into a JSON string's body.
struct Escaped<'a>(&'a mut String);

impl<'a> Write for Escaped<'a> {
    fn write_str(&mut self, s: &str) -> fmt::Result {
        let out = &mut *self.0;
        let mut plain = 0;
        for (i, b) in s.bytes().enumerate() {
            let escape = match b {
                b'"' => "\\\"",
                b'\\' => "\\\\",
                b'\n' => "\\n",
                b'\r' => "\\r",
                b'\t' => "\\t",
                0..=0x1f | 0x7f => "",
                _ => continue,
            };
            out.push_str(&s[plain..i]);
            if escape.is_empty() {
                let _ = write!(out, "\\u{:04x}", b);
            } else {
                out.push_str(escape);
            }
            plain = i + 1;
        }
        out.push_str(&s[plain..]);
        Ok(())
    }
}

/// Writes fields as `"name":value` members, comma-separated: integers and
/// finite floats as numbers, non-finite floats as strings (`"NaN"`,
/// `"inf"`, `"-inf"`), booleans as booleans, everything else as strings.
pub(crate) struct Members<'a> {
    out: &'a mut String,
    first: bool,
}

impl<'a> Members<'a> {
    /// Members written after `out`'s `{`; `first` says whether none is
    /// written yet.
    pub(crate) fn new(out: &'a mut String, first: bool) -> Members<'a> {
        Members { out, first }
    }

    fn name(&mut self, field: &str) {
        if !self.first {
            self.out.push(',');
        }
        self.first = false;
        push_str(self.out, field);
        self.out.push(':');
    }
}

impl<'a> Visit for Members<'a> {
    fn text(&mut self, field: &str, value: &dyn fmt::Display) {
        self.name(field);
        push_display(self.out, value);
    }
    fn i64(&mut self, field: &str, value: i64) {
        self.name(field);
        let _ = write!(self.out, "{}", value);
    }
    fn u64(&mut self, field: &str, value: u64) {
        self.name(field);
        let _ = write!(self.out, "{}", value);
    }
    fn i128(&mut self, field: &str, value: i128) {
        self.name(field);
        let _ = write!(self.out, "{}", value);
    }
    fn u128(&mut self, field: &str, value: u128) {
        self.name(field);
        let _ = write!(self.out, "{}", value);
    }
    fn f64(&mut self, field: &str, value: f64) {
        self.name(field);
        if value.is_finite() {
            let _ = write!(self.out, "{}", value);
        } else {
            push_display(self.out, &value);
        }
    }
    fn bool(&mut self, field: &str, value: bool) {
        self.name(field);
        self.out.push_str(if value { "true" } else { "false" });
    }
    fn str(&mut self, field: &str, value: &str) {
        self.name(field);
        push_str(self.out, value);
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::field::Value;

    #[test]
    fn strings_are_escaped() {
        for (text, json) in [
            ("plain", r#""plain""#),
            ("quote \" and \\", r#""quote \" and \\""#),
            ("line\nfeed\r\ttab", r#""line\nfeed\r\ttab""#),
            ("\u{0}\u{1f}\u{7f}", r#""\u0000\u001f\u007f""#),
            ("é ✓ \u{2028}", "\"é ✓ \u{2028}\""),
        ] {
            let mut out = String::new();
            push_str(&mut out, text);
            assert_eq!(out, json, "{:?}", text);
            let mut out = String::new();
            push_display(&mut out, &text);
            assert_eq!(out, json, "{:?}", text);
        }
    }

    #[test]
    fn members_keep_numbers_and_booleans() {
        let values: [(&str, &dyn Value); 9] = [
            ("i", &-3i8),
            ("u", &u64::MAX),
            ("big", &u128::MAX),
            ("f", &0.25f64),
            ("nan", &f64::NAN),
            ("inf", &f64::NEG_INFINITY),
            ("b", &false),
            ("s", &"a\"b"),
            ("d", &crate::field::debug("x")),
        ];
        let mut out = String::from("{");
        let mut members = Members::new(&mut out, true);
        for (name, value) in values {
            value.visit(name, &mut members);
        }
        out.push('}');
        assert_eq!(
            out,
            r#"{"i":-3,"u":18446744073709551615,"big":340282366920938463463374607431768211455,"f":0.25,"nan":"NaN","inf":"-inf","b":false,"s":"a\"b","d":"\"x\""}"#
        );
    }
}
