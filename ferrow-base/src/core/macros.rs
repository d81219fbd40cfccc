//! The `span!` and `event!` family.
//!
//! The field syntax they share is documented on [`span!`](crate::span!):
//! this module is private, and its page is not rendered.

/// Creates a [`Span`](crate::Span).
///
/// `span!([target: TARGET,] [parent: PARENT,] LEVEL, NAME [, FIELDS])`
///
/// The target defaults to `module_path!()`. Without `parent:` the parent is
/// the span entered on this thread; `parent: None` makes a root span, and any
/// [`IntoId`](crate::IntoId) (`&span`, `span.id()`, ...) names the parent.
/// TARGET and NAME are constant `&'static str`s (literals, `module_path!()`,
/// `const`s): each `span!` is a call site whose target and name are fixed,
/// which lets ferrow remember what the collectors think of it. LEVEL may be
/// computed. Field values (and PARENT) are only evaluated when a collector
/// wants the span.
///
/// FIELDS is a comma-separated list, the same for every macro of the
/// family (a trailing comma is allowed):
///
/// | written            | field name | value recorded            |
/// |--------------------|------------|---------------------------|
/// | `a = expr`         | `a`        | `expr` (a [`Value`])      |
/// | `a.b.c = expr`     | `a.b.c`    | `expr`                    |
/// | `a = %expr`        | `a`        | `expr` with `Display`     |
/// | `a = ?expr`        | `a`        | `expr` with `Debug`       |
/// | `%a`, `?a`, `a`    | `a`        | the variable `a`          |
/// | `a = field::Empty` | `a`        | nothing yet               |
/// | `"fmt", args..`    | `message`  | the formatted text (last) |
///
/// Field names may be keywords (`self`, `type`, `return`) or raw
/// identifiers (`r#type`, recorded as `type`).
///
/// [`Value`]: crate::field::Value
///
/// ```
/// use ferrow::{field, testing, Level};
///
/// let lines = testing::capture(|| {
///     let id = 42;
///     let root = ferrow::span!(target: "app", Level::INFO, "root");
///     let _entered = root.enter();
///     let child = ferrow::span!(Level::DEBUG, "child", user.id = %id, r#type = "a", later = field::Empty,);
///     let orphan = ferrow::span!(parent: None, Level::INFO, "orphan", ?id);
///     let adopted = ferrow::span!(parent: &orphan, Level::INFO, "adopted");
/// });
/// assert_eq!(
///     lines[..6],
///     [
///         "new 1 INFO root target=app parent=root",
///         "enter 1",
///         "new 2 DEBUG child target=rust_out parent=1 user.id=42 type=a",
///         "new 3 INFO orphan target=rust_out parent=root id=42",
///         "new 4 INFO adopted target=rust_out parent=3",
///         "close 4",
///     ]
/// );
/// ```
#[macro_export]
macro_rules! span {
    (target: $target:expr, parent: None, $level:expr, $name:expr $(, $($fields:tt)*)?) => {
        $crate::__ferrow_span!(
            $target, $crate::__private::Parent::root(),
            $level, $name, $($($fields)*)?
        )
    };
    (target: $target:expr, parent: $parent:expr, $level:expr, $name:expr $(, $($fields:tt)*)?) => {
        $crate::__ferrow_span!(
            $target, $crate::__private::Parent::explicit(&$parent), $level, $name, $($($fields)*)?
        )
    };
    // The shape `#[instrument]` writes, plain `name = value` fields only:
    // one expansion instead of a walk over the field list, one `stringify!`
    // for all the names, and as few paths as will do (it runs for every
    // instrumented function).
    (target: $target:expr, $level:expr, $name:expr $(, $k:ident = $e:expr)* $(,)?) => {{
        static __FERROW_CALLSITE: $crate::__private::Callsite =
            $crate::__private::Callsite::span($target, $name, ::core::stringify!($($k)*));
        let __ferrow_level = $level;
        if __FERROW_CALLSITE.is_enabled(__ferrow_level) {
            __FERROW_CALLSITE.new_span_here(__ferrow_level, &[$(&$e),*])
        } else {
            $crate::Span::none()
        }
    }};
    (target: $target:expr, $level:expr, $name:expr $(, $($fields:tt)*)?) => {
        $crate::__ferrow_span!(
            $target, $crate::__private::Parent::Current, $level, $name, $($($fields)*)?
        )
    };
    (parent: None, $level:expr, $name:expr $(, $($fields:tt)*)?) => {
        $crate::__ferrow_span!(
            ::core::module_path!(),
            $crate::__private::Parent::root(),
            $level, $name, $($($fields)*)?
        )
    };
    (parent: $parent:expr, $level:expr, $name:expr $(, $($fields:tt)*)?) => {
        $crate::__ferrow_span!(
            ::core::module_path!(), $crate::__private::Parent::explicit(&$parent), $level, $name,
            $($($fields)*)?
        )
    };
    ($level:expr, $name:expr $(, $($fields:tt)*)?) => {
        $crate::__ferrow_span!(
            ::core::module_path!(), $crate::__private::Parent::Current, $level, $name,
            $($($fields)*)?
        )
    };
}

#[doc(hidden)]
#[macro_export]
macro_rules! __ferrow_span {
    ($target:expr, $parent:expr, $level:expr, $name:expr, $($k:ident = $e:expr),* $(,)?) => {{
        static __FERROW_CALLSITE: $crate::__private::Callsite =
            $crate::__private::Callsite::span($target, $name, ::core::stringify!($($k)*));
        let __ferrow_level: $crate::Level = $level;
        if __FERROW_CALLSITE.is_enabled(__ferrow_level) {
            __FERROW_CALLSITE.new_span(__ferrow_level, $parent, &[$(&$e),*])
        } else {
            __FERROW_CALLSITE.disabled($parent)
        }
    }};
    ($target:expr, $parent:expr, $level:expr, $name:expr, $($fields:tt)*) => {
        $crate::__ferrow_fields!(
            [__ferrow_span_with] [$target, $parent, $level, $name] [] [] $($fields)*
        )
    };
}

/// `span!` once the field list is read: `[names] [values]`.
#[doc(hidden)]
#[macro_export]
macro_rules! __ferrow_span_with {
    ($target:expr, $parent:expr, $level:expr, $name:expr, [$($n:tt)*] [$($v:tt)*]) => {{
        static __FERROW_CALLSITE: $crate::__private::Callsite =
            $crate::__private::Callsite::span_each($target, $name, &[$($n)*]);
        let __ferrow_level: $crate::Level = $level;
        if __FERROW_CALLSITE.is_enabled(__ferrow_level) {
            __FERROW_CALLSITE.new_span(__ferrow_level, $parent, &[$($v)*])
        } else {
            __FERROW_CALLSITE.disabled($parent)
        }
    }};
}

/// Records an event.
///
/// `event!([target: TARGET,] [parent: PARENT,] LEVEL, FIELDS)`
///
/// Targets and parents work as in [`span!`]. The field list may end with a
/// format string and its arguments, recorded as the field `message`.
///
/// ```
/// use ferrow::{testing, Level};
///
/// let lines = testing::capture(|| {
///     let x = 5;
///     let e = "disk full";
///     ferrow::event!(target: "app", Level::ERROR, error = %e);
///     ferrow::event!(Level::INFO, return = ?x);
///     ferrow::event!(Level::WARN, x, "x is {}", x);
/// });
/// assert_eq!(
///     lines,
///     [
///         "event ERROR target=app parent=root error=disk full",
///         "event INFO target=rust_out parent=root return=5",
///         "event WARN target=rust_out parent=root x=5 message=x is 5",
///     ]
/// );
/// ```
#[macro_export]
macro_rules! event {
    (target: $target:expr, parent: None, $level:expr, $($fields:tt)+) => {
        $crate::__ferrow_event!(
            $target, $crate::__private::Parent::root(),
            $level, $($fields)+
        )
    };
    (target: $target:expr, parent: $parent:expr, $level:expr, $($fields:tt)+) => {
        $crate::__ferrow_event!(
            $target, $crate::__private::Parent::explicit(&$parent), $level, $($fields)+
        )
    };
    // The shapes `#[instrument]` writes for `err` and `ret`: one expansion.
    (target: $target:expr, $level:expr, $k:ident = % $e:expr) => {{
        static __FERROW_CALLSITE: $crate::__private::Callsite =
            $crate::__private::Callsite::event($target, ::core::stringify!($k));
        let __ferrow_level = $level;
        if __FERROW_CALLSITE.is_enabled(__ferrow_level) {
            __FERROW_CALLSITE.emit_here(__ferrow_level, &[&$crate::field::display(&$e)]);
        }
    }};
    (target: $target:expr, $level:expr, $k:ident = ? $e:expr) => {{
        static __FERROW_CALLSITE: $crate::__private::Callsite =
            $crate::__private::Callsite::event($target, ::core::stringify!($k));
        let __ferrow_level = $level;
        if __FERROW_CALLSITE.is_enabled(__ferrow_level) {
            __FERROW_CALLSITE.emit_here(__ferrow_level, &[&$crate::field::debug(&$e)]);
        }
    }};
    (target: $target:expr, $level:expr, $($fields:tt)+) => {
        $crate::__ferrow_event!($target, $crate::__private::Parent::Current, $level, $($fields)+)
    };
    (parent: None, $level:expr, $($fields:tt)+) => {
        $crate::__ferrow_event!(
            ::core::module_path!(),
            $crate::__private::Parent::root(),
            $level, $($fields)+
        )
    };
    (parent: $parent:expr, $level:expr, $($fields:tt)+) => {
        $crate::__ferrow_event!(
            ::core::module_path!(), $crate::__private::Parent::explicit(&$parent), $level,
            $($fields)+
        )
    };
    ($level:expr, $($fields:tt)+) => {
        $crate::__ferrow_event!(
            ::core::module_path!(), $crate::__private::Parent::Current, $level, $($fields)+
        )
    };
}

#[doc(hidden)]
#[macro_export]
macro_rules! __ferrow_event {
    ($target:expr, $parent:expr, $level:expr, $($k:ident = $e:expr),+ $(,)?) => {{
        static __FERROW_CALLSITE: $crate::__private::Callsite =
            $crate::__private::Callsite::event($target, ::core::stringify!($($k)+));
        let __ferrow_level: $crate::Level = $level;
        if __FERROW_CALLSITE.is_enabled(__ferrow_level) {
            __FERROW_CALLSITE.emit(__ferrow_level, $parent, &[$(&$e),+]);
        }
    }};
    ($target:expr, $parent:expr, $level:expr, $($fields:tt)+) => {
        $crate::__ferrow_fields!([__ferrow_event_with] [$target, $parent, $level] [] [] $($fields)+)
    };
}

/// `event!` once the field list is read: `[names] [values]`.
#[doc(hidden)]
#[macro_export]
macro_rules! __ferrow_event_with {
    ($target:expr, $parent:expr, $level:expr, [$($n:tt)*] [$($v:tt)*]) => {{
        static __FERROW_CALLSITE: $crate::__private::Callsite =
            $crate::__private::Callsite::event_each($target, &[$($n)*]);
        let __ferrow_level: $crate::Level = $level;
        if __FERROW_CALLSITE.is_enabled(__ferrow_level) {
            __FERROW_CALLSITE.emit(__ferrow_level, $parent, &[$($v)*]);
        }
    }};
}

/// Reads a field list one field at a time, collecting the names and the
/// values side by side, then hands both to `$crate::NEXT!`:
///
/// `__ferrow_fields!([NEXT] [ARGS] [names so far] [values so far] FIELDS)`
/// ends in `NEXT!(ARGS, [names] [values])`.
///
/// One pass for both lists, and a plain `stringify!` for undotted names,
/// keep the number of macro expansions per span low.
#[doc(hidden)]
#[macro_export]
macro_rules! __ferrow_fields {
    // name = ?value
    ($f:tt $a:tt [$($n:tt)*] [$($v:tt)*] $k:ident = ? $e:expr $(, $($rest:tt)*)?) => {
        $crate::__ferrow_fields!($f $a [$($n)* ::core::stringify!($k),]
            [$($v)* &$crate::field::debug(&$e),] $($($rest)*)?)
    };
    ($f:tt $a:tt [$($n:tt)*] [$($v:tt)*] $($k:ident).+ = ? $e:expr $(, $($rest:tt)*)?) => {
        $crate::__ferrow_fields!($f $a [$($n)* $crate::__ferrow_name!($($k).+),]
            [$($v)* &$crate::field::debug(&$e),] $($($rest)*)?)
    };
    // name = %value
    ($f:tt $a:tt [$($n:tt)*] [$($v:tt)*] $k:ident = % $e:expr $(, $($rest:tt)*)?) => {
        $crate::__ferrow_fields!($f $a [$($n)* ::core::stringify!($k),]
            [$($v)* &$crate::field::display(&$e),] $($($rest)*)?)
    };
    ($f:tt $a:tt [$($n:tt)*] [$($v:tt)*] $($k:ident).+ = % $e:expr $(, $($rest:tt)*)?) => {
        $crate::__ferrow_fields!($f $a [$($n)* $crate::__ferrow_name!($($k).+),]
            [$($v)* &$crate::field::display(&$e),] $($($rest)*)?)
    };
    // name = value
    ($f:tt $a:tt [$($n:tt)*] [$($v:tt)*] $k:ident = $e:expr $(, $($rest:tt)*)?) => {
        $crate::__ferrow_fields!($f $a [$($n)* ::core::stringify!($k),]
            [$($v)* &$e,] $($($rest)*)?)
    };
    ($f:tt $a:tt [$($n:tt)*] [$($v:tt)*] $($k:ident).+ = $e:expr $(, $($rest:tt)*)?) => {
        $crate::__ferrow_fields!($f $a [$($n)* $crate::__ferrow_name!($($k).+),]
            [$($v)* &$e,] $($($rest)*)?)
    };
    // ?name
    ($f:tt $a:tt [$($n:tt)*] [$($v:tt)*] ? $k:ident $(, $($rest:tt)*)?) => {
        $crate::__ferrow_fields!($f $a [$($n)* ::core::stringify!($k),]
            [$($v)* &$crate::field::debug(&$k),] $($($rest)*)?)
    };
    ($f:tt $a:tt [$($n:tt)*] [$($v:tt)*] ? $($k:ident).+ $(, $($rest:tt)*)?) => {
        $crate::__ferrow_fields!($f $a [$($n)* $crate::__ferrow_name!($($k).+),]
            [$($v)* &$crate::field::debug(&$($k).+),] $($($rest)*)?)
    };
    // %name
    ($f:tt $a:tt [$($n:tt)*] [$($v:tt)*] % $k:ident $(, $($rest:tt)*)?) => {
        $crate::__ferrow_fields!($f $a [$($n)* ::core::stringify!($k),]
            [$($v)* &$crate::field::display(&$k),] $($($rest)*)?)
    };
    ($f:tt $a:tt [$($n:tt)*] [$($v:tt)*] % $($k:ident).+ $(, $($rest:tt)*)?) => {
        $crate::__ferrow_fields!($f $a [$($n)* $crate::__ferrow_name!($($k).+),]
            [$($v)* &$crate::field::display(&$($k).+),] $($($rest)*)?)
    };
    // name
    ($f:tt $a:tt [$($n:tt)*] [$($v:tt)*] $k:ident $(, $($rest:tt)*)?) => {
        $crate::__ferrow_fields!($f $a [$($n)* ::core::stringify!($k),]
            [$($v)* &$k,] $($($rest)*)?)
    };
    ($f:tt $a:tt [$($n:tt)*] [$($v:tt)*] $($k:ident).+ $(, $($rest:tt)*)?) => {
        $crate::__ferrow_fields!($f $a [$($n)* $crate::__ferrow_name!($($k).+),]
            [$($v)* &$($k).+,] $($($rest)*)?)
    };
    // "format", args..  (always last)
    ($f:tt $a:tt [$($n:tt)*] [$($v:tt)*] $message:literal $($args:tt)*) => {
        $crate::__ferrow_fields!($f $a [$($n)* "message",]
            [$($v)* &::core::format_args!($message $($args)*),])
    };
    ([$f:ident] [$($a:tt)*] [$($n:tt)*] [$($v:tt)*]) => {
        $crate::$f!($($a)*, [$($n)*] [$($v)*])
    };
}

/// The recorded name of a (possibly dotted) field.
#[doc(hidden)]
#[macro_export]
macro_rules! __ferrow_name {
    ($first:ident $(. $rest:ident)*) => {
        ::core::concat!(::core::stringify!($first) $(, ".", ::core::stringify!($rest))*)
    };
}

/// Whether spans and events at a level may be recorded on this thread now:
/// whether the current collector wants that level for some target.
///
/// False while no collector is installed. It is the cheap first test before
/// making a span (one load and a comparison); [`span!`] and [`event!`] ask
/// about their own target after it.
///
/// ```
/// use ferrow::Level;
/// assert!(!ferrow::level_enabled!(Level::ERROR));
/// ferrow::testing::capture_at(Level::INFO, || {
///     assert!(ferrow::level_enabled!(Level::INFO));
///     assert!(!ferrow::level_enabled!(Level::DEBUG));
/// });
/// ```
#[macro_export]
macro_rules! level_enabled {
    ($level:expr) => {
        $crate::__private::enabled($level)
    };
}

/// Chooses between two blocks depending on whether the `log` facade would
/// take records at a level (its `max_level`).
///
/// With the cargo feature `log` this asks the facade; without it, it
/// always expands to the second block, and the first is not compiled.
///
/// ```
/// let bridged = ferrow::if_log_enabled!(ferrow::Level::INFO, {true} else {false});
/// assert!(!bridged); // no `log` logger is installed here
/// ```
#[cfg(feature = "log")]
#[macro_export]
macro_rules! if_log_enabled {
    ($level:expr, { $($yes:tt)* } else { $($no:tt)* }) => {
        if $crate::__private::log_enabled($level) { $($yes)* } else { $($no)* }
    };
    ({ $($yes:tt)* } else { $($no:tt)* }) => {
        if $crate::__private::log_enabled($crate::Level::TRACE) { $($yes)* } else { $($no)* }
    };
}

/// Chooses between two blocks depending on whether the `log` facade would
/// take records at a level (its `max_level`).
///
/// With the cargo feature `log` this asks the facade; without it, it
/// always expands to the second block, and the first is not compiled.
///
/// ```
/// let bridged = ferrow::if_log_enabled!(ferrow::Level::INFO, {true} else {false});
/// assert!(!bridged); // no `log` logger is installed here
/// ```
#[cfg(not(feature = "log"))]
#[macro_export]
macro_rules! if_log_enabled {
    ($level:expr, { $($yes:tt)* } else { $($no:tt)* }) => {
        { $($no)* }
    };
    ({ $($yes:tt)* } else { $($no:tt)* }) => {
        { $($no)* }
    };
}

#[doc(hidden)]
#[macro_export]
macro_rules! __ferrow_event_at {
    ($level:expr; target: $target:expr, parent: None, $($rest:tt)+) => {
        $crate::event!(target: $target, parent: None, $level, $($rest)+)
    };
    ($level:expr; target: $target:expr, parent: $parent:expr, $($rest:tt)+) => {
        $crate::event!(target: $target, parent: $parent, $level, $($rest)+)
    };
    ($level:expr; target: $target:expr, $($rest:tt)+) => {
        $crate::event!(target: $target, $level, $($rest)+)
    };
    ($level:expr; parent: None, $($rest:tt)+) => {
        $crate::event!(parent: None, $level, $($rest)+)
    };
    ($level:expr; parent: $parent:expr, $($rest:tt)+) => {
        $crate::event!(parent: $parent, $level, $($rest)+)
    };
    ($level:expr; $($rest:tt)+) => {
        $crate::event!($level, $($rest)+)
    };
}

#[doc(hidden)]
#[macro_export]
macro_rules! __ferrow_span_at {
    ($level:expr; target: $target:expr, parent: None, $($rest:tt)+) => {
        $crate::span!(target: $target, parent: None, $level, $($rest)+)
    };
    ($level:expr; target: $target:expr, parent: $parent:expr, $($rest:tt)+) => {
        $crate::span!(target: $target, parent: $parent, $level, $($rest)+)
    };
    ($level:expr; target: $target:expr, $($rest:tt)+) => {
        $crate::span!(target: $target, $level, $($rest)+)
    };
    ($level:expr; parent: None, $($rest:tt)+) => {
        $crate::span!(parent: None, $level, $($rest)+)
    };
    ($level:expr; parent: $parent:expr, $($rest:tt)+) => {
        $crate::span!(parent: $parent, $level, $($rest)+)
    };
    ($level:expr; $($rest:tt)+) => {
        $crate::span!($level, $($rest)+)
    };
}

/// Records an event at [`Level::TRACE`](crate::Level::TRACE); see [`event!`].
///
/// ```
/// let lines = ferrow::testing::capture(|| ferrow::trace!(target: "t", n = 1));
/// assert_eq!(lines, ["event TRACE target=t parent=root n=1"]);
/// ```
#[macro_export]
macro_rules! trace {
    ($($t:tt)+) => { $crate::__ferrow_event_at!($crate::Level::TRACE; $($t)+) };
}

/// Records an event at [`Level::DEBUG`](crate::Level::DEBUG); see [`event!`].
///
/// ```
/// let lines = ferrow::testing::capture(|| ferrow::debug!("{} + {}", 1, 2));
/// assert_eq!(lines, ["event DEBUG target=rust_out parent=root message=1 + 2"]);
/// ```
#[macro_export]
macro_rules! debug {
    ($($t:tt)+) => { $crate::__ferrow_event_at!($crate::Level::DEBUG; $($t)+) };
}

/// Records an event at [`Level::INFO`](crate::Level::INFO); see [`event!`].
///
/// ```
/// let lines = ferrow::testing::capture(|| ferrow::info!(parent: None, ok = true));
/// assert_eq!(lines, ["event INFO target=rust_out parent=root ok=true"]);
/// ```
#[macro_export]
macro_rules! info {
    ($($t:tt)+) => { $crate::__ferrow_event_at!($crate::Level::INFO; $($t)+) };
}

/// Records an event at [`Level::WARN`](crate::Level::WARN); see [`event!`].
///
/// ```
/// let lines = ferrow::testing::capture(|| ferrow::warn!(ratio = 0.5));
/// assert_eq!(lines, ["event WARN target=rust_out parent=root ratio=0.5"]);
/// ```
#[macro_export]
macro_rules! warn {
    ($($t:tt)+) => { $crate::__ferrow_event_at!($crate::Level::WARN; $($t)+) };
}

/// Records an event at [`Level::ERROR`](crate::Level::ERROR); see [`event!`].
///
/// ```
/// let lines = ferrow::testing::capture(|| ferrow::error!(code = 'E'));
/// assert_eq!(lines, ["event ERROR target=rust_out parent=root code=E"]);
/// ```
#[macro_export]
macro_rules! error {
    ($($t:tt)+) => { $crate::__ferrow_event_at!($crate::Level::ERROR; $($t)+) };
}

/// Creates a span at [`Level::TRACE`](crate::Level::TRACE); see [`span!`].
///
/// ```
/// let lines = ferrow::testing::capture(|| drop(ferrow::trace_span!("t")));
/// assert_eq!(lines, ["new 1 TRACE t target=rust_out parent=root", "close 1"]);
/// ```
#[macro_export]
macro_rules! trace_span {
    ($($t:tt)+) => { $crate::__ferrow_span_at!($crate::Level::TRACE; $($t)+) };
}

/// Creates a span at [`Level::DEBUG`](crate::Level::DEBUG); see [`span!`].
///
/// ```
/// let lines = ferrow::testing::capture(|| drop(ferrow::debug_span!(target: "x", "d", n = 2)));
/// assert_eq!(lines, ["new 1 DEBUG d target=x parent=root n=2", "close 1"]);
/// ```
#[macro_export]
macro_rules! debug_span {
    ($($t:tt)+) => { $crate::__ferrow_span_at!($crate::Level::DEBUG; $($t)+) };
}

/// Creates a span at [`Level::INFO`](crate::Level::INFO); see [`span!`].
///
/// ```
/// let lines = ferrow::testing::capture(|| drop(ferrow::info_span!("i",)));
/// assert_eq!(lines, ["new 1 INFO i target=rust_out parent=root", "close 1"]);
/// ```
#[macro_export]
macro_rules! info_span {
    ($($t:tt)+) => { $crate::__ferrow_span_at!($crate::Level::INFO; $($t)+) };
}

/// Creates a span at [`Level::WARN`](crate::Level::WARN); see [`span!`].
///
/// ```
/// let lines = ferrow::testing::capture(|| drop(ferrow::warn_span!(parent: None, "w")));
/// assert_eq!(lines, ["new 1 WARN w target=rust_out parent=root", "close 1"]);
/// ```
#[macro_export]
macro_rules! warn_span {
    ($($t:tt)+) => { $crate::__ferrow_span_at!($crate::Level::WARN; $($t)+) };
}

/// Creates a span at [`Level::ERROR`](crate::Level::ERROR); see [`span!`].
///
/// ```
/// let lines = ferrow::testing::capture(|| drop(ferrow::error_span!("e")));
/// assert_eq!(lines, ["new 1 ERROR e target=rust_out parent=root", "close 1"]);
/// ```
#[macro_export]
macro_rules! error_span {
    ($($t:tt)+) => { $crate::__ferrow_span_at!($crate::Level::ERROR; $($t)+) };
}
