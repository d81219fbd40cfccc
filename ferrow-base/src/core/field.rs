//! Field values: what may be recorded on spans and events, and how a
//! collector reads it.
//!
//! Plain values (integers, floats, `bool`, `char`, strings, `NonZero*`,
//! `Wrapping<T>`, and references to these) are recorded as what they are: a
//! collector reads them through the typed methods of [`Visit`]. Anything else
//! is recorded through one of the wrappers: [`debug`] (`{:?}`, also written
//! `?expr` in the macros) or [`display`] (`{}`, also written `%expr`), which a
//! collector reads as text. [`Empty`] declares a field whose value is
//! recorded later with [`Span::record`](crate::Span::record).
//!
//! ```
//! use ferrow::{field, testing, Level};
//!
//! #[derive(Debug)]
//! struct Point { x: i32 }
//!
//! let p = Point { x: 1 };
//! let lines = testing::capture(|| {
//!     ferrow::event!(Level::INFO, n = 3, s = "plain", p = field::debug(&p), q = ?"quoted");
//! });
//! assert_eq!(
//!     lines,
//!     [r#"event INFO target=rust_out parent=root n=3 s=plain p=Point { x: 1 } q="quoted""#]
//! );
//! ```

use std::fmt;
use std::num::{
    NonZeroI128, NonZeroI16, NonZeroI32, NonZeroI64, NonZeroI8, NonZeroIsize, NonZeroU128,
    NonZeroU16, NonZeroU32, NonZeroU64, NonZeroU8, NonZeroUsize, Wrapping,
};

/// Reads field values by kind: what a [`Collector`](crate::Collector)
/// implements to see the fields of a span or event.
///
/// Only [`text`](Visit::text) is required: every other method hands its
/// value to `text` in its `Display` form unless overridden, so a collector
/// that only prints needs nothing else, and one that keeps numbers as
/// numbers (a JSON writer, say) overrides the typed methods it cares about.
/// `field` is the field's name as written, without raw-identifier prefixes
/// (`r#type` arrives as `type`, `a.b` stays `a.b`).
///
/// ```
/// use std::fmt;
/// use ferrow::field::{Value, Visit};
///
/// #[derive(Default)]
/// struct Sum { total: i64, texts: Vec<String> }
///
/// impl Visit for Sum {
///     fn text(&mut self, field: &str, value: &dyn fmt::Display) {
///         self.texts.push(format!("{}={}", field, value));
///     }
///     fn i64(&mut self, _field: &str, value: i64) {
///         self.total += value;
///     }
/// }
///
/// let mut sum = Sum::default();
/// (-2i32).visit("a", &mut sum);
/// 5i64.visit("b", &mut sum);
/// ferrow::field::debug("x").visit("c", &mut sum);
/// 7u8.visit("d", &mut sum); // no `u64` override: arrives as text
/// assert_eq!(sum.total, 3);
/// assert_eq!(sum.texts, [r#"c="x""#, "d=7"]);
/// ```
pub trait Visit {
    /// A value shown as text: the `Display` or `Debug` form of a value
    /// recorded with [`display`] or [`debug`], a formatted message, and every
    /// typed value whose method is not overridden.
    ///
    /// ```
    /// use std::fmt;
    /// use ferrow::field::{self, Value, Visit};
    ///
    /// struct Text(Vec<String>);
    /// impl Visit for Text {
    ///     fn text(&mut self, field: &str, value: &dyn fmt::Display) {
    ///         self.0.push(format!("{}={}", field, value));
    ///     }
    /// }
    /// let mut text = Text(Vec::new());
    /// field::display("shown").visit("a", &mut text);
    /// field::debug("quoted").visit("b", &mut text);
    /// 3u8.visit("c", &mut text); // `u64` is not overridden
    /// assert_eq!(text.0, ["a=shown", r#"b="quoted""#, "c=3"]);
    /// ```
    fn text(&mut self, field: &str, value: &dyn fmt::Display);

    /// A signed integer of at most 64 bits.
    ///
    /// ```
    /// use std::fmt;
    /// use ferrow::field::{Value, Visit};
    ///
    /// #[derive(Default)]
    /// struct Sum(i64);
    /// impl Visit for Sum {
    ///     fn text(&mut self, _: &str, _: &dyn fmt::Display) {}
    ///     fn i64(&mut self, _: &str, value: i64) {
    ///         self.0 += value;
    ///     }
    /// }
    /// let mut sum = Sum::default();
    /// (-3i8).visit("a", &mut sum);
    /// 40i64.visit("b", &mut sum);
    /// assert_eq!(sum.0, 37);
    /// ```
    fn i64(&mut self, field: &str, value: i64) {
        self.text(field, &value)
    }

    /// An unsigned integer of at most 64 bits.
    ///
    /// ```
    /// use std::fmt;
    /// use ferrow::field::{Value, Visit};
    ///
    /// #[derive(Default)]
    /// struct Largest(u64);
    /// impl Visit for Largest {
    ///     fn text(&mut self, _: &str, _: &dyn fmt::Display) {}
    ///     fn u64(&mut self, _: &str, value: u64) {
    ///         self.0 = self.0.max(value);
    ///     }
    /// }
    /// let mut largest = Largest::default();
    /// 7u8.visit("a", &mut largest);
    /// 4000usize.visit("b", &mut largest);
    /// assert_eq!(largest.0, 4000);
    /// ```
    fn u64(&mut self, field: &str, value: u64) {
        self.text(field, &value)
    }

    /// A 128-bit signed integer.
    ///
    /// ```
    /// use std::fmt;
    /// use ferrow::field::{Value, Visit};
    ///
    /// #[derive(Default)]
    /// struct Wide(Option<i128>);
    /// impl Visit for Wide {
    ///     fn text(&mut self, _: &str, _: &dyn fmt::Display) {}
    ///     fn i128(&mut self, _: &str, value: i128) {
    ///         self.0 = Some(value);
    ///     }
    /// }
    /// let mut wide = Wide::default();
    /// i128::MIN.visit("a", &mut wide);
    /// assert_eq!(wide.0, Some(i128::MIN));
    /// ```
    fn i128(&mut self, field: &str, value: i128) {
        self.text(field, &value)
    }

    /// A 128-bit unsigned integer.
    ///
    /// ```
    /// use std::fmt;
    /// use ferrow::field::{Value, Visit};
    ///
    /// #[derive(Default)]
    /// struct Wide(Option<u128>);
    /// impl Visit for Wide {
    ///     fn text(&mut self, _: &str, _: &dyn fmt::Display) {}
    ///     fn u128(&mut self, _: &str, value: u128) {
    ///         self.0 = Some(value);
    ///     }
    /// }
    /// let mut wide = Wide::default();
    /// u128::MAX.visit("a", &mut wide);
    /// assert_eq!(wide.0, Some(u128::MAX));
    /// ```
    fn u128(&mut self, field: &str, value: u128) {
        self.text(field, &value)
    }

    /// A floating-point number (`f32` values arrive widened).
    ///
    /// ```
    /// use std::fmt;
    /// use ferrow::field::{Value, Visit};
    ///
    /// #[derive(Default)]
    /// struct Floats(Vec<f64>);
    /// impl Visit for Floats {
    ///     fn text(&mut self, _: &str, _: &dyn fmt::Display) {}
    ///     fn f64(&mut self, _: &str, value: f64) {
    ///         self.0.push(value);
    ///     }
    /// }
    /// let mut floats = Floats::default();
    /// 0.25f32.visit("a", &mut floats);
    /// 1e300.visit("b", &mut floats);
    /// assert_eq!(floats.0, [0.25, 1e300]);
    /// ```
    fn f64(&mut self, field: &str, value: f64) {
        self.text(field, &value)
    }

    /// A boolean.
    ///
    /// ```
    /// use std::fmt;
    /// use ferrow::field::{Value, Visit};
    ///
    /// #[derive(Default)]
    /// struct Flags(Vec<(String, bool)>);
    /// impl Visit for Flags {
    ///     fn text(&mut self, _: &str, _: &dyn fmt::Display) {}
    ///     fn bool(&mut self, field: &str, value: bool) {
    ///         self.0.push((field.to_owned(), value));
    ///     }
    /// }
    /// let mut flags = Flags::default();
    /// true.visit("cached", &mut flags);
    /// assert_eq!(flags.0, [("cached".to_owned(), true)]);
    /// ```
    fn bool(&mut self, field: &str, value: bool) {
        self.text(field, &value)
    }

    /// A string (also a `char`).
    ///
    /// ```
    /// use std::fmt;
    /// use ferrow::field::{Value, Visit};
    ///
    /// #[derive(Default)]
    /// struct Strings(Vec<String>);
    /// impl Visit for Strings {
    ///     fn text(&mut self, _: &str, _: &dyn fmt::Display) {}
    ///     fn str(&mut self, _: &str, value: &str) {
    ///         self.0.push(value.to_owned());
    ///     }
    /// }
    /// let mut strings = Strings::default();
    /// "plain".visit("a", &mut strings);
    /// 'é'.visit("b", &mut strings);
    /// String::from("owned").visit("c", &mut strings);
    /// assert_eq!(strings.0, ["plain", "é", "owned"]);
    /// ```
    fn str(&mut self, field: &str, value: &str) {
        self.text(field, &value)
    }
}

/// A value that can be recorded in a span or event field.
///
/// Implemented for the primitive types, strings, `NonZero*` integers,
/// `Wrapping<T>`, `format_args!`, references and boxes of any `Value`, and
/// the [`debug`], [`display`] and [`Empty`] wrappers. Other types are
/// recorded through [`debug`] or [`display`], or by implementing this trait:
///
/// ```
/// use ferrow::field::{Value, Visit};
///
/// struct Celsius(f64);
///
/// impl Value for Celsius {
///     fn visit(&self, field: &str, visitor: &mut dyn Visit) {
///         visitor.text(field, &format_args!("{}°C", self.0))
///     }
/// }
///
/// let lines = ferrow::testing::capture(|| {
///     ferrow::info!(temp = Celsius(21.5));
/// });
/// assert_eq!(lines, ["event INFO target=rust_out parent=root temp=21.5°C"]);
/// ```
///
/// A type that is not a `Value` is rejected at compile time; wrap it in
/// [`debug`] or [`display`] instead:
///
/// ```compile_fail
/// struct Opaque;
/// ferrow::info!(x = Opaque); // error: the trait `Value` is not implemented for `Opaque`
/// ```
pub trait Value {
    /// Hands the value to the visitor method of its kind, as field `field`.
    ///
    /// ```
    /// use std::fmt;
    /// use ferrow::field::{Value, Visit};
    ///
    /// struct Seen(Vec<String>);
    /// impl Visit for Seen {
    ///     fn text(&mut self, field: &str, value: &dyn fmt::Display) {
    ///         self.0.push(format!("{}={}", field, value));
    ///     }
    /// }
    /// let mut seen = Seen(Vec::new());
    /// 42.visit("answer", &mut seen);
    /// "hi".visit("greeting", &mut seen);
    /// assert_eq!(seen.0, ["answer=42", "greeting=hi"]);
    /// ```
    fn visit(&self, field: &str, visitor: &mut dyn Visit);

    /// Whether there is a value at all. Only [`Empty`] says no, which leaves
    /// the field out until it is recorded.
    ///
    /// ```
    /// use ferrow::field::{Empty, Value};
    /// assert!(5.has_value());
    /// assert!(!Empty.has_value());
    /// ```
    fn has_value(&self) -> bool {
        true
    }
}

macro_rules! forward_values {
    ($($wrapper:ty),* $(,)?) => {
        $(
            impl<T: Value + ?Sized> Value for $wrapper {
                fn visit(&self, field: &str, visitor: &mut dyn Visit) {
                    (**self).visit(field, visitor)
                }
                fn has_value(&self) -> bool {
                    (**self).has_value()
                }
            }
        )*
    };
}

forward_values!(&T, &mut T, Box<T>, std::sync::Arc<T>, std::rc::Rc<T>);

/// An `Option`: its value, or nothing recorded for `None` (as for
/// [`Empty`]).
impl<T: Value> Value for Option<T> {
    fn visit(&self, field: &str, visitor: &mut dyn Visit) {
        if let Some(value) = self {
            value.visit(field, visitor)
        }
    }
    fn has_value(&self) -> bool {
        self.as_ref().map_or(false, Value::has_value)
    }
}

impl<'a, B: Value + ToOwned + ?Sized> Value for std::borrow::Cow<'a, B> {
    fn visit(&self, field: &str, visitor: &mut dyn Visit) {
        (**self).visit(field, visitor)
    }
    fn has_value(&self) -> bool {
        (**self).has_value()
    }
}

/// An error: its `Display`, then each of its sources', joined by `: `.
macro_rules! error_values {
    ($($error:ty),* $(,)?) => {
        $(
            impl Value for $error {
                fn visit(&self, field: &str, visitor: &mut dyn Visit) {
                    visitor.text(field, &ErrorChain(self))
                }
            }
        )*
    };
}

error_values!(
    dyn std::error::Error + 'static,
    dyn std::error::Error + Send + 'static,
    dyn std::error::Error + Send + Sync + 'static,
);

/// An error and its sources as one text.
struct ErrorChain<'a>(&'a (dyn std::error::Error + 'static));

impl<'a> fmt::Display for ErrorChain<'a> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Display::fmt(self.0, f)?;
        let mut source = self.0.source();
        while let Some(error) = source {
            write!(f, ": {}", error)?;
            source = error.source();
        }
        Ok(())
    }
}

/// `impl Value` for types read by one [`Visit`] method, the value converted
/// by `as` (a widening conversion for every type listed with it).
macro_rules! typed_values {
    ($($method:ident($as:ty): $($t:ty),+;)*) => {
        $($(
            impl Value for $t {
                fn visit(&self, field: &str, visitor: &mut dyn Visit) {
                    visitor.$method(field, *self as $as)
                }
            }
        )+)*
    };
}

typed_values! {
    i64(i64): i8, i16, i32, i64, isize;
    u64(u64): u8, u16, u32, u64, usize;
    i128(i128): i128;
    u128(u128): u128;
    f64(f64): f32, f64;
    bool(bool): bool;
}

/// `impl Value` for the non-zero integers, read as their plain integer.
macro_rules! nonzero_values {
    ($($t:ty),* $(,)?) => {
        $(
            impl Value for $t {
                fn visit(&self, field: &str, visitor: &mut dyn Visit) {
                    self.get().visit(field, visitor)
                }
            }
        )*
    };
}

nonzero_values!(
    NonZeroI8,
    NonZeroI16,
    NonZeroI32,
    NonZeroI64,
    NonZeroI128,
    NonZeroIsize,
    NonZeroU8,
    NonZeroU16,
    NonZeroU32,
    NonZeroU64,
    NonZeroU128,
    NonZeroUsize,
);

impl Value for str {
    fn visit(&self, field: &str, visitor: &mut dyn Visit) {
        visitor.str(field, self)
    }
}

impl Value for String {
    fn visit(&self, field: &str, visitor: &mut dyn Visit) {
        visitor.str(field, self)
    }
}

impl Value for char {
    fn visit(&self, field: &str, visitor: &mut dyn Visit) {
        visitor.str(field, self.encode_utf8(&mut [0; 4]))
    }
}

impl<'a> Value for fmt::Arguments<'a> {
    fn visit(&self, field: &str, visitor: &mut dyn Visit) {
        match self.as_str() {
            Some(text) => visitor.str(field, text),
            None => visitor.text(field, self),
        }
    }
}

impl<T: fmt::Display> Value for Wrapping<T> {
    fn visit(&self, field: &str, visitor: &mut dyn Visit) {
        visitor.text(field, &self.0)
    }
}

/// A value recorded with its `Debug` form; see [`debug`]. Its own `Debug`
/// form is the value's.
///
/// ```
/// use ferrow::field::{self, DebugValue};
/// let value: DebugValue<&str> = field::debug("quoted");
/// assert_eq!(format!("{:?}", value), r#""quoted""#);
/// ```
#[derive(Clone, Copy)]
pub struct DebugValue<T>(T);

/// A value recorded with its `Display` form; see [`display`]. Its `Debug`
/// form is the value's `Display` form.
///
/// ```
/// use ferrow::field::{self, DisplayValue};
/// let value: DisplayValue<&str> = field::display("plain");
/// assert_eq!(format!("{:?}", value), "plain");
/// ```
#[derive(Clone, Copy)]
pub struct DisplayValue<T>(T);

/// Records `value` with its `Debug` form (`{:?}`). `?expr` in a field list
/// is a shorthand for `debug(&expr)`.
///
/// ```
/// let lines = ferrow::testing::capture(|| {
///     ferrow::info!(name = ferrow::field::debug("quoted"), list = ?[1, 2]);
/// });
/// assert_eq!(lines, [r#"event INFO target=rust_out parent=root name="quoted" list=[1, 2]"#]);
/// ```
pub fn debug<T: fmt::Debug>(value: T) -> DebugValue<T> {
    DebugValue(value)
}

/// Records `value` with its `Display` form (`{}`). `%expr` in a field list
/// is a shorthand for `display(&expr)`.
///
/// ```
/// use std::net::Ipv4Addr;
/// let addr = Ipv4Addr::LOCALHOST;
/// let lines = ferrow::testing::capture(|| {
///     ferrow::info!(addr = ferrow::field::display(addr), again = %addr);
/// });
/// assert_eq!(lines, ["event INFO target=rust_out parent=root addr=127.0.0.1 again=127.0.0.1"]);
/// ```
pub fn display<T: fmt::Display>(value: T) -> DisplayValue<T> {
    DisplayValue(value)
}

impl<T: fmt::Debug> Value for DebugValue<T> {
    fn visit(&self, field: &str, visitor: &mut dyn Visit) {
        visitor.text(field, &DebugText(&self.0))
    }
}

impl<T: fmt::Display> Value for DisplayValue<T> {
    fn visit(&self, field: &str, visitor: &mut dyn Visit) {
        visitor.text(field, &self.0)
    }
}

impl<T: fmt::Debug> fmt::Debug for DebugValue<T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Debug::fmt(&self.0, f)
    }
}

impl<T: fmt::Display> fmt::Debug for DisplayValue<T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Display::fmt(&self.0, f)
    }
}

/// Shows a value's `Debug` form through `Display`, for [`Visit::text`].
struct DebugText<'a, T: ?Sized>(&'a T);

impl<'a, T: fmt::Debug + ?Sized> fmt::Display for DebugText<'a, T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Debug::fmt(self.0, f)
    }
}

/// A field declared without a value. It is left out of the span's fields
/// until a value is recorded with [`Span::record`](crate::Span::record).
///
/// ```
/// use ferrow::{field::Empty, testing, Level};
///
/// let lines = testing::capture(|| {
///     let span = ferrow::span!(Level::INFO, "job", id = 7, result = Empty);
///     span.record("result", "done");
/// });
/// assert_eq!(
///     lines,
///     [
///         "new 1 INFO job target=rust_out parent=root id=7",
///         "record 1 result=done",
///         "close 1",
///     ]
/// );
/// ```
#[derive(Clone, Copy, Debug, Default, PartialEq, Eq)]
pub struct Empty;

impl Value for Empty {
    fn visit(&self, _: &str, _: &mut dyn Visit) {}
    fn has_value(&self) -> bool {
        false
    }
}

/// A field name as recorded: the name as written without raw-identifier
/// prefixes. `r#type` becomes `type`, `a.r#b` becomes `a.b`; names without
/// `r#` (nearly all) are borrowed as they are.
pub(crate) fn clean_name(name: &str) -> std::borrow::Cow<'_, str> {
    if !has_raw_prefix(name) {
        return std::borrow::Cow::Borrowed(name);
    }
    let mut clean = String::with_capacity(name.len());
    for (i, part) in name.split('.').enumerate() {
        if i > 0 {
            clean.push('.');
        }
        clean.push_str(part.strip_prefix("r#").unwrap_or(part));
    }
    std::borrow::Cow::Owned(clean)
}

/// Whether the declared (possibly raw) field name `declared` is `name`.
pub(crate) fn name_matches(declared: &str, name: &str) -> bool {
    declared == name || (has_raw_prefix(declared) && clean_name(declared) == name)
}

/// Whether `name` holds `r#` anywhere. A byte loop rather than
/// `str::contains`, whose substring searcher would be compiled into every
/// build of ferrow for this one two-byte test.
fn has_raw_prefix(name: &str) -> bool {
    let mut previous = 0;
    for &byte in name.as_bytes() {
        if byte == b'#' && previous == b'r' {
            return true;
        }
        previous = byte;
    }
    false
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn raw_prefixes_are_dropped_from_every_segment() {
        for (raw, shown) in [
            ("type", "type"),
            ("r#type", "type"),
            ("a.r#type.c", "a.type.c"),
            ("r#a.r#b", "a.b"),
            ("for_r#x", "for_r#x"),
        ] {
            assert_eq!(clean_name(raw), shown, "{}", raw);
            assert!(name_matches(raw, shown));
        }
        assert!(!name_matches("r#type", "r#typ"));
        assert!(!name_matches("a.b", "a"));
    }

    /// Records which method each value arrived through.
    #[derive(Default)]
    struct Kinds(Vec<String>);

    impl Visit for Kinds {
        fn text(&mut self, field: &str, value: &dyn fmt::Display) {
            self.0.push(format!("{} text {}", field, value));
        }
        fn i64(&mut self, field: &str, value: i64) {
            self.0.push(format!("{} i64 {}", field, value));
        }
        fn u64(&mut self, field: &str, value: u64) {
            self.0.push(format!("{} u64 {}", field, value));
        }
        fn i128(&mut self, field: &str, value: i128) {
            self.0.push(format!("{} i128 {}", field, value));
        }
        fn u128(&mut self, field: &str, value: u128) {
            self.0.push(format!("{} u128 {}", field, value));
        }
        fn f64(&mut self, field: &str, value: f64) {
            self.0.push(format!("{} f64 {}", field, value));
        }
        fn bool(&mut self, field: &str, value: bool) {
            self.0.push(format!("{} bool {}", field, value));
        }
        fn str(&mut self, field: &str, value: &str) {
            self.0.push(format!("{} str {}", field, value));
        }
    }

    fn kinds(value: &dyn Value) -> Vec<String> {
        let mut kinds = Kinds::default();
        value.visit("f", &mut kinds);
        kinds.0
    }

    #[test]
    fn each_value_reaches_the_visitor_method_of_its_kind() {
        let n = 5;
        for (got, want) in [
            (kinds(&-3i8), "i64 -3"),
            (kinds(&i64::MIN), "i64 -9223372036854775808"),
            (kinds(&7usize), "u64 7"),
            (kinds(&u64::MAX), "u64 18446744073709551615"),
            (
                kinds(&i128::MIN),
                "i128 -170141183460469231731687303715884105728",
            ),
            (
                kinds(&u128::MAX),
                "u128 340282366920938463463374607431768211455",
            ),
            (kinds(&1.5f32), "f64 1.5"),
            (kinds(&f64::NAN), "f64 NaN"),
            (kinds(&true), "bool true"),
            (kinds(&'é'), "str é"),
            (kinds(&"s"), "str s"),
            (kinds(&&&"deep"), "str deep"),
            (kinds(&String::from("owned")), "str owned"),
            (kinds(&NonZeroU8::new(9).unwrap()), "u64 9"),
            (kinds(&NonZeroI32::new(-9).unwrap()), "i64 -9"),
            (kinds(&Wrapping(4u8)), "text 4"),
            (kinds(&debug("q")), "text \"q\""),
            (kinds(&display("q")), "text q"),
            (kinds(&format_args!("plain")), "str plain"),
            (kinds(&format_args!("n={}", n)), "text n=5"),
        ] {
            assert_eq!(got, [format!("f {}", want)]);
        }
        assert!(kinds(&Empty).is_empty());
    }
}
