//! The exporter's settings as a program gives them: the standard `OTEL_*`
//! variables, with values set in code taking their place.

pub(crate) mod read;

use std::fmt;
use std::sync::Arc;
use std::time::Duration;

use crate::otlp::settings::read::Resolved;
use crate::Level;

/// Where and how [`Otlp`](crate::otlp::Otlp) sends, read from the standard
/// `OTEL_*` variables (of the process, of a lookup of your own, or none),
/// with values set in code taking their place.
///
/// Each method stands for one variable and takes the same values, so a
/// value given in code is checked as the variable's would be: reading
/// never fails, and what cannot be used is described in
/// [`problems`](Settings::problems) (and reported once on standard error
/// when the exporter starts), named after that variable. Header values are
/// secrets: neither the problems nor `Debug` show them.
///
/// ```
/// use std::time::Duration;
/// use ferrow::otlp::{Protocol, Settings};
///
/// let settings = Settings::from_lookup(|name| match name {
///     "OTEL_SERVICE_NAME" => Some("checkout".to_owned()),
///     "OTEL_EXPORTER_OTLP_ENDPOINT" => Some("http://collector:4318".to_owned()),
///     _ => None,
/// })
/// .protocol(Protocol::HttpJson)
/// .header("x-api-key", "s3cret")
/// .export_timeout(Duration::from_secs(5));
/// assert!(settings.problems().is_empty());
/// assert!(!format!("{:?}", settings).contains("s3cret"));
/// ```
#[derive(Clone)]
pub struct Settings {
    lookup: Lookup,
    /// Variables set in code, by name; an empty value unsets one.
    overrides: Vec<(&'static str, String)>,
    /// Headers and resource attributes set in code, added after the
    /// variables' own entries so that they win.
    headers: Vec<(String, String)>,
    resource: Vec<(String, String)>,
}

/// How request bodies are encoded (`OTEL_EXPORTER_OTLP_PROTOCOL`).
///
/// ```
/// use ferrow::otlp::Protocol;
/// assert_eq!(Protocol::HttpProtobuf.to_string(), "http/protobuf");
/// assert_eq!(Protocol::HttpJson.to_string(), "http/json");
/// ```
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum Protocol {
    /// `http/protobuf`: binary protobuf, the default.
    HttpProtobuf,
    /// `http/json`: the protobuf JSON mapping.
    HttpJson,
}

impl fmt::Display for Protocol {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(match self {
            Protocol::HttpProtobuf => "http/protobuf",
            Protocol::HttpJson => "http/json",
        })
    }
}

/// How request bodies are compressed (`OTEL_EXPORTER_OTLP_COMPRESSION`).
/// gzip needs ferrow's `gzip` feature; without it, it is reported once
/// and bodies go uncompressed.
///
/// ```
/// use ferrow::otlp::Compression;
/// assert_eq!(Compression::Gzip.to_string(), "gzip");
/// ```
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum Compression {
    /// As encoded, the default.
    None,
    /// gzip, with `Content-Encoding: gzip` (on the exporter's thread).
    Gzip,
}

impl fmt::Display for Compression {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(match self {
            Compression::None => "none",
            Compression::Gzip => "gzip",
        })
    }
}

/// Answers a variable's value by its name.
type Lookup = Arc<dyn Fn(&str) -> Option<String> + Send + Sync>;

const HEADERS: &str = "OTEL_EXPORTER_OTLP_HEADERS";
const SIGNAL_HEADERS: [&str; 2] = [
    "OTEL_EXPORTER_OTLP_TRACES_HEADERS",
    "OTEL_EXPORTER_OTLP_LOGS_HEADERS",
];
const RESOURCE_ATTRIBUTES: &str = "OTEL_RESOURCE_ATTRIBUTES";

impl Default for Settings {
    fn default() -> Settings {
        Settings::new()
    }
}

impl Settings {
    /// The defaults, whatever the environment says: both signals to
    /// `http://localhost:4318` in protobuf, a batch every 5 s.
    ///
    /// ```
    /// use ferrow::otlp::Settings;
    ///
    /// std::env::set_var("OTEL_EXPORTER_OTLP_PROTOCOL", "grpc"); // not read
    /// assert!(Settings::new().problems().is_empty());
    /// # std::env::remove_var("OTEL_EXPORTER_OTLP_PROTOCOL");
    /// ```
    pub fn new() -> Settings {
        Settings::from_lookup(|_| None)
    }

    /// The variables of this process, read when the exporter starts.
    ///
    /// ```
    /// use ferrow::otlp::Settings;
    ///
    /// std::env::set_var("OTEL_BSP_MAX_QUEUE_SIZE", "many");
    /// assert_eq!(
    ///     Settings::from_env().problems(),
    ///     ["OTEL_BSP_MAX_QUEUE_SIZE: ignoring \"many\": expected a number more than 0"]
    /// );
    /// # std::env::remove_var("OTEL_BSP_MAX_QUEUE_SIZE");
    /// ```
    pub fn from_env() -> Settings {
        Settings::from_lookup(|name| std::env::var(name).ok())
    }

    /// The variables as `lookup` answers them (`None`: unset).
    ///
    /// ```
    /// use ferrow::otlp::Settings;
    ///
    /// let settings = Settings::from_lookup(|name| {
    ///     (name == "OTEL_EXPORTER_OTLP_ENDPOINT").then(|| "https://collector:4318".to_owned())
    /// });
    /// # #[cfg(not(feature = "tls"))]
    /// assert_eq!(
    ///     settings.problems()[0],
    ///     "OTEL_EXPORTER_OTLP_ENDPOINT: \"https://collector:4318\": https needs ferrow's \
    ///      `tls` feature, which this build was made without (only http); spans are not exported"
    /// );
    /// ```
    pub fn from_lookup(
        lookup: impl Fn(&str) -> Option<String> + Send + Sync + 'static,
    ) -> Settings {
        Settings {
            lookup: Arc::new(lookup),
            overrides: Vec::new(),
            headers: Vec::new(),
            resource: Vec::new(),
        }
    }

    /// The collector's base URL, `http://host:port[/path]`, to which
    /// `/v1/traces` and `/v1/logs` are appended
    /// (`OTEL_EXPORTER_OTLP_ENDPOINT`; it also sets aside the per-signal
    /// `OTEL_EXPORTER_OTLP_TRACES_ENDPOINT` and `..._LOGS_ENDPOINT`).
    ///
    /// ```
    /// use ferrow::otlp::Settings;
    ///
    /// assert!(Settings::new().endpoint("http://127.0.0.1:4318").problems().is_empty());
    /// let problems = Settings::new().endpoint("http://collector:99999").problems();
    /// assert!(problems[0].ends_with("the port must be a number from 1 to 65535; spans are not exported"));
    /// ```
    pub fn endpoint(self, base_url: &str) -> Settings {
        self.set("OTEL_EXPORTER_OTLP_ENDPOINT", base_url)
            .set("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "")
            .set("OTEL_EXPORTER_OTLP_LOGS_ENDPOINT", "")
    }

    /// The encoding of both signals (`OTEL_EXPORTER_OTLP_PROTOCOL`, and
    /// its per-signal forms set aside).
    ///
    /// ```
    /// use ferrow::otlp::{Protocol, Settings};
    ///
    /// let grpc = Settings::from_lookup(|name| {
    ///     (name == "OTEL_EXPORTER_OTLP_TRACES_PROTOCOL").then(|| "grpc".to_owned())
    /// });
    /// assert_eq!(grpc.problems().len(), 1);
    /// assert!(grpc.protocol(Protocol::HttpJson).problems().is_empty());
    /// ```
    pub fn protocol(self, protocol: Protocol) -> Settings {
        self.set("OTEL_EXPORTER_OTLP_PROTOCOL", &protocol.to_string())
            .set("OTEL_EXPORTER_OTLP_TRACES_PROTOCOL", "")
            .set("OTEL_EXPORTER_OTLP_LOGS_PROTOCOL", "")
    }

    /// One more request header for both signals, replacing a header of
    /// that name from `OTEL_EXPORTER_OTLP_HEADERS` (or its per-signal
    /// forms). Its value is a secret: it is only ever written into
    /// requests.
    ///
    /// ```
    /// use ferrow::otlp::Settings;
    ///
    /// let settings = Settings::new().header("authorization", "Bearer s3cret");
    /// assert!(settings.problems().is_empty());
    /// let refused = Settings::new().header("content-length", "9").problems();
    /// assert_eq!(
    ///     refused,
    ///     ["OTEL_EXPORTER_OTLP_HEADERS: ignoring entry 1 (content-length): the exporter sets this header itself"]
    /// );
    /// ```
    pub fn header(mut self, name: &str, value: &str) -> Settings {
        self.headers.push((name.to_owned(), value.to_owned()));
        self
    }

    /// The resource attribute `service.name` (`OTEL_SERVICE_NAME`): what
    /// the backend lists the traces under.
    ///
    /// ```
    /// use ferrow::otlp::Settings;
    /// assert!(Settings::new().service_name("checkout").problems().is_empty());
    /// ```
    pub fn service_name(self, name: &str) -> Settings {
        self.set("OTEL_SERVICE_NAME", name)
    }

    /// One more resource attribute, replacing one of that key from
    /// `OTEL_RESOURCE_ATTRIBUTES`.
    ///
    /// ```
    /// use ferrow::otlp::Settings;
    ///
    /// let settings = Settings::new().resource_attribute("deployment.environment", "prod, eu");
    /// assert!(settings.problems().is_empty());
    /// assert_eq!(Settings::new().resource_attribute("", "x").problems().len(), 1);
    /// ```
    pub fn resource_attribute(mut self, key: &str, value: &str) -> Settings {
        self.resource.push((key.to_owned(), value.to_owned()));
        self
    }

    /// The time between two exports (`OTEL_BSP_SCHEDULE_DELAY`, whole
    /// milliseconds, rounded up); a full batch is sent at once.
    ///
    /// ```
    /// use std::time::Duration;
    /// use ferrow::otlp::Settings;
    /// assert!(Settings::new().schedule_delay(Duration::from_millis(200)).problems().is_empty());
    /// ```
    pub fn schedule_delay(self, delay: Duration) -> Settings {
        self.set("OTEL_BSP_SCHEDULE_DELAY", &millis(delay))
    }

    /// How many spans, and how many log records, may wait to be sent; more
    /// are dropped and counted (`OTEL_BSP_MAX_QUEUE_SIZE`). At most
    /// 1,000,000: a larger size is a problem, and the ceiling is used.
    /// Memory is taken as the queue fills, not when the exporter starts.
    ///
    /// ```
    /// use ferrow::otlp::Settings;
    /// assert!(Settings::new().max_queue_size(10_000).problems().is_empty());
    /// assert_eq!(Settings::new().max_queue_size(0).problems().len(), 1);
    /// assert_eq!(
    ///     Settings::new().max_queue_size(usize::MAX).problems(),
    ///     [format!(
    ///         "OTEL_BSP_MAX_QUEUE_SIZE: {} is above the ceiling of 1000000; using 1000000",
    ///         usize::MAX
    ///     )]
    /// );
    /// ```
    pub fn max_queue_size(self, size: usize) -> Settings {
        self.set("OTEL_BSP_MAX_QUEUE_SIZE", &size.to_string())
    }

    /// The most spans or log records in one request
    /// (`OTEL_BSP_MAX_EXPORT_BATCH_SIZE`), at most the queue's size.
    ///
    /// ```
    /// use ferrow::otlp::Settings;
    ///
    /// let settings = Settings::new().max_queue_size(100).max_export_batch_size(400);
    /// assert_eq!(
    ///     settings.problems(),
    ///     ["OTEL_BSP_MAX_EXPORT_BATCH_SIZE: 400 is more than the queue holds \
    ///       (OTEL_BSP_MAX_QUEUE_SIZE, 100); using 100"]
    /// );
    /// ```
    pub fn max_export_batch_size(self, size: usize) -> Settings {
        self.set("OTEL_BSP_MAX_EXPORT_BATCH_SIZE", &size.to_string())
    }

    /// How long one batch may take, its retries included, and how long
    /// [`Otlp::finish`](crate::otlp::Otlp::finish) waits for the last ones
    /// (`OTEL_BSP_EXPORT_TIMEOUT`, whole milliseconds, rounded up).
    ///
    /// ```
    /// use std::time::Duration;
    /// use ferrow::otlp::Settings;
    /// assert!(Settings::new().export_timeout(Duration::from_micros(10)).problems().is_empty());
    /// ```
    pub fn export_timeout(self, timeout: Duration) -> Settings {
        self.set("OTEL_BSP_EXPORT_TIMEOUT", &millis(timeout))
    }

    /// How long one request may take (`OTEL_EXPORTER_OTLP_TIMEOUT`, whole
    /// milliseconds, rounded up; its per-signal forms set aside).
    ///
    /// ```
    /// use std::time::Duration;
    /// use ferrow::otlp::Settings;
    /// assert!(Settings::new().request_timeout(Duration::from_secs(2)).problems().is_empty());
    /// ```
    pub fn request_timeout(self, timeout: Duration) -> Settings {
        let millis = millis(timeout);
        self.set("OTEL_EXPORTER_OTLP_TIMEOUT", &millis)
            .set("OTEL_EXPORTER_OTLP_TRACES_TIMEOUT", "")
            .set("OTEL_EXPORTER_OTLP_LOGS_TIMEOUT", "")
    }

    /// Compression of both signals' request bodies
    /// (`OTEL_EXPORTER_OTLP_COMPRESSION`, its per-signal forms set aside).
    ///
    /// ```
    /// use ferrow::otlp::{Compression, Settings};
    ///
    /// let problems = Settings::new().compression(Compression::Gzip).problems();
    /// if cfg!(feature = "gzip") {
    ///     assert!(problems.is_empty());
    /// } else {
    ///     assert!(problems[0].contains("rebuild ferrow with the `gzip` feature"));
    /// }
    /// ```
    pub fn compression(self, compression: Compression) -> Settings {
        self.set("OTEL_EXPORTER_OTLP_COMPRESSION", &compression.to_string())
            .set("OTEL_EXPORTER_OTLP_TRACES_COMPRESSION", "")
            .set("OTEL_EXPORTER_OTLP_LOGS_COMPRESSION", "")
    }

    /// A PEM file of the CA certificates that `https://` collectors'
    /// certificates must chain to, instead of the system's store
    /// (`OTEL_EXPORTER_OTLP_CERTIFICATE`, its per-signal forms set aside;
    /// feature `tls`). Read when the settings are: a file that cannot be
    /// used is a problem, and no https signal is then exported (never sent
    /// with weaker trust). Not read for `http://` endpoints.
    ///
    /// ```
    /// use ferrow::otlp::Settings;
    ///
    /// let settings = Settings::new()
    ///     .endpoint("https://127.0.0.1:4318")
    ///     .certificate("/nonexistent/ca.pem");
    /// assert_eq!(settings.problems().len(), 2); // one for each signal
    /// ```
    pub fn certificate(self, pem_file: &str) -> Settings {
        self.set("OTEL_EXPORTER_OTLP_CERTIFICATE", pem_file)
            .set("OTEL_EXPORTER_OTLP_TRACES_CERTIFICATE", "")
            .set("OTEL_EXPORTER_OTLP_LOGS_CERTIFICATE", "")
    }

    /// The client's certificate chain (a PEM file) for collectors that
    /// require mutual TLS (`OTEL_EXPORTER_OTLP_CLIENT_CERTIFICATE`, its
    /// per-signal forms set aside; feature `tls`); needs
    /// [`client_key`](Settings::client_key).
    ///
    /// ```
    /// use ferrow::otlp::Settings;
    ///
    /// let settings = Settings::new()
    ///     .client_certificate("client.pem")
    ///     .client_key("client.key");
    /// assert!(settings.problems().is_empty()); // not read for http://
    /// ```
    pub fn client_certificate(self, pem_file: &str) -> Settings {
        self.set("OTEL_EXPORTER_OTLP_CLIENT_CERTIFICATE", pem_file)
            .set("OTEL_EXPORTER_OTLP_TRACES_CLIENT_CERTIFICATE", "")
            .set("OTEL_EXPORTER_OTLP_LOGS_CLIENT_CERTIFICATE", "")
    }

    /// The private key (a PEM file: PKCS #8, SEC1 or PKCS #1) of
    /// [`client_certificate`](Settings::client_certificate)
    /// (`OTEL_EXPORTER_OTLP_CLIENT_KEY`, its per-signal forms set aside;
    /// feature `tls`).
    pub fn client_key(self, pem_file: &str) -> Settings {
        self.set("OTEL_EXPORTER_OTLP_CLIENT_KEY", pem_file)
            .set("OTEL_EXPORTER_OTLP_TRACES_CLIENT_KEY", "")
            .set("OTEL_EXPORTER_OTLP_LOGS_CLIENT_KEY", "")
    }

    /// The head sampler (`OTEL_TRACES_SAMPLER`): `always_on`,
    /// `always_off`, `traceidratio`, `parentbased_always_on` (the
    /// default), `parentbased_always_off` or `parentbased_traceidratio`;
    /// see [Sampling](crate::otlp#sampling).
    ///
    /// ```
    /// use ferrow::otlp::Settings;
    ///
    /// let settings = Settings::new().sampler("parentbased_traceidratio").sampler_ratio(0.1);
    /// assert!(settings.problems().is_empty());
    /// assert_eq!(
    ///     Settings::new().sampler("traceidratio").sampler_ratio(1.5).problems(),
    ///     ["OTEL_TRACES_SAMPLER_ARG: ignoring \"1.5\": expected a ratio from 0 to 1; using 1.0"]
    /// );
    /// ```
    pub fn sampler(self, name: &str) -> Settings {
        self.set("OTEL_TRACES_SAMPLER", name)
    }

    /// The ratio of traces the ratio samplers keep, from 0 to 1
    /// (`OTEL_TRACES_SAMPLER_ARG`, by default 1).
    ///
    /// ```
    /// use ferrow::otlp::Settings;
    /// assert!(Settings::new().sampler("traceidratio").sampler_ratio(0.25).problems().is_empty());
    /// ```
    pub fn sampler_ratio(self, ratio: f64) -> Settings {
        self.set("OTEL_TRACES_SAMPLER_ARG", &ratio.to_string())
    }

    /// The tail rules that keep a trace the head sampler dropped
    /// (`FERROW_SAMPLE_KEEP`): a comma-separated list of `errors` and
    /// `slower:DURATION`.
    ///
    /// ```
    /// use ferrow::otlp::Settings;
    ///
    /// assert!(Settings::new().sample_keep("errors,slower:250ms").problems().is_empty());
    /// assert_eq!(Settings::new().sample_keep("errors,slow").problems().len(), 1);
    /// ```
    pub fn sample_keep(self, rules: &str) -> Settings {
        self.set("FERROW_SAMPLE_KEEP", rules)
    }

    /// How long a trace waits for its local root to close before it is
    /// decided without it (`FERROW_SAMPLE_WAIT`, by default 10 s; whole
    /// microseconds).
    ///
    /// ```
    /// use std::time::Duration;
    /// use ferrow::otlp::Settings;
    /// assert!(Settings::new().sample_wait(Duration::from_secs(30)).problems().is_empty());
    /// ```
    pub fn sample_wait(self, wait: Duration) -> Settings {
        self.set("FERROW_SAMPLE_WAIT", &format!("{}us", wait.as_micros()))
    }

    /// How many spans may wait for a tail decision at most, all traces
    /// together (`FERROW_SAMPLE_MAX_SPANS`, by default 10,000).
    ///
    /// ```
    /// use ferrow::otlp::Settings;
    /// assert!(Settings::new().sample_max_spans(50_000).problems().is_empty());
    /// assert_eq!(Settings::new().sample_max_spans(0).problems().len(), 1);
    /// ```
    pub fn sample_max_spans(self, spans: usize) -> Settings {
        self.set("FERROW_SAMPLE_MAX_SPANS", &spans.to_string())
    }

    /// The flight recorder (`FERROW_SAMPLE_DETAIL`): the spans and events
    /// of a trace pending a tail decision are recorded down to `level`
    /// (for the targets the export's filter records at all), so that a
    /// trace a rule keeps arrives with all of them; traces the head
    /// sampler keeps are exported at the filter's levels as ever. Takes
    /// effect with [`sample_keep`](Settings::sample_keep) only.
    ///
    /// ```
    /// use ferrow::otlp::Settings;
    /// use ferrow::Level;
    ///
    /// let settings = Settings::new().sample_keep("errors").sample_detail(Level::DEBUG);
    /// assert!(settings.problems().is_empty());
    /// assert_eq!(Settings::new().sample_detail(Level::DEBUG).problems().len(), 1);
    /// ```
    pub fn sample_detail(self, level: Level) -> Settings {
        self.set("FERROW_SAMPLE_DETAIL", level.as_str())
    }

    /// What cannot be used, one message each, as the exporter reports them
    /// when it starts (each then prefixed with `ferrow: otlp: `).
    ///
    /// ```
    /// use ferrow::otlp::Settings;
    ///
    /// let settings = Settings::from_lookup(|name| match name {
    ///     "OTEL_EXPORTER_OTLP_HEADERS" => Some("api-key=s3cret,broken".to_owned()),
    ///     _ => None,
    /// });
    /// assert_eq!(
    ///     settings.problems(),
    ///     ["OTEL_EXPORTER_OTLP_HEADERS: ignoring entry 2: expected key=value"]
    /// );
    /// ```
    pub fn problems(&self) -> Vec<String> {
        self.config().problems().to_vec()
    }

    /// The exporter's configuration: the variables with the values set in
    /// code in their place.
    pub(crate) fn config(&self) -> Resolved {
        Resolved::from_lookup(|name| self.variable(name))
    }

    fn set(mut self, name: &'static str, value: &str) -> Settings {
        self.overrides.retain(|(n, _)| *n != name);
        self.overrides.push((name, value.to_owned()));
        self
    }

    fn variable(&self, name: &str) -> Option<String> {
        if let Some((_, value)) = self.overrides.iter().find(|(n, _)| *n == name) {
            return Some(value.clone());
        }
        let own = (self.lookup)(name);
        let added = if name == HEADERS {
            &self.headers
        } else if SIGNAL_HEADERS.contains(&name) && own.is_some() {
            // A per-signal list wins over the general one: what is set in
            // code must win over both.
            &self.headers
        } else if name == RESOURCE_ATTRIBUTES {
            &self.resource
        } else {
            return own;
        };
        if added.is_empty() {
            return own;
        }
        let mut list = own.unwrap_or_default();
        for (key, value) in added {
            if !list.trim().is_empty() {
                list.push(',');
            }
            list.push_str(&escaped(key));
            list.push('=');
            list.push_str(&escaped(value));
        }
        Some(list)
    }
}

/// The resolved settings, header values blanked.
impl fmt::Debug for Settings {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_tuple("Settings").field(&self.config()).finish()
    }
}

/// A duration as the variables write it: whole milliseconds, rounded up
/// (a bound of a few microseconds is a bound, not "unset").
fn millis(duration: Duration) -> String {
    ((duration.as_nanos() + 999_999) / 1_000_000).to_string()
}

/// A key or value for a `key=value,...` list, percent-encoded where the
/// list's reader would otherwise split, trim or decode it.
fn escaped(text: &str) -> String {
    let mut out = String::with_capacity(text.len());
    for c in text.chars() {
        if matches!(c, '%' | ',' | '=') || c.is_ascii_whitespace() || c.is_ascii_control() {
            out.push_str(&format!("%{:02X}", c as u32));
        } else {
            out.push(c);
        }
    }
    out
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::otlp::record::model::AnyValue;
    use crate::otlp::settings::read::{Protocol as WireProtocol, Target};

    fn lookup(vars: &'static [(&'static str, &'static str)]) -> Settings {
        Settings::from_lookup(move |name| {
            vars.iter()
                .find(|(n, _)| *n == name)
                .map(|(_, v)| v.to_string())
        })
    }

    fn resource(config: &Resolved, key: &str) -> Option<String> {
        config
            .resource
            .attributes
            .iter()
            .find(|a| a.key == key)
            .map(|a| match &a.value {
                AnyValue::String(text) => text.to_string(),
                other => format!("{:?}", other),
            })
    }

    #[test]
    fn values_in_code_take_the_place_of_the_variables_and_their_per_signal_forms() {
        let settings = lookup(&[
            ("OTEL_EXPORTER_OTLP_ENDPOINT", "http://env:1"),
            (
                "OTEL_EXPORTER_OTLP_LOGS_ENDPOINT",
                "http://env-logs:2/custom",
            ),
            ("OTEL_EXPORTER_OTLP_TRACES_PROTOCOL", "grpc"),
            ("OTEL_EXPORTER_OTLP_LOGS_TIMEOUT", "5"),
            ("OTEL_SERVICE_NAME", "from-env"),
            ("OTEL_BSP_SCHEDULE_DELAY", "9000"),
        ]);
        let untouched = settings.config();
        assert!(untouched.traces.is_none(), "grpc from the environment");
        let config = settings
            .endpoint("http://code:4318/base")
            .protocol(Protocol::HttpJson)
            .request_timeout(Duration::from_millis(700))
            .service_name("from-code")
            .schedule_delay(Duration::from_micros(1500))
            .max_queue_size(64)
            .max_export_batch_size(8)
            .export_timeout(Duration::from_millis(250))
            .config();
        assert!(config.problems().is_empty(), "{:?}", config.problems());
        for (target, url) in [
            (&config.traces, "http://code:4318/base/v1/traces"),
            (&config.logs, "http://code:4318/base/v1/logs"),
        ] {
            let target = target.as_ref().expect("exported");
            assert_eq!(target.endpoint.url(), url);
            assert_eq!(target.protocol, WireProtocol::Json);
            assert_eq!(target.timeout, Duration::from_millis(700));
        }
        assert_eq!(
            resource(&config, "service.name").as_deref(),
            Some("from-code")
        );
        assert_eq!(config.schedule_delay, Duration::from_millis(2));
        assert_eq!(
            (config.max_queue_size, config.max_export_batch_size),
            (64, 8)
        );
        assert_eq!(config.export_timeout, Duration::from_millis(250));
    }

    #[test]
    fn headers_and_resource_attributes_in_code_are_added_and_win_whatever_they_hold() {
        let settings = lookup(&[
            ("OTEL_EXPORTER_OTLP_HEADERS", "x-tenant=env,x-env=1"),
            ("OTEL_EXPORTER_OTLP_LOGS_HEADERS", "x-tenant=env-logs"),
            ("OTEL_RESOURCE_ATTRIBUTES", "team=env,region=eu"),
        ])
        .header("x-tenant", "code")
        .header("x-odd", " a,b=c%d ")
        .resource_attribute("team", "a, b=c%20")
        .resource_attribute("new.key", "v");
        let config = settings.config();
        assert!(config.problems().is_empty(), "{:?}", config.problems());
        for target in [&config.traces, &config.logs] {
            let headers = &target.as_ref().unwrap().headers;
            assert_eq!(headers.get("x-tenant"), Some("code"));
            assert_eq!(headers.get("x-odd"), Some("a,b=c%d"));
        }
        // The logs' own list took the place of the general one.
        let header = |target: &Option<Target>, name: &str| {
            target
                .as_ref()
                .unwrap()
                .headers
                .get(name)
                .map(str::to_owned)
        };
        assert_eq!(header(&config.traces, "x-env").as_deref(), Some("1"));
        assert_eq!(header(&config.logs, "x-env"), None);
        assert_eq!(resource(&config, "team").as_deref(), Some("a, b=c%20"));
        assert_eq!(resource(&config, "region").as_deref(), Some("eu"));
        assert_eq!(resource(&config, "new.key").as_deref(), Some("v"));
    }

    #[test]
    fn refused_values_in_code_are_problems_that_never_show_a_header_value() {
        let settings = Settings::new()
            .header("x-key", "s3cret\nvalue")
            .header("bad name", "s3cret2");
        assert_eq!(
            settings.problems(),
            [
                "OTEL_EXPORTER_OTLP_HEADERS: ignoring entry 1 (x-key): the value holds control characters",
                "OTEL_EXPORTER_OTLP_HEADERS: ignoring entry 2: the name is not a valid header name",
            ]
        );
        let debug = format!("{:?}", settings.header("x-kept", "s3cret3"));
        assert!(
            debug.contains("x-kept") && !debug.contains("s3cret"),
            "{}",
            debug
        );
        // Without the `tls` feature, https is refused; with it, a CA file
        // that cannot be read is.
        let https = Settings::new()
            .endpoint("https://collector:4318")
            .certificate("/nonexistent/ca.pem")
            .config();
        assert!(https.traces.is_none() && https.logs.is_none());
        assert_eq!(https.problems().len(), 2, "{:?}", https.problems());
    }

    #[test]
    fn durations_become_whole_milliseconds_rounded_up() {
        let cases = [
            (0, "0"),
            (1, "1"),
            (1_000_000, "1"),
            (1_000_001, "2"),
            (2_500_000_000, "2500"),
        ];
        for (nanos, text) in cases {
            assert_eq!(millis(Duration::from_nanos(nanos)), text, "{} ns", nanos);
        }
    }
}
