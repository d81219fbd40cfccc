//! A span's args as JSON members text, with recorded values replacing the
//! ones given before.
//!
//! The members are kept as the text `Members` wrote (`"id":7,"db":"x"`),
//! ready to be copied into every slice of the span. A recorded field that
//! already has a value must replace it: a JSON object that names a key
//! twice leaves the choice to the reader. The text is only ever what
//! `Members` writes, so finding a member takes a scan of keys, strings and
//! plain values (numbers, `true`, `false`), nothing more.

use std::ops::Range;

/// The members of `text`, each as (its key with quotes, the whole member),
/// in order. Stops at anything it does not expect.
pub(super) fn split(text: &str) -> impl Iterator<Item = (&str, Range<usize>)> + '_ {
    let bytes = text.as_bytes();
    let mut at = 0;
    std::iter::from_fn(move || {
        let start = at;
        let key_end = string_end(bytes, start)?;
        if bytes.get(key_end) != Some(&b':') {
            return None;
        }
        let end = value_end(bytes, key_end + 1)?;
        at = end + 1; // past the comma, if any
        Some((text.get(start..key_end)?, start..end))
    })
}

/// Where the JSON string starting at `at` ends (one past its closing quote).
fn string_end(bytes: &[u8], at: usize) -> Option<usize> {
    if bytes.get(at) != Some(&b'"') {
        return None;
    }
    let mut i = at + 1;
    loop {
        match bytes.get(i)? {
            b'"' => return Some(i + 1),
            b'\\' => i += 2,
            _ => i += 1,
        }
    }
}

/// Where the value starting at `at` ends: a string, or a plain value up to
/// the next comma or the end.
fn value_end(bytes: &[u8], at: usize) -> Option<usize> {
    match bytes.get(at)? {
        b'"' => string_end(bytes, at),
        _ => Some(
            bytes[at..]
                .iter()
                .position(|&b| b == b',')
                .map_or(bytes.len(), |n| at + n),
        ),
    }
}

/// Puts each member of `new` into the members text `text`: in place of the
/// member with the same key, or at the end.
pub(super) fn upsert(text: &mut String, new: &str) {
    for (key, member) in split(new) {
        let member = &new[member];
        let old = split(text).find(|(k, _)| *k == key).map(|(_, range)| range);
        match old {
            Some(range) => text.replace_range(range, member),
            None => {
                if !text.is_empty() {
                    text.push(',');
                }
                text.push_str(member);
            }
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn split_finds_every_member_written_by_members() {
        let text = r#""a":1,"b\"c":"x,\"y\\","n":-2.5e3,"t":true,"e":"""#;
        let found: Vec<(&str, &str)> = split(text).map(|(k, r)| (k, &text[r])).collect();
        assert_eq!(
            found,
            [
                (r#""a""#, r#""a":1"#),
                (r#""b\"c""#, r#""b\"c":"x,\"y\\""#),
                (r#""n""#, r#""n":-2.5e3"#),
                (r#""t""#, r#""t":true"#),
                (r#""e""#, r#""e":"""#),
            ]
        );
        assert_eq!(split("").count(), 0);
        assert_eq!(
            split(r#""open"#).count(),
            0,
            "no panic on what it did not write"
        );
    }

    #[test]
    fn upsert_replaces_by_key_and_appends_the_rest() {
        for (text, new, after) in [
            ("", r#""a":1"#, r#""a":1"#),
            (r#""a":1"#, r#""b":2"#, r#""a":1,"b":2"#),
            (
                r#""a":1,"b":"x""#,
                r#""a":"long, text""#,
                r#""a":"long, text","b":"x""#,
            ),
            (
                r#""a":"x","b":2"#,
                r#""b":false,"c":3"#,
                r#""a":"x","b":false,"c":3"#,
            ),
            (r#""a":1,"a\"":2"#, r#""a\"":0"#, r#""a":1,"a\"":0"#),
        ] {
            let mut s = text.to_owned();
            upsert(&mut s, new);
            assert_eq!(s, after, "{} + {}", text, new);
        }
    }
}
