//! Field values as OTLP attributes.
//!
//! | field value | `AnyValue` |
//! |---|---|
//! | signed and unsigned integers that fit `int64` | `int_value` |
//! | larger ones (`u64` over `i64::MAX`, 128-bit ones outside `int64`) | `string_value`, in decimal |
//! | floats | `double_value` |
//! | `bool` | `bool_value` |
//! | strings, `Display` and `Debug` text | `string_value` |
//!
//! Attribute keys are unique within a record, as OTLP asks: a later value
//! of a key replaces the earlier one in place.

use std::fmt::{self, Write as _};

use crate::field::Visit;
use crate::otlp::record::model::{AnyValue, Decimal, KeyValue};
use crate::otlp::record::names;
use crate::Level;

/// Adds `value` under `key`, replacing the value of an attribute with the
/// same key if there is one.
pub(crate) fn set(attributes: &mut Vec<KeyValue>, key: &str, value: AnyValue) {
    match attributes.iter_mut().find(|a| a.key == key) {
        Some(existing) => existing.value = value,
        None => attributes.push(KeyValue {
            key: names::key(key),
            value,
        }),
    }
}

/// Adds `value` under `key` unless an attribute has that key already.
pub(crate) fn add_unless_set(attributes: &mut Vec<KeyValue>, key: &'static str, value: AnyValue) {
    if !attributes.iter().any(|a| a.key == key) {
        attributes.push(KeyValue::new(key, value));
    }
}

/// Adds a span's or an event's `level` and `target`, unless fields have
/// those names: one pass over the list for both.
pub(crate) fn add_level_and_target(
    attributes: &mut Vec<KeyValue>,
    level: Level,
    target: &'static str,
) {
    let (mut has_level, mut has_target) = (false, false);
    for attribute in attributes.iter() {
        match attribute.key.as_ref() {
            "level" => has_level = true,
            "target" => has_target = true,
            _ => {}
        }
    }
    if !has_level {
        attributes.push(KeyValue::new(
            "level",
            AnyValue::String(level.as_str().into()),
        ));
    }
    if !has_target {
        attributes.push(KeyValue::new("target", AnyValue::String(target.into())));
    }
}

/// The text of a `Display` value.
pub(crate) fn text_of(value: &dyn fmt::Display) -> String {
    let mut text = String::new();
    let _ = write!(text, "{}", value);
    text
}

/// A [`Visit`] that adds every field it is given to a list of attributes.
pub(crate) struct Attributes<'a>(pub(crate) &'a mut Vec<KeyValue>);

impl Visit for Attributes<'_> {
    fn text(&mut self, field: &str, value: &dyn fmt::Display) {
        set(self.0, field, AnyValue::String(text_of(value).into()));
    }

    fn i64(&mut self, field: &str, value: i64) {
        set(self.0, field, AnyValue::Int(value));
    }

    fn u64(&mut self, field: &str, value: u64) {
        set(
            self.0,
            field,
            integer(value, || Decimal::of_u128(value.into())),
        );
    }

    fn i128(&mut self, field: &str, value: i128) {
        set(self.0, field, integer(value, || Decimal::of_i128(value)));
    }

    fn u128(&mut self, field: &str, value: u128) {
        set(self.0, field, integer(value, || Decimal::of_u128(value)));
    }

    fn f64(&mut self, field: &str, value: f64) {
        set(self.0, field, AnyValue::Double(value));
    }

    fn bool(&mut self, field: &str, value: bool) {
        set(self.0, field, AnyValue::Bool(value));
    }

    fn str(&mut self, field: &str, value: &str) {
        set(self.0, field, AnyValue::String(value.to_owned().into()));
    }
}

/// `int_value` when the integer fits `int64`, else its decimal text
/// (written by the encoder).
fn integer<T: TryInto<i64>>(value: T, wide: impl FnOnce() -> Decimal) -> AnyValue {
    match value.try_into() {
        Ok(value) => AnyValue::Int(value),
        Err(_) => AnyValue::Decimal(wide()),
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::field::{self, Value};
    use crate::otlp::record::model::DECIMAL_MAX_LEN;

    /// The attributes, wide integers as the text they are sent as.
    fn attributes(fill: impl FnOnce(&mut Attributes<'_>)) -> Vec<(String, AnyValue)> {
        let mut list = Vec::new();
        fill(&mut Attributes(&mut list));
        list.into_iter()
            .map(|a| (a.key.into_owned(), as_sent(a.value)))
            .collect()
    }

    fn as_sent(value: AnyValue) -> AnyValue {
        match value {
            AnyValue::Decimal(number) => string(number.text(&mut [0; DECIMAL_MAX_LEN])),
            other => other,
        }
    }

    fn string(text: &str) -> AnyValue {
        AnyValue::String(text.to_owned().into())
    }

    #[test]
    fn every_kind_of_value_gets_its_otlp_type() {
        let (shown, quoted) = (field::display("shown"), field::debug("quoted"));
        #[rustfmt::skip]
        let cases: Vec<(&dyn Value, AnyValue)> = vec![
            (&-5i8, AnyValue::Int(-5)),
            (&i64::MIN, AnyValue::Int(i64::MIN)),
            (&7u16, AnyValue::Int(7)),
            (&(i64::MAX as u64), AnyValue::Int(i64::MAX)),
            (&(i64::MAX as u64 + 1), string("9223372036854775808")),
            (&u64::MAX, string("18446744073709551615")),
            (&(i64::MIN as i128), AnyValue::Int(i64::MIN)),
            (&(i64::MIN as i128 - 1), string("-9223372036854775809")),
            (&i128::MAX, string("170141183460469231731687303715884105727")),
            (&(i64::MAX as u128), AnyValue::Int(i64::MAX)),
            (&u128::MAX, string("340282366920938463463374607431768211455")),
            (&0.5f32, AnyValue::Double(0.5)),
            (&f64::NEG_INFINITY, AnyValue::Double(f64::NEG_INFINITY)),
            (&true, AnyValue::Bool(true)),
            (&"plain", string("plain")),
            (&'c', string("c")),
            (&shown, string("shown")),
            (&quoted, string("\"quoted\"")),
        ];
        for (value, expected) in cases {
            let got = attributes(|a| value.visit("v", a));
            assert_eq!(got, [("v".to_owned(), expected.clone())], "{:?}", expected);
        }
    }

    #[test]
    fn a_later_value_of_a_key_replaces_the_earlier_in_place() {
        let got = attributes(|a| {
            1u8.visit("a", a);
            "x".visit("b", a);
            "now text".visit("a", a);
        });
        assert_eq!(
            got,
            [
                ("a".to_owned(), string("now text")),
                ("b".to_owned(), string("x"))
            ]
        );
        let mut list = vec![KeyValue::new("level", string("WARN"))];
        add_unless_set(&mut list, "level", string("INFO"));
        add_unless_set(&mut list, "target", string("app"));
        let keys: Vec<&str> = list.iter().map(|a| a.key.as_ref()).collect();
        assert_eq!(keys, ["level", "target"]);
        assert_eq!(list[0].value, string("WARN"));
    }
}
