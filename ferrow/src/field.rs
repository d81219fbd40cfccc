//! Field values: what may be recorded on spans and events, and how it shows.
//!
//! Plain values (integers, floats, `bool`, `char`, strings, `NonZero*`,
//! `Wrapping<T>`, and references to these) are recorded in their `Display`
//! form. Anything else is recorded through one of the wrappers:
//! [`debug`] (`{:?}`, also written `?expr` in the macros) or [`display`]
//! (`{}`, also written `%expr`). [`Empty`] declares a field whose value is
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

/// A value that can be recorded in a span or event field.
///
/// Implemented for the primitive types, strings, `NonZero*` integers,
/// `Wrapping<T>`, references to any `Value`, and the [`debug`], [`display`]
/// and [`Empty`] wrappers. Other types are recorded through [`debug`] or
/// [`display`], or by implementing this trait:
///
/// ```
/// use std::fmt;
/// use ferrow::field::Value;
///
/// struct Celsius(f64);
///
/// impl Value for Celsius {
///     fn fmt_value(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
///         write!(f, "{}°C", self.0)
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
    /// Writes the recorded form of the value.
    fn fmt_value(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result;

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

impl<T: Value + ?Sized> Value for &T {
    fn fmt_value(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        (**self).fmt_value(f)
    }
    fn has_value(&self) -> bool {
        (**self).has_value()
    }
}

impl<T: Value + ?Sized> Value for &mut T {
    fn fmt_value(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        (**self).fmt_value(f)
    }
    fn has_value(&self) -> bool {
        (**self).has_value()
    }
}

impl<T: Value + ?Sized> Value for Box<T> {
    fn fmt_value(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        (**self).fmt_value(f)
    }
    fn has_value(&self) -> bool {
        (**self).has_value()
    }
}

macro_rules! display_values {
    ($($t:ty),* $(,)?) => {
        $(
            impl Value for $t {
                fn fmt_value(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
                    fmt::Display::fmt(self, f)
                }
            }
        )*
    };
}

display_values!(
    bool,
    char,
    str,
    String,
    i8,
    i16,
    i32,
    i64,
    i128,
    isize,
    u8,
    u16,
    u32,
    u64,
    u128,
    usize,
    f32,
    f64,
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

impl<'a> Value for fmt::Arguments<'a> {
    fn fmt_value(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Display::fmt(self, f)
    }
}

impl<T: fmt::Display> Value for Wrapping<T> {
    fn fmt_value(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Display::fmt(&self.0, f)
    }
}

/// A value recorded with its `Debug` form; see [`debug`].
#[derive(Clone, Copy)]
pub struct DebugValue<T>(T);

/// A value recorded with its `Display` form; see [`display`].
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
    fn fmt_value(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Debug::fmt(&self.0, f)
    }
}

impl<T: fmt::Display> Value for DisplayValue<T> {
    fn fmt_value(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Display::fmt(&self.0, f)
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
    fn fmt_value(&self, _: &mut fmt::Formatter<'_>) -> fmt::Result {
        Ok(())
    }
    fn has_value(&self) -> bool {
        false
    }
}

/// Shows a value through its [`Value::fmt_value`].
pub(crate) struct Show<'a>(pub &'a dyn Value);

impl<'a> fmt::Display for Show<'a> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        self.0.fmt_value(f)
    }
}

/// Shows a field name as it was written, without raw-identifier prefixes:
/// `r#type` shows as `type`, `a.r#b` as `a.b`.
pub(crate) struct Name<'a>(pub &'a str);

impl<'a> fmt::Display for Name<'a> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        for (i, part) in self.0.split('.').enumerate() {
            if i > 0 {
                f.write_str(".")?;
            }
            f.write_str(part.strip_prefix("r#").unwrap_or(part))?;
        }
        Ok(())
    }
}

/// Whether the declared (possibly raw) field name `declared` is `name`.
pub(crate) fn name_matches(declared: &str, name: &str) -> bool {
    declared == name || (declared.contains("r#") && Name(declared).to_string() == name)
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
            assert_eq!(Name(raw).to_string(), shown, "{}", raw);
            assert!(name_matches(raw, shown));
        }
        assert!(!name_matches("r#type", "r#typ"));
        assert!(!name_matches("a.b", "a"));
    }
}
