//! What the exporter's settings resolve to: the standard `OTEL_*` variables
//! read and checked, with the values a program set in code in their place.
//!
//! Reading never fails: a value that cannot be used is described in
//! [`Resolved::problems`] (printed once when the exporter starts) and the
//! default is used instead; a signal whose endpoint or protocol cannot be
//! served (`https://` without the `tls` feature, `grpc`) is not exported at
//! all, and its problem says so. Header values are secrets: no message and no `Debug` shows them.
//!
//! `OTEL_EXPORTER_OTLP_COMPRESSION=gzip` needs the `gzip` feature, and
//! `https://` endpoints the `tls` feature (whose certificate files are
//! read here, so that a bad one is reported at setup); without them, each
//! says so once, and gzip is then not used, https not exported.
//!
//! Every size and count has a ceiling ([`MAX_QUEUE_SIZE`] for the queue
//! and the batch, [`MAX_COUNT_LIMIT`] and [`MAX_VALUE_LENGTH`] for the span
//! limits): a larger value, however many digits it has, is said once and
//! the ceiling used. Enumerated values are read in any case; an unknown
//! one is said and passed over, as if unset.

use std::borrow::Cow;
use std::fmt;
use std::sync::Arc;
use std::time::Duration;

use crate::otlp::encode::gzip::Compression;
use crate::otlp::record::model::{AnyValue, KeyValue, Resource};
use crate::otlp::sample::{self, SampleSettings};
use crate::otlp::transport::connection::TlsClient;
#[cfg(test)]
use crate::otlp::transport::endpoint::UrlError;
use crate::otlp::transport::endpoint::{parse_http_url, Endpoint};

/// The default collector: the standard OTLP/HTTP port on this machine.
pub(crate) const DEFAULT_ENDPOINT: &str = "http://localhost:4318";
/// The bound on one request's body; a larger batch is split.
pub(crate) const MAX_REQUEST_BYTES: usize = 64 << 20;
/// Durations read from the environment are capped at a day, so that no
/// deadline arithmetic can overflow.
const MAX_MILLIS: u64 = 24 * 60 * 60 * 1000;
/// The ceiling of `OTEL_BSP_MAX_QUEUE_SIZE` and
/// `OTEL_BSP_MAX_EXPORT_BATCH_SIZE`: a million spans (and, apart, log
/// records) waiting, some hundreds of megabytes once they all do. Memory is
/// taken as the queue fills, not up front.
pub(crate) const MAX_QUEUE_SIZE: usize = 1_000_000;

/// The ceiling of the count limits (`OTEL_SPAN_EVENT_COUNT_LIMIT` and the
/// others): a span of a hundred thousand events is tens of megabytes.
pub(crate) const MAX_COUNT_LIMIT: usize = 100_000;
/// The ceiling of `OTEL_ATTRIBUTE_VALUE_LENGTH_LIMIT`, in characters.
pub(crate) const MAX_VALUE_LENGTH: usize = 1 << 20;

/// What one span, event or log record keeps at most; the rest is left
/// out and counted in the record's `dropped_*_count`.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(crate) struct Limits {
    /// `OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT` (or `OTEL_ATTRIBUTE_COUNT_LIMIT`).
    pub(crate) span_attributes: usize,
    /// `OTEL_SPAN_EVENT_COUNT_LIMIT`.
    pub(crate) span_events: usize,
    /// `OTEL_SPAN_LINK_COUNT_LIMIT`.
    pub(crate) span_links: usize,
    /// `OTEL_EVENT_ATTRIBUTE_COUNT_LIMIT` (or `OTEL_ATTRIBUTE_COUNT_LIMIT`).
    pub(crate) event_attributes: usize,
    /// `OTEL_ATTRIBUTE_COUNT_LIMIT`, for log records.
    pub(crate) log_attributes: usize,
    /// `OTEL_SPAN_ATTRIBUTE_VALUE_LENGTH_LIMIT` (or
    /// `OTEL_ATTRIBUTE_VALUE_LENGTH_LIMIT`): the characters of a string
    /// value of a span or its events kept; `None`, all of them.
    pub(crate) value_length: Option<usize>,
    /// `OTEL_ATTRIBUTE_VALUE_LENGTH_LIMIT`, for log records.
    pub(crate) log_value_length: Option<usize>,
}

impl Default for Limits {
    /// OpenTelemetry's defaults: 128 of each, strings whole.
    fn default() -> Limits {
        Limits {
            span_attributes: 128,
            span_events: 128,
            span_links: 128,
            event_attributes: 128,
            log_attributes: 128,
            value_length: None,
            log_value_length: None,
        }
    }
}

/// The two signals this exporter sends.
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub(crate) enum Signal {
    /// Spans, to `/v1/traces`.
    Traces,
    /// Events outside any span, to `/v1/logs`.
    Logs,
}

impl Signal {
    /// What its items are called in messages: "spans", "log records".
    pub(crate) fn items(self, count: u64) -> &'static str {
        match (self, count) {
            (Signal::Traces, 1) => "span",
            (Signal::Traces, _) => "spans",
            (Signal::Logs, 1) => "log record",
            (Signal::Logs, _) => "log records",
        }
    }

    fn path(self) -> &'static str {
        match self {
            Signal::Traces => "v1/traces",
            Signal::Logs => "v1/logs",
        }
    }

    /// The infix of the per-signal variables: `TRACES` in
    /// `OTEL_EXPORTER_OTLP_TRACES_ENDPOINT`.
    fn variable_infix(self) -> &'static str {
        match self {
            Signal::Traces => "TRACES",
            Signal::Logs => "LOGS",
        }
    }
}

/// How a request's body is encoded.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(crate) enum Protocol {
    /// `http/protobuf`: binary protobuf.
    Protobuf,
    /// `http/json`: the protobuf JSON mapping.
    Json,
}

impl Protocol {
    pub(crate) fn content_type(self) -> &'static str {
        match self {
            Protocol::Protobuf => "application/x-protobuf",
            Protocol::Json => "application/json",
        }
    }
}

/// Extra request headers (`OTEL_EXPORTER_OTLP_HEADERS`). The values are
/// often API keys: they are only ever written into requests.
#[derive(Clone, Default, PartialEq, Eq)]
pub(crate) struct Headers {
    entries: Vec<(String, String)>,
}

impl Headers {
    /// Adds or replaces (by case-insensitive name) one header. The name
    /// must be an HTTP token and the value free of control characters;
    /// framing headers the client writes itself are refused.
    pub(crate) fn set(&mut self, name: &str, value: &str) -> Result<(), HeaderError> {
        if name.is_empty() || !name.bytes().all(is_token_byte) {
            return Err(HeaderError::Name);
        }
        if RESERVED_HEADERS
            .iter()
            .any(|r| r.eq_ignore_ascii_case(name))
        {
            return Err(HeaderError::Reserved);
        }
        if value.bytes().any(|b| (b < b' ' && b != b'\t') || b == 0x7f) {
            return Err(HeaderError::Value);
        }
        let value = value.trim().to_string();
        match self
            .entries
            .iter_mut()
            .find(|(n, _)| n.eq_ignore_ascii_case(name))
        {
            Some(entry) => entry.1 = value,
            None => self.entries.push((name.to_string(), value)),
        }
        Ok(())
    }

    pub(crate) fn iter(&self) -> impl Iterator<Item = (&str, &str)> {
        self.entries.iter().map(|(n, v)| (n.as_str(), v.as_str()))
    }

    pub(crate) fn get(&self, name: &str) -> Option<&str> {
        self.iter()
            .find(|(n, _)| n.eq_ignore_ascii_case(name))
            .map(|(_, v)| v)
    }
}

/// Names only: the values are secrets.
impl fmt::Debug for Headers {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_map()
            .entries(self.entries.iter().map(|(n, _)| (n, "<redacted>")))
            .finish()
    }
}

/// Headers the HTTP client writes itself; a configured one would break the
/// request's framing.
const RESERVED_HEADERS: [&str; 5] = [
    "host",
    "content-length",
    "content-type",
    "transfer-encoding",
    "connection",
];

fn is_token_byte(b: u8) -> bool {
    b.is_ascii_alphanumeric() || b"!#$%&'*+-.^_`|~".contains(&b)
}

/// Why a header could not be set.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(crate) enum HeaderError {
    Name,
    Reserved,
    Value,
}

impl fmt::Display for HeaderError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(match self {
            HeaderError::Name => "the name is not a valid header name",
            HeaderError::Reserved => "the exporter sets this header itself",
            HeaderError::Value => "the value holds control characters",
        })
    }
}

/// Where and how one signal is sent.
#[derive(Clone, Debug, PartialEq)]
pub(crate) struct Target {
    pub(crate) endpoint: Endpoint,
    pub(crate) protocol: Protocol,
    pub(crate) headers: Headers,
    /// One request's time limit (`OTEL_EXPORTER_OTLP_TIMEOUT`).
    pub(crate) timeout: Duration,
    /// `OTEL_EXPORTER_OTLP_COMPRESSION`.
    pub(crate) compression: Compression,
    /// The trust (and client identity) for an `https://` endpoint; `None`
    /// for `http://`.
    pub(crate) tls: Option<TlsClient>,
}

impl Target {
    /// A target at a full URL (the signal's path included), protobuf, no
    /// extra headers, the default request timeout.
    #[cfg(test)]
    pub(crate) fn new(url: &str) -> Result<Target, UrlError> {
        Ok(Target {
            endpoint: parse_http_url(url)?,
            protocol: Protocol::Protobuf,
            headers: Headers::default(),
            timeout: Duration::from_millis(10_000),
            compression: Compression::None,
            tls: None,
        })
    }
}

/// How long to wait between retries of a failed request: exponential from
/// `initial` up to `max`, with jitter. Not an `OTEL_*` setting; tests
/// shorten it.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(crate) struct RetryPolicy {
    pub(crate) initial: Duration,
    pub(crate) max: Duration,
}

impl Default for RetryPolicy {
    fn default() -> RetryPolicy {
        RetryPolicy {
            initial: Duration::from_millis(1000),
            max: Duration::from_millis(16_000),
        }
    }
}

/// Where the exporter's messages go: standard error, unless a test
/// collects them.
#[derive(Clone)]
pub(crate) struct ReportSink(Arc<dyn Fn(&str) + Send + Sync>);

impl ReportSink {
    pub(crate) fn stderr() -> ReportSink {
        ReportSink(Arc::new(|line: &str| {
            use std::io::Write;
            let _ = writeln!(std::io::stderr(), "{}", line);
        }))
    }

    #[cfg(test)]
    pub(crate) fn new(sink: impl Fn(&str) + Send + Sync + 'static) -> ReportSink {
        ReportSink(Arc::new(sink))
    }

    /// Writes one line, `ferrow: otlp: ` and the message.
    pub(crate) fn report(&self, message: &str) {
        (self.0)(&format!("ferrow: otlp: {}", message));
    }
}

impl fmt::Debug for ReportSink {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("ReportSink")
    }
}

/// Everything the exporter needs.
#[derive(Clone, Debug)]
pub(crate) struct Resolved {
    /// `None`: spans are not exported (disabled, or their endpoint or
    /// protocol cannot be served; `problems` says which).
    pub(crate) traces: Option<Target>,
    /// `None`: log records are not exported.
    pub(crate) logs: Option<Target>,
    pub(crate) resource: Resource,
    /// `OTEL_BSP_SCHEDULE_DELAY`: the time between two exports.
    pub(crate) schedule_delay: Duration,
    /// `OTEL_BSP_MAX_QUEUE_SIZE`: items waiting at most, per signal.
    pub(crate) max_queue_size: usize,
    /// `OTEL_BSP_MAX_EXPORT_BATCH_SIZE`: items per request at most.
    pub(crate) max_export_batch_size: usize,
    /// `OTEL_BSP_EXPORT_TIMEOUT`: how long one batch (all its retries) and
    /// the final flush may take.
    pub(crate) export_timeout: Duration,
    pub(crate) retry: RetryPolicy,
    /// The bound on one request's body.
    pub(crate) max_request_bytes: usize,
    /// What a span, an event or a log record keeps at most.
    pub(crate) limits: Limits,
    /// `OTEL_SDK_DISABLED=true` (then neither signal has a target).
    #[cfg_attr(not(test), allow(dead_code))]
    pub(crate) disabled: bool,
    pub(crate) report: ReportSink,
    /// `OTEL_TRACES_SAMPLER` and the `FERROW_SAMPLE_*` variables.
    pub(crate) sampling: SampleSettings,
    /// Makes the exporter's thread panic as it starts, to show that the
    /// application does not notice.
    #[cfg(test)]
    pub(crate) panic_on_start: bool,
    problems: Vec<String>,
}

impl Resolved {
    /// The settings of the standard variables as `lookup` answers them.
    pub(crate) fn from_lookup(lookup: impl Fn(&str) -> Option<String>) -> Resolved {
        Reader {
            lookup: &lookup,
            problems: Vec::new(),
            tls_made: Vec::new(),
        }
        .read()
    }

    /// The defaults, sending both signals to `base_url` (`/v1/traces` and
    /// `/v1/logs` appended).
    #[cfg(test)]
    pub(crate) fn to_collector(base_url: &str) -> Result<Resolved, UrlError> {
        let base = parse_http_url(base_url)?;
        let mut config = Resolved::from_lookup(|_| None);
        for (target, signal) in [
            (&mut config.traces, Signal::Traces),
            (&mut config.logs, Signal::Logs),
        ] {
            if let Some(target) = target {
                target.endpoint = base.join(signal.path());
            }
        }
        Ok(config)
    }

    /// What could not be used, one message each (without the `ferrow:
    /// otlp:` prefix the report adds). [`Exporter::start`] prints them.
    ///
    /// [`Exporter::start`]: crate::otlp::export::exporter::Exporter::start
    pub(crate) fn problems(&self) -> &[String] {
        &self.problems
    }

    /// Takes the problems out, for a caller that shows them itself.
    pub(crate) fn take_problems(&mut self) -> Vec<String> {
        std::mem::take(&mut self.problems)
    }

    pub(crate) fn target(&self, signal: Signal) -> Option<&Target> {
        match signal {
            Signal::Traces => self.traces.as_ref(),
            Signal::Logs => self.logs.as_ref(),
        }
    }
}

struct Reader<'a> {
    lookup: &'a dyn Fn(&str) -> Option<String>,
    problems: Vec<String>,
    /// TLS settings made so far: two signals with the same files share
    /// one (and the system's store is read once).
    #[cfg_attr(not(feature = "tls"), allow(dead_code))]
    tls_made: Vec<TlsClient>,
}

impl Reader<'_> {
    fn read(mut self) -> Resolved {
        let disabled = self.disabled();
        let resource = if disabled {
            Resource::default()
        } else {
            self.resource()
        };
        let schedule_delay = self.millis("OTEL_BSP_SCHEDULE_DELAY", 5000, true);
        let max_queue_size = self.count("OTEL_BSP_MAX_QUEUE_SIZE", 2048, MAX_QUEUE_SIZE);
        let mut max_export_batch_size =
            self.count("OTEL_BSP_MAX_EXPORT_BATCH_SIZE", 512, MAX_QUEUE_SIZE);
        if max_export_batch_size > max_queue_size {
            if self.get("OTEL_BSP_MAX_EXPORT_BATCH_SIZE").is_some() {
                self.problems.push(format!(
                    "OTEL_BSP_MAX_EXPORT_BATCH_SIZE: {} is more than the queue holds \
                     (OTEL_BSP_MAX_QUEUE_SIZE, {}); using {}",
                    max_export_batch_size, max_queue_size, max_queue_size
                ));
            }
            max_export_batch_size = max_queue_size;
        }
        let export_timeout = self.millis("OTEL_BSP_EXPORT_TIMEOUT", 30_000, false);
        let limits = self.limits();
        let lookup = self.lookup;
        let sampling = sample::read_settings(
            &|name| Some(lookup(name)?.trim().to_string()).filter(|v| !v.is_empty()),
            &mut self.problems,
        );
        let (traces, logs) = if disabled {
            (None, None)
        } else {
            let traces = self.target(Signal::Traces);
            let logs = self.target(Signal::Logs);
            (traces, logs)
        };
        Resolved {
            traces,
            logs,
            resource,
            // A zero delay would make the thread spin; a millisecond is as
            // good as "at once".
            schedule_delay: schedule_delay.max(Duration::from_millis(1)),
            max_queue_size,
            max_export_batch_size,
            export_timeout,
            retry: RetryPolicy::default(),
            max_request_bytes: MAX_REQUEST_BYTES,
            limits,
            disabled,
            report: ReportSink::stderr(),
            sampling,
            #[cfg(test)]
            panic_on_start: false,
            problems: without_repeats(self.problems),
        }
    }

    /// The variable's value, trimmed; empty counts as unset.
    fn get(&self, name: &str) -> Option<String> {
        let value = (self.lookup)(name)?;
        let value = value.trim();
        if value.is_empty() {
            None
        } else {
            Some(value.to_string())
        }
    }

    fn disabled(&mut self) -> bool {
        match self.get("OTEL_SDK_DISABLED") {
            None => false,
            Some(v) if v.eq_ignore_ascii_case("true") => true,
            Some(v) if v.eq_ignore_ascii_case("false") => false,
            Some(v) => {
                self.problems.push(format!(
                    "OTEL_SDK_DISABLED: ignoring {:?}: expected true or false",
                    v
                ));
                false
            }
        }
    }

    fn millis(&mut self, name: &str, default: u64, zero_allowed: bool) -> Duration {
        let value = match self.get(name) {
            None => return Duration::from_millis(default),
            Some(value) => value,
        };
        match value.parse::<u64>() {
            Ok(0) if !zero_allowed => {
                self.problems.push(format!(
                    "{}: ignoring \"0\": expected milliseconds, more than 0",
                    name
                ));
                Duration::from_millis(default)
            }
            Ok(ms) => Duration::from_millis(ms.min(MAX_MILLIS)),
            // All digits but too large for a u64: as long as allowed.
            Err(_) if value.bytes().all(|b| b.is_ascii_digit()) => {
                Duration::from_millis(MAX_MILLIS)
            }
            Err(_) => {
                self.problems.push(format!(
                    "{}: ignoring {:?}: expected milliseconds",
                    name, value
                ));
                Duration::from_millis(default)
            }
        }
    }

    /// A count above 0; one above `ceiling` (however many digits it has)
    /// is said once and the ceiling used.
    fn count(&mut self, name: &str, default: usize, ceiling: usize) -> usize {
        let value = match self.get(name) {
            None => return default,
            Some(value) => value,
        };
        let digits = value.bytes().all(|b| b.is_ascii_digit());
        match value.parse::<usize>() {
            Ok(n) if n > ceiling => self.over_ceiling(name, &value, ceiling),
            Ok(n) if n > 0 => n,
            Err(_) if digits => self.over_ceiling(name, &value, ceiling),
            _ => {
                self.problems.push(format!(
                    "{}: ignoring {:?}: expected a number more than 0",
                    name, value
                ));
                default
            }
        }
    }

    fn over_ceiling(&mut self, name: &str, value: &str, ceiling: usize) -> usize {
        self.problems.push(format!(
            "{}: {} is above the ceiling of {}; using {}",
            name, value, ceiling, ceiling
        ));
        ceiling
    }

    fn limits(&mut self) -> Limits {
        let defaults = Limits::default();
        let general = "OTEL_ATTRIBUTE_COUNT_LIMIT";
        let count = |reader: &mut Self, names: &[&str], default: usize| {
            reader.limit(names, MAX_COUNT_LIMIT).unwrap_or(default)
        };
        Limits {
            span_attributes: count(
                self,
                &["OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT", general],
                defaults.span_attributes,
            ),
            span_events: count(self, &["OTEL_SPAN_EVENT_COUNT_LIMIT"], defaults.span_events),
            span_links: count(self, &["OTEL_SPAN_LINK_COUNT_LIMIT"], defaults.span_links),
            event_attributes: count(
                self,
                &["OTEL_EVENT_ATTRIBUTE_COUNT_LIMIT", general],
                defaults.event_attributes,
            ),
            log_attributes: count(self, &[general], defaults.log_attributes),
            value_length: self.limit(
                &[
                    "OTEL_SPAN_ATTRIBUTE_VALUE_LENGTH_LIMIT",
                    "OTEL_ATTRIBUTE_VALUE_LENGTH_LIMIT",
                ],
                MAX_VALUE_LENGTH,
            ),
            log_value_length: self.limit(&["OTEL_ATTRIBUTE_VALUE_LENGTH_LIMIT"], MAX_VALUE_LENGTH),
        }
    }

    /// The first of `names` that is set and valid: a number, 0 allowed
    /// (nothing kept), one above `ceiling` said and the ceiling used. An
    /// invalid value is said and passed over.
    fn limit(&mut self, names: &[&str], ceiling: usize) -> Option<usize> {
        for name in names {
            let value = match self.get(name) {
                Some(value) => value,
                None => continue,
            };
            let digits = value.bytes().all(|b| b.is_ascii_digit());
            match value.parse::<usize>() {
                Ok(n) if n <= ceiling => return Some(n),
                _ if digits => return Some(self.over_ceiling(name, &value, ceiling)),
                _ => self
                    .problems
                    .push(format!("{}: ignoring {:?}: expected a number", name, value)),
            }
        }
        None
    }

    /// The per-signal variable if set, else the general one: its name and
    /// value.
    fn signal_variable(&self, signal: Signal, setting: &str) -> Option<(String, String)> {
        let specific = format!("OTEL_EXPORTER_OTLP_{}_{}", signal.variable_infix(), setting);
        if let Some(value) = self.get(&specific) {
            return Some((specific, value));
        }
        let general = format!("OTEL_EXPORTER_OTLP_{}", setting);
        self.get(&general).map(|value| (general, value))
    }

    /// The signal's protocol, in any case: its own variable, else the
    /// general one, else `http/protobuf`. An unknown value is reported
    /// and passed over as if unset; `grpc` is known but cannot be served,
    /// so the signal is not exported (`None`).
    fn protocol(&mut self, signal: Signal, what: &str) -> Option<Protocol> {
        let specific = format!("OTEL_EXPORTER_OTLP_{}_PROTOCOL", signal.variable_infix());
        for name in [specific.as_str(), "OTEL_EXPORTER_OTLP_PROTOCOL"] {
            let value = match self.get(name) {
                Some(value) => value,
                None => continue,
            };
            if value.eq_ignore_ascii_case("http/protobuf") {
                return Some(Protocol::Protobuf);
            }
            if value.eq_ignore_ascii_case("http/json") {
                return Some(Protocol::Json);
            }
            if value.eq_ignore_ascii_case("grpc") {
                self.problems.push(format!(
                    "{}: {:?}: grpc is not supported by this exporter \
                     (expected http/protobuf or http/json); {} not exported",
                    name, value, what
                ));
                return None;
            }
            self.problems.push(format!(
                "{}: ignoring {:?}: unknown protocol (expected http/protobuf or http/json)",
                name, value
            ));
        }
        Some(Protocol::Protobuf)
    }

    fn target(&mut self, signal: Signal) -> Option<Target> {
        let what = match signal {
            Signal::Traces => "spans are",
            Signal::Logs => "log records are",
        };
        let endpoint = self.endpoint(signal);
        let protocol = self.protocol(signal, what);
        let endpoint = match endpoint {
            Ok(endpoint) => endpoint,
            Err(problem) => {
                self.problems
                    .push(format!("{}; {} not exported", problem, what));
                return None;
            }
        };
        // A signal's own list takes the place of the general one: the two
        // often name different receivers, each with its own key.
        let specific = format!("OTEL_EXPORTER_OTLP_{}_HEADERS", signal.variable_infix());
        let headers = if self.get(&specific).is_some() {
            self.headers(&specific)
        } else {
            self.headers("OTEL_EXPORTER_OTLP_HEADERS")
        };
        let timeout = match self.signal_variable(signal, "TIMEOUT") {
            Some((name, _)) => self.millis(&name, 10_000, false),
            None => Duration::from_millis(10_000),
        };
        let compression = self.compression(signal);
        let tls = if endpoint.secure {
            match self.tls(signal) {
                Ok(tls) => Some(tls),
                Err(problem) => {
                    self.problems
                        .push(format!("{}; {} not exported", problem, what));
                    return None;
                }
            }
        } else {
            None
        };
        Some(Target {
            endpoint,
            protocol: protocol?,
            headers,
            timeout,
            compression,
            tls,
        })
    }

    fn endpoint(&self, signal: Signal) -> Result<Endpoint, String> {
        let specific = format!("OTEL_EXPORTER_OTLP_{}_ENDPOINT", signal.variable_infix());
        let (name, url, joined) = match self.get(&specific) {
            Some(url) => (specific, url, false),
            None => match self.get("OTEL_EXPORTER_OTLP_ENDPOINT") {
                Some(url) => ("OTEL_EXPORTER_OTLP_ENDPOINT".to_string(), url, true),
                None => {
                    return Ok(parse_http_url(DEFAULT_ENDPOINT)
                        .unwrap()
                        .join(signal.path()))
                }
            },
        };
        match parse_http_url(&url) {
            Ok(endpoint) if joined => Ok(endpoint.join(signal.path())),
            Ok(endpoint) => Ok(endpoint),
            Err(e) if e.may_show_url() => Err(format!("{}: {:?}: {}", name, url, e)),
            Err(e) => Err(format!("{}: {}", name, e)),
        }
    }

    /// `key=value,...` into headers; an entry that cannot be used is
    /// reported by its position and key, never its value.
    fn headers(&mut self, name: &str) -> Headers {
        let mut headers = Headers::default();
        let value = match self.get(name) {
            None => return headers,
            Some(value) => value,
        };
        for (index, entry) in value.split(',').enumerate() {
            if entry.trim().is_empty() {
                continue;
            }
            let position = index + 1;
            let (key, value) = match entry.split_once('=') {
                Some(pair) => pair,
                None => {
                    self.problems.push(format!(
                        "{}: ignoring entry {}: expected key=value",
                        name, position
                    ));
                    continue;
                }
            };
            let key = percent_decode(key.trim());
            let value = percent_decode(value.trim());
            let result = match (&key, &value) {
                (Some(key), Some(value)) => headers.set(key, value).map_err(|e| e.to_string()),
                _ => Err("not valid UTF-8 once percent-decoded".to_string()),
            };
            if let Err(why) = result {
                let shown = match &key {
                    Some(key) if key.bytes().all(is_token_byte) => format!(" ({})", key),
                    _ => String::new(),
                };
                self.problems.push(format!(
                    "{}: ignoring entry {}{}: {}",
                    name, position, shown, why
                ));
            }
        }
        headers
    }

    /// `OTEL_EXPORTER_OTLP_[SIGNAL_]COMPRESSION`: `none` or `gzip`, in
    /// any case.
    fn compression(&mut self, signal: Signal) -> Compression {
        let (name, value) = match self.signal_variable(signal, "COMPRESSION") {
            None => return Compression::None,
            Some(variable) => variable,
        };
        if value.eq_ignore_ascii_case("none") {
            return Compression::None;
        }
        if value.eq_ignore_ascii_case("gzip") {
            #[cfg(feature = "gzip")]
            return Compression::Gzip;
            #[cfg(not(feature = "gzip"))]
            self.problems.push(format!(
                "{}: gzip needs ferrow's `gzip` feature, which this build was made without \
                 (rebuild ferrow with the `gzip` feature); sending uncompressed",
                name
            ));
        } else {
            self.problems.push(format!(
                "{}: ignoring {:?}: expected none or gzip; sending uncompressed",
                name, value
            ));
        }
        Compression::None
    }

    /// The TLS settings of an `https://` signal: its CA file (or the
    /// system's store) and client identity, read now. The error is the
    /// whole problem, naming the variable and the file.
    #[cfg(feature = "tls")]
    fn tls(&mut self, signal: Signal) -> Result<TlsClient, String> {
        use crate::otlp::transport::tls::{Named, TlsFiles};
        let named = |setting: &str| {
            self.signal_variable(signal, setting)
                .map(|(variable, path)| Named { variable, path })
        };
        let files = TlsFiles {
            certificate: named("CERTIFICATE"),
            client_certificate: named("CLIENT_CERTIFICATE"),
            client_key: named("CLIENT_KEY"),
        };
        // The same paths under other variable names are the same files.
        let paths = |f: &TlsFiles| {
            [&f.certificate, &f.client_certificate, &f.client_key]
                .map(|n| n.as_ref().map(|n| n.path.clone()))
        };
        if let Some(made) = self
            .tls_made
            .iter()
            .find(|m| paths(m.files()) == paths(&files))
        {
            return Ok(made.clone());
        }
        let made = TlsClient::from_files(&files)?;
        self.tls_made.push(made.clone());
        Ok(made)
    }

    /// Never asked: without the `tls` feature no endpoint is `https://`.
    #[cfg(not(feature = "tls"))]
    fn tls(&mut self, _signal: Signal) -> Result<TlsClient, String> {
        Err("https needs ferrow's `tls` feature".to_string())
    }

    fn resource(&mut self) -> Resource {
        let mut attributes = vec![
            KeyValue::new(
                "service.name",
                AnyValue::String(format!("unknown_service:{}", executable_name()).into()),
            ),
            KeyValue::new("telemetry.sdk.name", AnyValue::String("ferrow".into())),
            KeyValue::new("telemetry.sdk.language", AnyValue::String("rust".into())),
            KeyValue::new(
                "telemetry.sdk.version",
                AnyValue::String(env!("CARGO_PKG_VERSION").into()),
            ),
        ];
        let mut set = |key: String, value: String| {
            let value = AnyValue::String(value.into());
            match attributes.iter_mut().find(|a| a.key == key.as_str()) {
                Some(existing) => existing.value = value,
                None => attributes.push(KeyValue::new(Cow::Owned(key), value)),
            }
        };
        if let Some(list) = self.get("OTEL_RESOURCE_ATTRIBUTES") {
            match resource_entries(&list) {
                Ok(entries) => {
                    for (key, value) in entries {
                        set(key, value);
                    }
                }
                Err(entry) => self.problems.push(format!(
                    "OTEL_RESOURCE_ATTRIBUTES: ignoring the whole value: {:?} is not \
                     key=value (percent-encoded UTF-8)",
                    entry
                )),
            }
        }
        if let Some(name) = self.get("OTEL_SERVICE_NAME") {
            set("service.name".to_string(), name);
        }
        Resource { attributes }
    }
}

/// The entries of `OTEL_RESOURCE_ATTRIBUTES`, decoded; or the first entry
/// that is not `key=value` or does not decode, since one bad entry makes
/// the whole list untrustworthy (a misplaced comma shifts every key).
fn resource_entries(list: &str) -> Result<Vec<(String, String)>, String> {
    let mut entries = Vec::new();
    for entry in list.split(',') {
        if entry.trim().is_empty() {
            continue;
        }
        let decoded = entry
            .split_once('=')
            .and_then(|(k, v)| Some((percent_decode(k.trim())?, percent_decode(v.trim())?)));
        match decoded {
            Some((key, value)) if !key.is_empty() => entries.push((key, value)),
            _ => return Err(entry.trim().to_string()),
        }
    }
    Ok(entries)
}

/// The general variables are read once per signal: their problems are
/// said once.
fn without_repeats(problems: Vec<String>) -> Vec<String> {
    let mut unique: Vec<String> = Vec::with_capacity(problems.len());
    for problem in problems {
        if !unique.contains(&problem) {
            unique.push(problem);
        }
    }
    unique
}

/// `%XX` escapes decoded; a `%` not followed by two hex digits stays as it
/// is. `None` if the result is not UTF-8.
fn percent_decode(text: &str) -> Option<String> {
    let bytes = text.as_bytes();
    let mut out = Vec::with_capacity(bytes.len());
    let mut i = 0;
    while i < bytes.len() {
        if bytes[i] == b'%' && i + 2 < bytes.len() {
            if let (Some(h), Some(l)) = (hex_value(bytes[i + 1]), hex_value(bytes[i + 2])) {
                out.push(h << 4 | l);
                i += 3;
                continue;
            }
        }
        out.push(bytes[i]);
        i += 1;
    }
    String::from_utf8(out).ok()
}

fn hex_value(b: u8) -> Option<u8> {
    (b as char).to_digit(16).map(|d| d as u8)
}

fn executable_name() -> String {
    std::env::current_exe()
        .ok()
        .and_then(|path| path.file_name().map(|n| n.to_string_lossy().into_owned()))
        .unwrap_or_default()
}

#[cfg(test)]
mod tests {
    use super::*;

    /// Variables as a test sets them.
    type Vars<'a> = &'a [(&'a str, &'a str)];
    /// The problems a test expects, in order.
    type Problems<'a> = &'a [&'a str];

    fn config(vars: &[(&str, &str)]) -> Resolved {
        let vars: Vec<(String, String)> = vars
            .iter()
            .map(|(k, v)| (k.to_string(), v.to_string()))
            .collect();
        Resolved::from_lookup(move |name| {
            vars.iter().find(|(k, _)| k == name).map(|(_, v)| v.clone())
        })
    }

    fn url(target: &Option<Target>) -> Option<String> {
        target.as_ref().map(|t| t.endpoint.url())
    }

    fn attribute<'a>(config: &'a Resolved, key: &str) -> Option<&'a AnyValue> {
        config
            .resource
            .attributes
            .iter()
            .find(|a| a.key == key)
            .map(|a| &a.value)
    }

    #[test]
    fn no_variables_give_the_documented_defaults() {
        let config = config(&[]);
        assert_eq!(config.problems(), [] as [String; 0]);
        assert_eq!(
            url(&config.traces).unwrap(),
            "http://localhost:4318/v1/traces"
        );
        assert_eq!(url(&config.logs).unwrap(), "http://localhost:4318/v1/logs");
        let traces = config.traces.as_ref().unwrap();
        assert_eq!(traces.protocol, Protocol::Protobuf);
        assert_eq!(traces.timeout, Duration::from_millis(10_000));
        assert_eq!(traces.headers, Headers::default());
        assert_eq!(config.schedule_delay, Duration::from_millis(5000));
        assert_eq!(config.max_queue_size, 2048);
        assert_eq!(config.max_export_batch_size, 512);
        assert_eq!(config.export_timeout, Duration::from_millis(30_000));
        assert!(!config.disabled);
        let service = match attribute(&config, "service.name") {
            Some(AnyValue::String(name)) => name.clone(),
            other => panic!("service.name: {:?}", other),
        };
        assert!(service.starts_with("unknown_service:"), "{}", service);
        assert!(service.len() > "unknown_service:".len(), "{}", service);
        for (key, value) in [
            ("telemetry.sdk.name", "ferrow"),
            ("telemetry.sdk.language", "rust"),
            ("telemetry.sdk.version", env!("CARGO_PKG_VERSION")),
        ] {
            assert_eq!(
                attribute(&config, key),
                Some(&AnyValue::String(value.into()))
            );
        }
    }

    #[test]
    fn endpoints_base_per_signal_and_refused() {
        let traces = "OTEL_EXPORTER_OTLP_TRACES_ENDPOINT";
        let base = "OTEL_EXPORTER_OTLP_ENDPOINT";
        #[rustfmt::skip]
        let cases: &[(Vars, Option<&str>, Option<&str>, &str)] = &[
            (&[(base, "http://c:4318")], Some("http://c:4318/v1/traces"), Some("http://c:4318/v1/logs"), ""),
            (&[(base, "http://c:4318/")], Some("http://c:4318/v1/traces"), Some("http://c:4318/v1/logs"), ""),
            (&[(base, "http://c/otlp/")], Some("http://c/otlp/v1/traces"), Some("http://c/otlp/v1/logs"), ""),
            (&[(base, "http://[::1]:4318")], Some("http://[::1]:4318/v1/traces"), Some("http://[::1]:4318/v1/logs"), ""),
            // The per-signal URL is used as it is, and wins over the base.
            (&[(base, "http://c:1"), (traces, "http://t:2/custom")], Some("http://t:2/custom"), Some("http://c:1/v1/logs"), ""),
            (&[(traces, "http://t:2")], Some("http://t:2/"), Some("http://localhost:4318/v1/logs"), ""),
            // Empty is unset.
            (&[(base, "  ")], Some("http://localhost:4318/v1/traces"), Some("http://localhost:4318/v1/logs"), ""),
            #[cfg(not(feature = "tls"))]
            (&[(base, "https://c:4318")], None, None,
             "OTEL_EXPORTER_OTLP_ENDPOINT: \"https://c:4318\": https needs ferrow's `tls` feature, which this build was made without (only http); spans are not exported"),
            #[cfg(not(feature = "tls"))]
            (&[(traces, "https://t")], None, Some("http://localhost:4318/v1/logs"),
             "OTEL_EXPORTER_OTLP_TRACES_ENDPOINT: \"https://t\": https needs ferrow's `tls` feature, which this build was made without (only http); spans are not exported"),
            #[cfg(feature = "tls")]
            (&[(traces, "https://t")], Some("https://t/"), Some("http://localhost:4318/v1/logs"), ""),
            (&[(base, "http://c:99999")], None, None,
             "OTEL_EXPORTER_OTLP_ENDPOINT: \"http://c:99999\": the port must be a number from 1 to 65535; log records are not exported"),
        ];
        for (vars, traces_url, logs_url, problem) in cases {
            let config = config(vars);
            assert_eq!(url(&config.traces).as_deref(), *traces_url, "{:?}", vars);
            assert_eq!(url(&config.logs).as_deref(), *logs_url, "{:?}", vars);
            if problem.is_empty() {
                assert!(
                    config.problems().is_empty(),
                    "{:?}: {:?}",
                    vars,
                    config.problems()
                );
            } else {
                assert!(
                    config.problems().iter().any(|p| p == problem),
                    "{:?}: {:?}",
                    vars,
                    config.problems()
                );
            }
        }
    }

    #[test]
    fn credentials_in_a_url_are_refused_without_being_shown() {
        let config = config(&[("OTEL_EXPORTER_OTLP_ENDPOINT", "http://me:hunter2@c:4318")]);
        assert!(config.traces.is_none() && config.logs.is_none());
        assert_eq!(config.problems().len(), 2, "{:?}", config.problems());
        for problem in config.problems() {
            assert!(!problem.contains("hunter2"), "{}", problem);
            assert!(problem.contains("credentials"), "{}", problem);
        }
    }

    #[test]
    fn protocols_general_and_per_signal() {
        let general = "OTEL_EXPORTER_OTLP_PROTOCOL";
        let logs = "OTEL_EXPORTER_OTLP_LOGS_PROTOCOL";
        #[rustfmt::skip]
        let cases: &[(Vars, Option<Protocol>, Option<Protocol>, Problems)] = &[
            (&[(general, "http/json")], Some(Protocol::Json), Some(Protocol::Json), &[]),
            (&[(general, "http/json"), (logs, "http/protobuf")], Some(Protocol::Json), Some(Protocol::Protobuf), &[]),
            (&[(general, "grpc")], None, None, &[
                "OTEL_EXPORTER_OTLP_PROTOCOL: \"grpc\": grpc is not supported by this exporter (expected http/protobuf or http/json); spans are not exported",
                "OTEL_EXPORTER_OTLP_PROTOCOL: \"grpc\": grpc is not supported by this exporter (expected http/protobuf or http/json); log records are not exported",
            ]),
            (&[(general, "grpc"), (logs, "http/json")], None, Some(Protocol::Json), &[
                "OTEL_EXPORTER_OTLP_PROTOCOL: \"grpc\": grpc is not supported by this exporter (expected http/protobuf or http/json); spans are not exported",
            ]),
            // Any case; an unknown value is passed over, leaving the
            // general variable or the default in force.
            (&[(general, "HTTP/JSON")], Some(Protocol::Json), Some(Protocol::Json), &[]),
            (&[(logs, "Http/Protobuf"), (general, "http/json")], Some(Protocol::Json), Some(Protocol::Protobuf), &[]),
            (&[(general, "GRPC"), (logs, "http/json")], None, Some(Protocol::Json), &[
                "OTEL_EXPORTER_OTLP_PROTOCOL: \"GRPC\": grpc is not supported by this exporter (expected http/protobuf or http/json); spans are not exported",
            ]),
            (&[(logs, "thrift")], Some(Protocol::Protobuf), Some(Protocol::Protobuf), &[
                "OTEL_EXPORTER_OTLP_LOGS_PROTOCOL: ignoring \"thrift\": unknown protocol (expected http/protobuf or http/json)",
            ]),
            (&[(logs, "thrift"), (general, "http/json")], Some(Protocol::Json), Some(Protocol::Json), &[
                "OTEL_EXPORTER_OTLP_LOGS_PROTOCOL: ignoring \"thrift\": unknown protocol (expected http/protobuf or http/json)",
            ]),
            (&[(general, "json")], Some(Protocol::Protobuf), Some(Protocol::Protobuf), &[
                "OTEL_EXPORTER_OTLP_PROTOCOL: ignoring \"json\": unknown protocol (expected http/protobuf or http/json)",
            ]),
        ];
        for (vars, traces, logs, problems) in cases {
            let config = config(vars);
            assert_eq!(
                config.traces.as_ref().map(|t| t.protocol),
                *traces,
                "{:?}",
                vars
            );
            assert_eq!(
                config.logs.as_ref().map(|t| t.protocol),
                *logs,
                "{:?}",
                vars
            );
            assert_eq!(config.problems(), *problems, "{:?}", vars);
        }
    }

    #[test]
    fn headers_are_decoded_trimmed_replaced_per_signal_and_never_shown() {
        let config = config(&[
            (
                "OTEL_EXPORTER_OTLP_HEADERS",
                " api-key = s3cr%3Dt%2C1 ,x-tenant=a,broken-s3cret,bad name=x,content-length=9,x-nl=a%0Ab",
            ),
            ("OTEL_EXPORTER_OTLP_LOGS_HEADERS", "X-Tenant=logs"),
        ]);
        let traces = &config.traces.as_ref().unwrap().headers;
        let logs = &config.logs.as_ref().unwrap().headers;
        assert_eq!(traces.get("API-KEY"), Some("s3cr=t,1"));
        assert_eq!(traces.get("x-tenant"), Some("a"));
        assert_eq!(traces.iter().count(), 2, "{:?}", traces);
        // The per-signal list replaces the general one: the general key
        // does not go to the logs' receiver.
        assert_eq!(logs.get("x-tenant"), Some("logs"));
        assert_eq!(logs.get("api-key"), None);
        assert_eq!(logs.iter().count(), 1, "{:?}", logs);
        // Reported once, not once per signal, and by position.
        assert_eq!(
            config.problems(),
            [
                "OTEL_EXPORTER_OTLP_HEADERS: ignoring entry 3: expected key=value",
                "OTEL_EXPORTER_OTLP_HEADERS: ignoring entry 4: the name is not a valid header name",
                "OTEL_EXPORTER_OTLP_HEADERS: ignoring entry 5 (content-length): the exporter sets this header itself",
                "OTEL_EXPORTER_OTLP_HEADERS: ignoring entry 6 (x-nl): the value holds control characters",
            ]
        );
        let debug = format!("{:?}", config);
        for secret in ["s3cr", "broken", "a\\nb"] {
            assert!(!debug.contains(secret), "{} in {}", secret, debug);
        }
        assert!(debug.contains("api-key"), "{}", debug);
    }

    #[test]
    fn numbers_invalid_values_are_reported_and_replaced_by_the_default() {
        #[rustfmt::skip]
        let cases: &[(&str, &str, &str)] = &[
            ("OTEL_BSP_SCHEDULE_DELAY", "abc", "OTEL_BSP_SCHEDULE_DELAY: ignoring \"abc\": expected milliseconds"),
            ("OTEL_BSP_SCHEDULE_DELAY", "-5", "OTEL_BSP_SCHEDULE_DELAY: ignoring \"-5\": expected milliseconds"),
            ("OTEL_BSP_EXPORT_TIMEOUT", "1.5", "OTEL_BSP_EXPORT_TIMEOUT: ignoring \"1.5\": expected milliseconds"),
            ("OTEL_BSP_EXPORT_TIMEOUT", "0", "OTEL_BSP_EXPORT_TIMEOUT: ignoring \"0\": expected milliseconds, more than 0"),
            ("OTEL_EXPORTER_OTLP_TIMEOUT", "10s", "OTEL_EXPORTER_OTLP_TIMEOUT: ignoring \"10s\": expected milliseconds"),
            ("OTEL_BSP_MAX_QUEUE_SIZE", "0", "OTEL_BSP_MAX_QUEUE_SIZE: ignoring \"0\": expected a number more than 0"),
            ("OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "many", "OTEL_BSP_MAX_EXPORT_BATCH_SIZE: ignoring \"many\": expected a number more than 0"),
            ("OTEL_SDK_DISABLED", "yes", "OTEL_SDK_DISABLED: ignoring \"yes\": expected true or false"),
        ];
        let defaults = config(&[]);
        for (name, value, problem) in cases {
            let config = config(&[(name, value)]);
            assert_eq!(config.problems(), [*problem], "{}={}", name, value);
            assert_eq!(config.schedule_delay, defaults.schedule_delay);
            assert_eq!(config.export_timeout, defaults.export_timeout);
            assert_eq!(config.max_queue_size, defaults.max_queue_size);
            assert_eq!(config.max_export_batch_size, defaults.max_export_batch_size);
            assert_eq!(config.traces, defaults.traces);
            assert!(!config.disabled);
        }
    }

    #[test]
    fn numbers_valid_values_clamps_and_caps() {
        let config = config(&[
            ("OTEL_BSP_SCHEDULE_DELAY", " 250 "),
            ("OTEL_BSP_MAX_QUEUE_SIZE", "100"),
            ("OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "400"),
            ("OTEL_BSP_EXPORT_TIMEOUT", "99999999999999999999999"),
            ("OTEL_EXPORTER_OTLP_TIMEOUT", "700"),
            ("OTEL_EXPORTER_OTLP_LOGS_TIMEOUT", "800"),
        ]);
        assert_eq!(config.schedule_delay, Duration::from_millis(250));
        assert_eq!(config.max_queue_size, 100);
        assert_eq!(config.max_export_batch_size, 100);
        assert_eq!(config.export_timeout, Duration::from_millis(MAX_MILLIS));
        assert_eq!(config.traces.unwrap().timeout, Duration::from_millis(700));
        assert_eq!(config.logs.unwrap().timeout, Duration::from_millis(800));
        assert_eq!(
            config.problems,
            [
                "OTEL_BSP_MAX_EXPORT_BATCH_SIZE: 400 is more than the queue holds \
              (OTEL_BSP_MAX_QUEUE_SIZE, 100); using 100"
            ]
        );
        // A zero delay means "at once", never a spinning thread.
        let zero = super::tests::config(&[("OTEL_BSP_SCHEDULE_DELAY", "0")]);
        assert_eq!(zero.schedule_delay, Duration::from_millis(1));
        assert!(zero.problems().is_empty());
    }

    #[test]
    fn sizes_above_their_ceiling_are_said_once_and_the_ceiling_used() {
        for value in [
            "18446744073709551615",
            "1000000000000",
            "4294967296",
            "1000001",
            "99999999999999999999999",
        ] {
            let config = config(&[
                ("OTEL_BSP_MAX_QUEUE_SIZE", value),
                ("OTEL_BSP_MAX_EXPORT_BATCH_SIZE", value),
            ]);
            assert_eq!(config.max_queue_size, MAX_QUEUE_SIZE, "{}", value);
            assert_eq!(config.max_export_batch_size, MAX_QUEUE_SIZE, "{}", value);
            let said = |name: &str| {
                format!(
                    "{}: {} is above the ceiling of 1000000; using 1000000",
                    name, value
                )
            };
            assert_eq!(
                config.problems(),
                [
                    said("OTEL_BSP_MAX_QUEUE_SIZE"),
                    said("OTEL_BSP_MAX_EXPORT_BATCH_SIZE")
                ],
            );
        }
        let at = config(&[("OTEL_BSP_MAX_QUEUE_SIZE", "1000000")]);
        assert_eq!(at.max_queue_size, MAX_QUEUE_SIZE);
        assert!(at.problems().is_empty());
    }

    #[test]
    fn span_limits_their_defaults_general_form_and_ceilings() {
        let defaults = config(&[]).limits;
        assert_eq!(defaults, Limits::default());
        assert_eq!((defaults.span_events, defaults.value_length), (128, None));
        let general = config(&[
            ("OTEL_ATTRIBUTE_COUNT_LIMIT", "5"),
            ("OTEL_EVENT_ATTRIBUTE_COUNT_LIMIT", "0"),
            ("OTEL_SPAN_EVENT_COUNT_LIMIT", "7"),
            ("OTEL_SPAN_LINK_COUNT_LIMIT", "999999999999999999999"),
            ("OTEL_ATTRIBUTE_VALUE_LENGTH_LIMIT", "12"),
        ]);
        let limits = general.limits;
        assert_eq!(
            (
                limits.span_attributes,
                limits.event_attributes,
                limits.log_attributes
            ),
            (5, 0, 5)
        );
        assert_eq!(
            (limits.span_events, limits.span_links),
            (7, MAX_COUNT_LIMIT)
        );
        assert_eq!(limits.value_length, Some(12));
        assert_eq!(
            general.problems(),
            ["OTEL_SPAN_LINK_COUNT_LIMIT: 999999999999999999999 is above the ceiling of 100000; using 100000"]
        );
        let specific = config(&[
            ("OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT", "many"),
            ("OTEL_ATTRIBUTE_COUNT_LIMIT", "9"),
            ("OTEL_SPAN_ATTRIBUTE_VALUE_LENGTH_LIMIT", "2000000"),
        ]);
        assert_eq!(specific.limits.span_attributes, 9);
        assert_eq!(specific.limits.value_length, Some(MAX_VALUE_LENGTH));
        // The span's own limit is not the log records'.
        assert_eq!(specific.limits.log_value_length, None);
        assert_eq!(general.limits.log_value_length, Some(12));
        assert_eq!(
            specific.problems(),
            [
                "OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT: ignoring \"many\": expected a number",
                "OTEL_SPAN_ATTRIBUTE_VALUE_LENGTH_LIMIT: 2000000 is above the ceiling of 1048576; using 1048576",
            ]
        );
    }

    #[test]
    fn resource_attributes_and_the_service_name() {
        let listed = config(&[(
            "OTEL_RESOURCE_ATTRIBUTES",
            "service.name=from-list, deployment.environment=prod%2Ceu ,team=a%3Db,,empty=",
        )]);
        assert_eq!(
            attribute(&listed, "service.name"),
            Some(&AnyValue::String("from-list".into()))
        );
        assert_eq!(
            attribute(&listed, "deployment.environment"),
            Some(&AnyValue::String("prod,eu".into()))
        );
        assert_eq!(
            attribute(&listed, "team"),
            Some(&AnyValue::String("a=b".into()))
        );
        assert!(listed.problems().is_empty(), "{:?}", listed.problems());
        // One bad entry discards the whole value, said in one line.
        for (value, bad) in [
            ("team=a,novalue,region=eu", "novalue"),
            ("team=a,=x,other=", "=x"),
            ("team=a,k=%ff", "k=%ff"),
        ] {
            let discarded = config(&[("OTEL_RESOURCE_ATTRIBUTES", value)]);
            assert_eq!(attribute(&discarded, "team"), None, "{}", value);
            assert_eq!(attribute(&discarded, "region"), None, "{}", value);
            assert_eq!(
                discarded.problems(),
                [format!(
                    "OTEL_RESOURCE_ATTRIBUTES: ignoring the whole value: {:?} is not \
                     key=value (percent-encoded UTF-8)",
                    bad
                )],
                "{}",
                value
            );
            assert!(attribute(&discarded, "service.name").is_some());
        }
        let named = config(&[
            ("OTEL_RESOURCE_ATTRIBUTES", "service.name=from-list"),
            ("OTEL_SERVICE_NAME", "checkout"),
        ]);
        assert_eq!(
            attribute(&named, "service.name"),
            Some(&AnyValue::String("checkout".into()))
        );
        let names = named
            .resource
            .attributes
            .iter()
            .filter(|a| a.key == "service.name")
            .count();
        assert_eq!(names, 1);
    }

    #[test]
    fn disabled_in_any_case_exports_nothing_and_reads_nothing_else() {
        for value in ["true", "TRUE", "True"] {
            let config = config(&[
                ("OTEL_SDK_DISABLED", value),
                ("OTEL_EXPORTER_OTLP_PROTOCOL", "grpc"),
            ]);
            assert!(config.disabled, "{}", value);
            assert!(config.traces.is_none() && config.logs.is_none());
            assert!(config.problems().is_empty(), "{:?}", config.problems());
        }
        assert!(!config(&[("OTEL_SDK_DISABLED", "false")]).disabled);
    }

    #[test]
    fn compression_general_per_signal_any_case_and_unknown() {
        let compression = |config: &Resolved| {
            [&config.traces, &config.logs].map(|t| t.as_ref().unwrap().compression)
        };
        let gzip = if cfg!(feature = "gzip") {
            config(&[("OTEL_EXPORTER_OTLP_COMPRESSION", "GZip")])
                .traces
                .unwrap()
                .compression
        } else {
            Compression::None
        };
        #[rustfmt::skip]
        let cases: &[(Vars, [Compression; 2], Problems)] = &[
            (&[], [Compression::None; 2], &[]),
            (&[("OTEL_EXPORTER_OTLP_COMPRESSION", "None")], [Compression::None; 2], &[]),
            (&[("OTEL_EXPORTER_OTLP_COMPRESSION", "gzip"), ("OTEL_EXPORTER_OTLP_LOGS_COMPRESSION", "none")],
             [gzip, Compression::None],
             #[cfg(feature = "gzip")] &[],
             #[cfg(not(feature = "gzip"))]
             &["OTEL_EXPORTER_OTLP_COMPRESSION: gzip needs ferrow's `gzip` feature, which this build \
                was made without (rebuild ferrow with the `gzip` feature); sending uncompressed"]),
            (&[("OTEL_EXPORTER_OTLP_TRACES_COMPRESSION", "zstd")], [Compression::None; 2],
             &["OTEL_EXPORTER_OTLP_TRACES_COMPRESSION: ignoring \"zstd\": expected none or gzip; \
                sending uncompressed"]),
        ];
        for (vars, expected, problems) in cases {
            let config = config(vars);
            assert_eq!(config.problems(), *problems, "{:?}", vars);
            assert_eq!(compression(&config), *expected, "{:?}", vars);
        }
        #[cfg(feature = "gzip")]
        assert_eq!(gzip, Compression::Gzip);
    }

    #[test]
    fn percent_decoding() {
        let cases = [
            ("plain", Some("plain")),
            ("a%20b", Some("a b")),
            ("%e2%82%AC", Some("\u{20ac}")),
            ("100%", Some("100%")),
            ("%zz%4", Some("%zz%4")),
            ("%ff", None),
        ];
        for (text, decoded) in cases {
            assert_eq!(percent_decode(text).as_deref(), decoded, "{}", text);
        }
    }
}
