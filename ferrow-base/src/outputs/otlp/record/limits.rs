//! The span limits applied as records are made: attributes, events and
//! links past their count are left out and counted, string values cut at
//! their length (in characters, at a character's boundary).

use std::borrow::Cow;

use crate::otlp::record::model::{AnyValue, KeyValue};

/// Keeps the first `max` attributes and cuts their strings to
/// `value_length` characters; returns how many attributes were left out.
#[inline]
pub(crate) fn limit_attributes(
    attributes: &mut Vec<KeyValue>,
    max: usize,
    value_length: Option<usize>,
) -> u32 {
    let dropped = attributes.len().saturating_sub(max);
    if dropped > 0 {
        attributes.truncate(max);
    }
    if let Some(length) = value_length {
        for attribute in attributes.iter_mut() {
            cut_value(&mut attribute.value, length);
        }
    }
    count(dropped)
}

/// Cuts a string value to `length` characters. Numbers written as text
/// (integers beyond `int64`) are kept whole: cut, they would be other
/// numbers.
#[inline]
pub(crate) fn cut_value(value: &mut AnyValue, length: usize) {
    if let AnyValue::String(text) = value {
        // A text of at most `length` bytes has at most that many
        // characters: only longer ones are counted.
        if text.len() > length {
            if let Some((at, _)) = text.char_indices().nth(length) {
                match text {
                    Cow::Owned(owned) => owned.truncate(at),
                    Cow::Borrowed(borrowed) => *borrowed = &borrowed[..at],
                }
            }
        }
    }
}

/// A count for a `dropped_*_count` field (a `uint32`).
#[inline]
pub(crate) fn count(dropped: usize) -> u32 {
    u32::try_from(dropped).unwrap_or(u32::MAX)
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::otlp::record::model::Decimal;

    fn text(value: &str) -> AnyValue {
        AnyValue::String(value.to_owned().into())
    }

    #[test]
    fn counts_are_cut_and_counted_and_strings_cut_at_a_character() {
        let mut list: Vec<KeyValue> = (0..5)
            .map(|n| KeyValue::new(format!("k{}", n), text("héllo wörld")))
            .collect();
        list.push(KeyValue::new(
            "static",
            AnyValue::String("borrowed text".into()),
        ));
        assert_eq!(limit_attributes(&mut list, 10, None), 0);
        assert_eq!(list.len(), 6);
        assert_eq!(limit_attributes(&mut list, 3, Some(2)), 3);
        let keys: Vec<&str> = list.iter().map(|a| a.key.as_ref()).collect();
        assert_eq!(keys, ["k0", "k1", "k2"]);
        assert_eq!(list[0].value, text("hé"));
        assert_eq!(limit_attributes(&mut list, 0, None), 3);
        assert!(list.is_empty());
        // Characters, not bytes; texts within the limit and numbers kept.
        for (value, length, kept) in [
            (text("日本語テキスト"), 3, text("日本語")),
            (text("ab"), 2, text("ab")),
            (text("日本"), 2, text("日本")),
            (text("abc"), 0, text("")),
            (AnyValue::String("borrowed".into()), 3, text("bor")),
            (AnyValue::Int(123_456), 2, AnyValue::Int(123_456)),
        ] {
            let mut value = value;
            cut_value(&mut value, length);
            assert_eq!(value, kept);
        }
        let mut wide = AnyValue::Decimal(Decimal::of_u128(u128::MAX));
        cut_value(&mut wide, 2);
        assert_eq!(wide, AnyValue::Decimal(Decimal::of_u128(u128::MAX)));
        assert_eq!(count(usize::MAX), u32::MAX);
    }
}
