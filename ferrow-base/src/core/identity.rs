//! Trace identity: W3C trace ids and span ids, and the trace context that
//! carries them from one process to another in a `traceparent` header.
//!
//! Every span that a collector records gets a span id, and belongs to a
//! trace: a root span starts a new one, a child takes its parent's, and a
//! span whose parent is a [`TraceContext`] from another process joins that
//! process's trace. The ids are assigned once, where the span is made, so
//! every output names the same ones.

use std::fmt;
use std::str::FromStr;
use std::sync::Arc;

/// A trace's id: 16 bytes, written as 32 lowercase hex digits.
///
/// Every span of one trace, in every process it passes through, carries
/// the same trace id. A valid one is not all zeros.
///
/// ```
/// use ferrow::TraceId;
///
/// let id = TraceId::from_bytes([0x4b; 16]);
/// assert_eq!(id.to_string(), "4b".repeat(16));
/// assert!(id.is_valid());
/// assert!(!TraceId::from_bytes([0; 16]).is_valid());
/// ```
#[derive(Clone, Copy, PartialEq, Eq, Hash, PartialOrd, Ord)]
pub struct TraceId([u8; 16]);

/// A span's id: 8 bytes, written as 16 lowercase hex digits.
///
/// Unique among the spans of a trace. A valid one is not all zeros.
///
/// ```
/// use ferrow::SpanId;
///
/// let id = SpanId::from_bytes([0, 0, 0, 0, 0, 0, 0, 0x2a]);
/// assert_eq!(id.to_string(), "000000000000002a");
/// assert_eq!(id.to_bytes()[7], 42);
/// ```
#[derive(Clone, Copy, PartialEq, Eq, Hash, PartialOrd, Ord)]
pub struct SpanId([u8; 8]);

macro_rules! id_type {
    ($name:ident, $len:expr) => {
        impl $name {
            /// The id with these bytes (all zeros makes an invalid id).
            pub const fn from_bytes(bytes: [u8; $len]) -> $name {
                $name(bytes)
            }

            /// The id's bytes, most significant first as written.
            pub const fn to_bytes(self) -> [u8; $len] {
                self.0
            }

            /// Whether the id is valid: not all zeros.
            pub fn is_valid(&self) -> bool {
                self.0 != [0; $len]
            }
        }

        impl fmt::Display for $name {
            fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
                let mut text = [0u8; 2 * $len];
                write_hex(&self.0, &mut text);
                // Hex digits are ASCII.
                f.write_str(std::str::from_utf8(&text).map_err(|_| fmt::Error)?)
            }
        }

        impl fmt::Debug for $name {
            fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
                write!(f, concat!(stringify!($name), "({})"), self)
            }
        }
    };
}

id_type!(TraceId, 16);
id_type!(SpanId, 8);

const HEX: &[u8; 16] = b"0123456789abcdef";

/// Writes `bytes` as lowercase hex into `out`, which has twice their length.
pub(crate) fn write_hex(bytes: &[u8], out: &mut [u8]) {
    for (i, b) in bytes.iter().enumerate() {
        out[2 * i] = HEX[usize::from(b >> 4)];
        out[2 * i + 1] = HEX[usize::from(b & 0xf)];
    }
}

/// The bytes of lowercase hex text (uppercase is refused, as W3C trace
/// context requires).
fn read_hex<const N: usize>(text: &[u8]) -> Option<[u8; N]> {
    let mut bytes = [0u8; N];
    if read_hex_into(text, &mut bytes) {
        Some(bytes)
    } else {
        None
    }
}

/// [`read_hex`]'s work, compiled once for every length: fills `bytes`
/// from `text`, twice as long; false if it is not that long, or not
/// lowercase hex.
fn read_hex_into(text: &[u8], bytes: &mut [u8]) -> bool {
    fn digit(c: u8) -> Option<u8> {
        match c {
            b'0'..=b'9' => Some(c - b'0'),
            b'a'..=b'f' => Some(c - b'a' + 10),
            _ => None,
        }
    }
    if text.len() != 2 * bytes.len() {
        return false;
    }
    let mut i = 0;
    while i < bytes.len() {
        match (digit(text[2 * i]), digit(text[2 * i + 1])) {
            (Some(high), Some(low)) => bytes[i] = high << 4 | low,
            _ => return false,
        }
        i += 1;
    }
    true
}

/// The W3C trace context of a span: trace id, span id, trace flags and the
/// opaque `tracestate`. It is what crosses a process boundary: its
/// [`Display`](fmt::Display) is the value of a `traceparent` header, its
/// [`FromStr`] reads one, and a span made with `parent: context` belongs to
/// the remote trace.
///
/// ```
/// use ferrow::TraceContext;
///
/// // A request came in with these headers:
/// let traceparent = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";
/// let context: TraceContext = traceparent.parse().unwrap();
/// let context = context.with_trace_state("congo=t61rcWkgMzE");
/// assert_eq!(context.trace_id().to_string(), "4bf92f3577b34da6a3ce929d0e0e4736");
/// assert!(context.is_sampled());
///
/// let lines = ferrow::testing::capture(|| {
///     let span = ferrow::info_span!(parent: &context, "handle");
///     let mine = span.trace_context().unwrap();
///     // The span joins the caller's trace, with an id of its own, and
///     // carries the caller's tracestate on.
///     assert_eq!(mine.trace_id(), context.trace_id());
///     assert_ne!(mine.span_id(), context.span_id());
///     assert_eq!(mine.trace_state(), Some("congo=t61rcWkgMzE"));
///     // What to send with a request to the next service:
///     assert!(mine.to_string().starts_with("00-4bf92f3577b34da6a3ce929d0e0e4736-"));
/// });
/// assert_eq!(lines[0], "new 1 INFO handle target=rust_out parent=root");
/// ```
///
/// An invalid `traceparent` is an error, never a panic; a service treats
/// it as no parent at all and starts a new trace:
///
/// ```
/// use ferrow::TraceContext;
///
/// let parent: Option<TraceContext> = "00-not-a-trace-01".parse().ok();
/// assert!(parent.is_none());
/// // `parent: None` makes a root span.
/// let lines = ferrow::testing::capture(|| ferrow::info_span!(parent: parent, "handle"));
/// assert_eq!(lines[0], "new 1 INFO handle target=rust_out parent=root");
/// ```
#[derive(Clone, PartialEq, Eq, Hash)]
pub struct TraceContext {
    trace_id: TraceId,
    span_id: SpanId,
    flags: u8,
    trace_state: Option<Arc<str>>,
}

impl TraceContext {
    /// The `sampled` trace flag: the caller records this trace.
    ///
    /// ```
    /// use ferrow::{SpanId, TraceContext, TraceId};
    ///
    /// let context = TraceContext::new(TraceId::from_bytes([1; 16]), SpanId::from_bytes([2; 8]));
    /// assert_eq!(context.flags() & TraceContext::SAMPLED, TraceContext::SAMPLED);
    /// ```
    pub const SAMPLED: u8 = 0x01;

    /// A context with these ids, the `sampled` flag and no `tracestate`.
    ///
    /// ```
    /// use ferrow::{SpanId, TraceContext, TraceId};
    ///
    /// let context = TraceContext::new(TraceId::from_bytes([1; 16]), SpanId::from_bytes([2; 8]));
    /// assert_eq!(
    ///     context.to_string(),
    ///     "00-01010101010101010101010101010101-0202020202020202-01"
    /// );
    /// ```
    pub fn new(trace_id: TraceId, span_id: SpanId) -> TraceContext {
        TraceContext {
            trace_id,
            span_id,
            flags: TraceContext::SAMPLED,
            trace_state: None,
        }
    }

    /// The same context with other trace flags. Only the flags W3C trace
    /// context defines are kept (`sampled`, and `random` of its second
    /// level); the others are cleared, as they must not be passed on.
    ///
    /// ```
    /// use ferrow::TraceContext;
    ///
    /// let context: TraceContext =
    ///     "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01".parse().unwrap();
    /// let unsampled = context.clone().with_flags(0);
    /// assert!(!unsampled.is_sampled());
    /// assert!(unsampled.to_string().ends_with("-00"));
    /// assert_eq!(context.with_flags(0xff).flags(), 0x03);
    /// ```
    pub fn with_flags(mut self, flags: u8) -> TraceContext {
        self.flags = flags & DEFINED_FLAGS;
        self
    }

    /// The same context with the value of a `tracestate` header: a list of
    /// `key=value` members that each vendor in the trace may add to, carried
    /// unchanged to this span's children and to the exporters. A value that
    /// is not a valid list (more than 32 members, characters outside the
    /// allowed set: in particular no control characters, so that it can be
    /// sent on in a header as it is) leaves the context without one; so
    /// does an empty value. The list is kept without the optional spaces
    /// and tabs around its commas.
    ///
    /// ```
    /// use ferrow::{SpanId, TraceContext, TraceId};
    ///
    /// let context = TraceContext::new(TraceId::from_bytes([1; 16]), SpanId::from_bytes([2; 8]));
    /// let with = context.clone().with_trace_state("rojo=00f067aa0ba902b7, congo=t61rcWkgMzE");
    /// assert_eq!(with.trace_state(), Some("rojo=00f067aa0ba902b7,congo=t61rcWkgMzE"));
    /// assert_eq!(context.with_trace_state("bad\r\nheader").trace_state(), None);
    /// ```
    pub fn with_trace_state(mut self, trace_state: &str) -> TraceContext {
        self.trace_state = canonical_trace_state(trace_state).map(Arc::from);
        self
    }

    /// The trace this context belongs to.
    ///
    /// ```
    /// use ferrow::TraceContext;
    ///
    /// let context: TraceContext =
    ///     "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01".parse().unwrap();
    /// assert_eq!(context.trace_id().to_string(), "4bf92f3577b34da6a3ce929d0e0e4736");
    /// ```
    pub fn trace_id(&self) -> TraceId {
        self.trace_id
    }

    /// The span: for a context read from a header, the caller's span, which
    /// becomes the parent of a span made with `parent: context`.
    ///
    /// ```
    /// use ferrow::TraceContext;
    ///
    /// let context: TraceContext =
    ///     "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01".parse().unwrap();
    /// assert_eq!(context.span_id().to_string(), "00f067aa0ba902b7");
    /// ```
    pub fn span_id(&self) -> SpanId {
        self.span_id
    }

    /// The trace flags (bit 0: sampled).
    ///
    /// ```
    /// use ferrow::TraceContext;
    ///
    /// let context: TraceContext =
    ///     "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-03".parse().unwrap();
    /// assert_eq!(context.flags(), 0x03);
    /// ```
    pub fn flags(&self) -> u8 {
        self.flags
    }

    /// Whether the `sampled` flag is set.
    ///
    /// ```
    /// use ferrow::TraceContext;
    ///
    /// let context: TraceContext =
    ///     "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-00".parse().unwrap();
    /// assert!(!context.is_sampled());
    /// ```
    pub fn is_sampled(&self) -> bool {
        self.flags & TraceContext::SAMPLED != 0
    }

    /// The `tracestate` value, if there is one.
    ///
    /// ```
    /// use ferrow::TraceContext;
    ///
    /// let context: TraceContext =
    ///     "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01".parse().unwrap();
    /// assert_eq!(context.trace_state(), None);
    /// assert_eq!(context.with_trace_state("a=1").trace_state(), Some("a=1"));
    /// ```
    pub fn trace_state(&self) -> Option<&str> {
        self.trace_state.as_deref()
    }

    /// No context: all-zero (invalid) ids, what a span's lineage starts
    /// from before it inherits one.
    pub(crate) const NONE: TraceContext = TraceContext {
        trace_id: TraceId([0; 16]),
        span_id: SpanId([0; 8]),
        flags: TraceContext::SAMPLED,
        trace_state: None,
    };

    /// Becomes a copy of `other`, field by field.
    #[inline]
    pub(crate) fn copy_from(&mut self, other: &TraceContext) {
        self.trace_id = other.trace_id;
        self.span_id = other.span_id;
        self.flags = other.flags;
        if self.trace_state.is_some() || other.trace_state.is_some() {
            self.trace_state = other.trace_state.clone();
        }
    }

    /// Starts a new trace: this trace id, the `sampled` flag, no state.
    #[inline]
    pub(crate) fn restart(&mut self, trace_id: TraceId) {
        self.trace_id = trace_id;
        self.flags = TraceContext::SAMPLED;
        self.trace_state = None;
    }

    /// Sets or clears the `sampled` flag: a sampler's decision for the
    /// trace of a local root, which its children copy.
    #[inline]
    pub(crate) fn set_sampled(&mut self, sampled: bool) {
        self.flags = (self.flags & !TraceContext::SAMPLED) | u8::from(sampled);
    }

    /// The context's span becomes `span_id`: a child of what it held.
    #[inline]
    pub(crate) fn set_span_id(&mut self, span_id: SpanId) {
        self.span_id = span_id;
    }
}

impl fmt::Display for TraceContext {
    /// The `traceparent` value, version `00`.
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(
            f,
            "00-{}-{}-{:02x}",
            self.trace_id, self.span_id, self.flags
        )
    }
}

impl fmt::Debug for TraceContext {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("TraceContext")
            .field("trace_id", &self.trace_id)
            .field("span_id", &self.span_id)
            .field("flags", &format_args!("{:02x}", self.flags))
            .field("trace_state", &self.trace_state())
            .finish()
    }
}

/// Why a `traceparent` value was refused.
///
/// ```
/// use ferrow::TraceContext;
///
/// let error = "00-00000000000000000000000000000000-00f067aa0ba902b7-01"
///     .parse::<TraceContext>()
///     .unwrap_err();
/// assert_eq!(error.to_string(), "invalid traceparent: the trace id is all zeros");
/// ```
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct ParseTraceContextError {
    reason: &'static str,
}

impl fmt::Display for ParseTraceContextError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "invalid traceparent: {}", self.reason)
    }
}

impl std::error::Error for ParseTraceContextError {}

/// The trace flags this version defines: `sampled` (bit 0) and, from W3C
/// trace context's second level, `random` (bit 1). A parent's other bits
/// are cleared rather than passed on to its children.
const DEFINED_FLAGS: u8 = 0x03;

/// The length of a version `00` value: `vv-` 32 hex `-` 16 hex `-ff`.
const TRACEPARENT_LEN: usize = 55;

impl FromStr for TraceContext {
    type Err = ParseTraceContextError;

    /// Reads a `traceparent` header value: `VERSION-TRACEID-PARENTID-FLAGS`
    /// in lowercase hex. Version `00` is exactly 55 characters; a later
    /// version is read for the same four fields, and what follows them
    /// must start with `-`. Version `ff`, uppercase hex, other lengths or
    /// separators, and all-zero ids are errors. Spaces and tabs around the
    /// value (as an HTTP header may carry them) are ignored. Flags this
    /// version does not define are cleared.
    fn from_str(text: &str) -> Result<TraceContext, ParseTraceContextError> {
        let fail = |reason| Err(ParseTraceContextError { reason });
        let text = trim_ows(text).as_bytes();
        if text.len() < TRACEPARENT_LEN {
            return fail("too short");
        }
        let version = match read_hex::<1>(&text[..2]) {
            Some([version]) => version,
            None => return fail("the version is not two lowercase hex digits"),
        };
        if version == 0xff {
            return fail("version ff is not allowed");
        }
        if version == 0 && text.len() != TRACEPARENT_LEN {
            return fail("version 00 is exactly 55 characters");
        }
        if text.len() > TRACEPARENT_LEN && text[TRACEPARENT_LEN] != b'-' {
            return fail("a later version's fields must be followed by `-`");
        }
        if text[2] != b'-' || text[35] != b'-' || text[52] != b'-' {
            return fail("the fields are not separated by `-`");
        }
        let trace_id = match read_hex::<16>(&text[3..35]) {
            Some(bytes) => TraceId(bytes),
            None => return fail("the trace id is not 32 lowercase hex digits"),
        };
        let span_id = match read_hex::<8>(&text[36..52]) {
            Some(bytes) => SpanId(bytes),
            None => return fail("the parent id is not 16 lowercase hex digits"),
        };
        let flags = match read_hex::<1>(&text[53..55]) {
            Some([flags]) => flags,
            None => return fail("the flags are not two lowercase hex digits"),
        };
        if !trace_id.is_valid() {
            return fail("the trace id is all zeros");
        }
        if !span_id.is_valid() {
            return fail("the parent id is all zeros");
        }
        Ok(TraceContext::new(trace_id, span_id).with_flags(flags))
    }
}

/// `text` without the spaces and tabs around it (HTTP's optional
/// whitespace). A byte loop: `trim_matches` with a closure brings a
/// pattern searcher, both ways, into every build.
fn trim_ows(text: &str) -> &str {
    let bytes = text.as_bytes();
    let (mut start, mut end) = (0, bytes.len());
    while start < end && matches!(bytes[start], b' ' | b'\t') {
        start += 1;
    }
    while end > start && matches!(bytes[end - 1], b' ' | b'\t') {
        end -= 1;
    }
    &text[start..end]
}

/// `text` as a `tracestate` list without the optional whitespace and empty
/// members (`a=1, b=2` is `a=1,b=2`), if it is a valid one.
fn canonical_trace_state(text: &str) -> Option<String> {
    if !valid_trace_state(text) {
        return None;
    }
    let mut canonical = String::with_capacity(text.len());
    for member in text.split(',').map(trim_ows) {
        if !member.is_empty() {
            if !canonical.is_empty() {
                canonical.push(',');
            }
            canonical.push_str(member);
        }
    }
    Some(canonical)
}

/// Whether `text` is a valid `tracestate` list: 1 to 32 members
/// `key=value`, separated by commas with optional spaces or tabs around
/// them (empty members are allowed and not counted); keys of lowercase
/// letters, digits and `_-*/`, starting with a letter, or `tenant@system`
/// with a tenant starting with a letter or digit; no key twice; values of
/// printable ASCII without `,` and `=`, not ending in a space.
fn valid_trace_state(text: &str) -> bool {
    let mut members = 0;
    for member in text.split(',') {
        let member = trim_ows(member);
        if member.is_empty() {
            continue;
        }
        members += 1;
        let (key, value) = match member.split_once('=') {
            Some(pair) => pair,
            None => return false,
        };
        if members > 32 || !valid_state_key(key) || !valid_state_value(value) {
            return false;
        }
    }
    members > 0 && !has_repeated_key(text)
}

/// Whether a key appears twice in a list of valid members (at most 32:
/// comparing each with the others is cheap).
fn has_repeated_key(text: &str) -> bool {
    let mut keys: Vec<&str> = Vec::new();
    for member in text.split(',') {
        if let Some((key, _)) = trim_ows(member).split_once('=') {
            if keys.contains(&key) {
                return true;
            }
            keys.push(key);
        }
    }
    false
}

fn valid_state_key(key: &str) -> bool {
    let simple = |part: &str, max: usize| {
        let bytes = part.as_bytes();
        if bytes.is_empty() || bytes.len() > max {
            return false;
        }
        for &c in bytes {
            if !(c.is_ascii_lowercase()
                || c.is_ascii_digit()
                || matches!(c, b'_' | b'-' | b'*' | b'/'))
            {
                return false;
            }
        }
        true
    };
    match key.split_once('@') {
        None => simple(key, 256) && key.as_bytes()[0].is_ascii_lowercase(),
        Some((tenant, system)) => {
            simple(tenant, 241)
                && simple(system, 14)
                && (tenant.as_bytes()[0].is_ascii_lowercase()
                    || tenant.as_bytes()[0].is_ascii_digit())
                && system.as_bytes()[0].is_ascii_lowercase()
        }
    }
}

fn valid_state_value(value: &str) -> bool {
    let bytes = value.as_bytes();
    if bytes.is_empty() || bytes.len() > 256 || bytes.last() == Some(&b' ') {
        return false;
    }
    for &c in bytes {
        if !(0x20..=0x7e).contains(&c) || c == b',' || c == b'=' {
            return false;
        }
    }
    true
}

/// New ids, from a generator of each thread's own, seeded from the
/// operating system's randomness (through the standard library's hash
/// keys, which it draws from there) and the process id: no lock and no
/// system call per id.
///
/// The generator is wyrand: one 64-bit word of state stepped by a
/// constant and mixed by a 128-bit multiply, a few instructions an id.
///
/// A forked child's first thread inherits its parent's state, and would
/// go on with the parent's sequence (as would every other child of that
/// parent): every [`CHECK_EVERY`](crate::core::fork::CHECK_EVERY) ids the
/// generator looks whether the process is another one, and seeds itself
/// afresh if it is (or if another thread noticed a fork first).
pub(crate) mod random {
    use std::cell::Cell;
    use std::collections::hash_map::RandomState;
    use std::hash::{BuildHasher, Hasher};

    use super::{SpanId, TraceId};
    use crate::core::fork;

    thread_local! {
        /// 0 until the thread draws its first id.
        static STATE: Cell<u64> = const { Cell::new(0) };
        /// The fork epoch the state was seeded in.
        static SEEDED_IN: Cell<u32> = const { Cell::new(0) };
    }

    /// 64 bits from the operating system: each `RandomState` holds keys
    /// drawn from it (the first of a thread), then increments them. A
    /// forked child's thread increments its parent's keys: the process
    /// id tells the two apart.
    fn os_seed(pid: u32) -> u64 {
        let mut hasher = RandomState::new().build_hasher();
        hasher.write_u64(0x5eed);
        hasher.write_u32(pid);
        hasher.finish()
    }

    /// Seeds the generator on its first id, and afresh in a forked child;
    /// returns the state to go on from.
    #[cold]
    fn check(state: u64) -> u64 {
        let (epoch, pid) = fork::check();
        let seeded_in = SEEDED_IN.try_with(|e| e.replace(epoch)).unwrap_or(epoch);
        if state == 0 || seeded_in != epoch {
            os_seed(pid) | 1
        } else {
            state
        }
    }

    /// Seeds this thread's generator afresh if a fork was noticed (by
    /// another thread, or the exporter) since it was seeded, sooner than
    /// its own next look; true if it had made ids before, which were then
    /// the parent's sequence. For the places that notice forks.
    #[cold]
    #[cfg_attr(not(feature = "otlp"), allow(dead_code))]
    pub(crate) fn reseed_if_forked() -> bool {
        let epoch = fork::epoch();
        if SEEDED_IN.try_with(Cell::get).map_or(true, |e| e == epoch) {
            return false;
        }
        STATE
            .try_with(|s| {
                let made_ids = s.get() != 0;
                s.set(check(s.get()));
                made_ids
            })
            .unwrap_or(false)
    }

    /// The next 64 bits of this thread's generator. The state steps by an
    /// odd constant, so its low bits come round to zero once every
    /// `CHECK_EVERY` steps: then (and for the first id, at state 0) the
    /// process id is looked at, with no counter of its own.
    #[inline]
    fn next() -> u64 {
        let step = |s: &Cell<u64>| {
            let mut x = s.get();
            if x & u64::from(fork::CHECK_EVERY - 1) == 0 {
                x = check(x);
            }
            x = x.wrapping_add(0xa076_1d64_78bd_642f);
            s.set(x);
            let t = u128::from(x) * u128::from(x ^ 0xe703_7ed1_a0b4_28db);
            (t >> 64) as u64 ^ t as u64
        };
        // A thread being torn down has no state left: draw from the
        // operating system directly.
        STATE
            .try_with(step)
            .unwrap_or_else(|_| os_seed(std::process::id()))
    }

    #[inline]
    fn non_zero() -> u64 {
        loop {
            let n = next();
            if n != 0 {
                return n;
            }
        }
    }

    /// A new, valid span id.
    #[inline]
    pub(crate) fn span_id() -> SpanId {
        SpanId::from_bytes(non_zero().to_be_bytes())
    }

    /// A new, valid trace id.
    #[inline]
    pub(crate) fn trace_id() -> TraceId {
        let mut bytes = [0u8; 16];
        bytes[..8].copy_from_slice(&non_zero().to_be_bytes());
        bytes[8..].copy_from_slice(&next().to_be_bytes());
        TraceId::from_bytes(bytes)
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    const TRACE: &str = "4bf92f3577b34da6a3ce929d0e0e4736";
    const SPAN: &str = "00f067aa0ba902b7";

    #[test]
    fn traceparent_values_as_the_w3c_rules_read_them() {
        let valid = format!("00-{}-{}-01", TRACE, SPAN);
        // (value, Ok((flags)) or Err(reason))
        let cases: Vec<(String, Result<u8, &str>)> = vec![
            (valid.clone(), Ok(0x01)),
            (format!("00-{}-{}-00", TRACE, SPAN), Ok(0x00)),
            // Flags this version does not define are not passed on.
            (format!("00-{}-{}-ff", TRACE, SPAN), Ok(0x03)),
            (format!("00-{}-{}-80", TRACE, SPAN), Ok(0x00)),
            // Optional whitespace around a header value.
            (format!(" \t{}\t ", valid), Ok(0x01)),
            // A later version: the four fields, then nothing or `-...`.
            (format!("01-{}-{}-01", TRACE, SPAN), Ok(0x01)),
            (
                format!("cc-{}-{}-09-what-the-future-holds", TRACE, SPAN),
                Ok(0x01),
            ),
            (
                format!("cc-{}-{}-01.x", TRACE, SPAN),
                Err("a later version's fields must be followed by `-`"),
            ),
            (
                format!("ff-{}-{}-01", TRACE, SPAN),
                Err("version ff is not allowed"),
            ),
            (
                format!("0g-{}-{}-01", TRACE, SPAN),
                Err("the version is not two lowercase hex digits"),
            ),
            // Version 00 has nothing after the flags.
            (
                format!("{}-", valid),
                Err("version 00 is exactly 55 characters"),
            ),
            (
                format!("{}-extra", valid),
                Err("version 00 is exactly 55 characters"),
            ),
            (valid[..54].to_owned(), Err("too short")),
            (String::new(), Err("too short")),
            // Uppercase hex anywhere.
            (
                valid.to_uppercase(),
                Err("the trace id is not 32 lowercase hex digits"),
            ),
            (
                format!("00-{}-{}-01", TRACE, SPAN.to_uppercase()),
                Err("the parent id is not 16 lowercase hex digits"),
            ),
            (
                format!("00-{}-{}-0A", TRACE, SPAN),
                Err("the flags are not two lowercase hex digits"),
            ),
            (
                format!("0A-{}-{}-01", TRACE, SPAN),
                Err("the version is not two lowercase hex digits"),
            ),
            // Wrong field lengths (the total kept at 55).
            (
                format!("00-{}-{}0-01", &TRACE[..31], SPAN),
                Err("the fields are not separated by `-`"),
            ),
            (format!("00-{}-{}-1", TRACE, SPAN), Err("too short")),
            // Other separators.
            (
                valid.replace('-', "_"),
                Err("the fields are not separated by `-`"),
            ),
            (
                format!("00-{}_{}-01", TRACE, SPAN),
                Err("the fields are not separated by `-`"),
            ),
            // All-zero ids.
            (
                format!("00-{}-{}-01", "0".repeat(32), SPAN),
                Err("the trace id is all zeros"),
            ),
            (
                format!("00-{}-{}-01", TRACE, "0".repeat(16)),
                Err("the parent id is all zeros"),
            ),
            // Not hex at all, and not ASCII (a byte index must not split a
            // character).
            (
                format!("00-{}-{}-01", "z".repeat(32), SPAN),
                Err("the trace id is not 32 lowercase hex digits"),
            ),
            (
                format!("00-{}é-{}-01", &TRACE[..30], SPAN),
                Err("the trace id is not 32 lowercase hex digits"),
            ),
        ];
        for (text, want) in cases {
            let got = text.parse::<TraceContext>();
            match (&got, want) {
                (Ok(context), Ok(flags)) => {
                    assert_eq!(context.trace_id().to_string(), TRACE, "{:?}", text);
                    assert_eq!(context.span_id().to_string(), SPAN, "{:?}", text);
                    assert_eq!(context.flags(), flags, "{:?}", text);
                    assert_eq!(context.trace_state(), None);
                    // Written back as version 00, whatever was read.
                    assert_eq!(
                        context.to_string(),
                        format!("00-{}-{}-{:02x}", TRACE, SPAN, flags)
                    );
                }
                (Err(error), Err(reason)) => assert_eq!(error.reason, reason, "{:?}", text),
                _ => panic!("{:?}: got {:?}, want {:?}", text, got, want),
            }
        }
    }

    #[test]
    fn tracestate_is_carried_only_when_it_is_a_valid_list() {
        let context = TraceContext::new(TraceId([1; 16]), SpanId([2; 8]));
        let keep = |s: &str| {
            context
                .clone()
                .with_trace_state(s)
                .trace_state()
                .map(str::to_owned)
        };
        for (text, want) in [
            ("congo=t61rcWkgMzE", Some("congo=t61rcWkgMzE")),
            (
                " rojo=00f067aa0ba902b7,congo=t61rcWkgMzE\t",
                Some("rojo=00f067aa0ba902b7,congo=t61rcWkgMzE"),
            ),
            ("a=1,,b=2", Some("a=1,b=2")),
            ("a=1 ,\tb=2", Some("a=1,b=2")),
            ("tenant@sys=x", Some("tenant@sys=x")),
            ("k=v w", Some("k=v w")),
            ("", None),
            (" , ", None),
            ("novalue", None),
            ("k=", None),
            ("K=v", None),
            ("1k=v", None),
            ("k=v\r\nx-injected: 1", None),
            ("k=a=b", None),
            ("k=v ", Some("k=v")),
            // A tenant starts with a lowercase letter or a digit.
            ("0t@sys=v", Some("0t@sys=v")),
            ("_t@sys=v", None),
            ("*@sys=v", None),
            ("-@a=v", None),
            ("t@_s=v", None),
            // A key twice: not a valid list, discarded whole.
            ("a=1,b=2,a=3", None),
            ("t@s=1, t@s=2", None),
            ("t@s=1,t@r=2,s=3", Some("t@s=1,t@r=2,s=3")),
        ] {
            assert_eq!(keep(text).as_deref(), want, "{:?}", text);
        }
        let members = |n: usize| {
            (0..n)
                .map(|i| format!("k{}=v", i))
                .collect::<Vec<_>>()
                .join(",")
        };
        assert!(keep(&members(32)).is_some());
        assert!(keep(&members(33)).is_none());
    }

    #[test]
    fn new_ids_are_valid_and_differ() {
        let mut seen = std::collections::HashSet::new();
        for _ in 0..1000 {
            let span = random::span_id();
            assert!(span.is_valid());
            assert!(seen.insert(span.to_bytes().to_vec()));
            assert!(random::trace_id().is_valid());
        }
        // Another thread has a generator of its own, seeded apart.
        let there = std::thread::spawn(random::span_id).join().unwrap();
        assert!(!seen.contains(there.to_bytes().as_slice()));
    }
}
