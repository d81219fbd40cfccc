//! Setting up an output: [`init`] from the environment, [`Builder`] in
//! code, and the [`Guard`] that finishes the output.

use std::fmt;
use std::fs::File;
use std::io::{self, Write};
use std::path::PathBuf;
use std::str::FromStr;
use std::sync::Arc;

#[cfg(feature = "chrome")]
use crate::chrome::Chrome;
use crate::collect::{self, Collector};
use crate::filter::Filter;
use crate::fmt::{stderr_wants_colour, Pretty};
use crate::json::Json;
#[cfg(feature = "svg")]
use crate::svg::Svg;

/// Installs the output the environment asks for, for the whole process, and
/// returns the guard that finishes it: flushed, and the file completed
/// (a Chrome trace's closing brackets, an SVG picture), when the guard is
/// dropped at the end of `main`.
///
/// | variable | meaning | default |
/// |---|---|---|
/// | `FERROW_FORMAT` | `pretty`, `json`, `chrome` or `svg` | `pretty` |
/// | `FERROW_OUTPUT` | the file to write | standard error for `pretty` and `json`; `trace.json` (chrome) and `trace.svg` (svg) in the working directory |
/// | `FERROW_LEVEL` | [filter directives](crate::filter) | `info` |
///
/// Problems are reported on standard error, once, and never panic: an
/// invalid directive or format is ignored; a file that cannot be created,
/// or a collector installed already, leaves the process without this
/// output (the guard does nothing). [`try_init`] returns those errors
/// instead.
///
/// ```
/// let path = std::env::temp_dir().join(format!("ferrow-init-{}.json", std::process::id()));
/// // Usually set outside: `FERROW_FORMAT=json FERROW_OUTPUT=... ./app`.
/// std::env::set_var("FERROW_FORMAT", "json");
/// std::env::set_var("FERROW_OUTPUT", &path);
///
/// let guard = ferrow::init(); // first thing in `main`, kept as `_guard`
/// ferrow::info!("started");
/// drop(guard); // at the end of `main`: the output is finished
/// assert!(std::fs::read_to_string(&path).unwrap().contains(r#""message":"started""#));
/// # std::fs::remove_file(&path).unwrap();
/// ```
pub fn init() -> Guard {
    Builder::from_env().install()
}

/// Like [`init`], but returns the error instead of reporting it.
///
/// ```
/// std::env::set_var("FERROW_FORMAT", "json");
/// let guard = ferrow::try_init().expect("first install");
/// assert!(ferrow::try_init().unwrap_err().is_already_installed());
/// drop(guard);
/// ```
pub fn try_init() -> Result<Guard, InitError> {
    Builder::from_env().try_install()
}

/// The filter `FERROW_LEVEL` asks for (`info` when unset), with invalid
/// directives reported on standard error.
pub(crate) fn filter_from_env() -> Filter {
    match std::env::var("FERROW_LEVEL") {
        Ok(directives) => Filter::parse_reporting(&directives, "FERROW_LEVEL"),
        Err(_) => Filter::default(),
    }
}

/// What an output looks like.
///
/// ```
/// use ferrow::Format;
/// assert_eq!("JSON".parse::<Format>(), Ok(Format::Json));
/// assert_eq!(Format::Svg.to_string(), "svg");
/// assert!("xml".parse::<Format>().is_err());
/// ```
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum Format {
    /// A tree for people ([`fmt`](crate::fmt)).
    Pretty,
    /// One JSON object per line ([`json`](crate::json)).
    Json,
    /// A Chrome trace-event file ([`chrome`](crate::chrome)).
    Chrome,
    /// An SVG timeline ([`svg`](crate::svg)).
    Svg,
}

impl Format {
    const ALL: [Format; 4] = [Format::Pretty, Format::Json, Format::Chrome, Format::Svg];

    fn name(self) -> &'static str {
        match self {
            Format::Pretty => "pretty",
            Format::Json => "json",
            Format::Chrome => "chrome",
            Format::Svg => "svg",
        }
    }

    /// Whether this build of ferrow has the output (`chrome` and `svg` are
    /// cargo features, on by default).
    fn is_built(self) -> bool {
        match self {
            Format::Pretty | Format::Json => true,
            Format::Chrome => cfg!(feature = "chrome"),
            Format::Svg => cfg!(feature = "svg"),
        }
    }

    /// The file written when none is named, or `None` for standard error.
    fn default_file(self) -> Option<&'static str> {
        match self {
            Format::Pretty | Format::Json => None,
            Format::Chrome => Some("trace.json"),
            Format::Svg => Some("trace.svg"),
        }
    }
}

impl fmt::Display for Format {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(self.name())
    }
}

/// The error of parsing a [`Format`].
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct ParseFormatError(());

impl fmt::Display for ParseFormatError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("expected one of pretty, json, chrome, svg")
    }
}

impl std::error::Error for ParseFormatError {}

impl FromStr for Format {
    type Err = ParseFormatError;

    /// Parses a format name, ignoring case and surrounding spaces.
    fn from_str(s: &str) -> Result<Format, ParseFormatError> {
        let s = s.trim();
        Format::ALL
            .iter()
            .copied()
            .find(|f| f.name().eq_ignore_ascii_case(s))
            .ok_or(ParseFormatError(()))
    }
}

/// Why an output could not be set up.
///
/// ```
/// use ferrow::Builder;
///
/// let missing = std::env::temp_dir().join(format!("ferrow-missing-{}", std::process::id()));
/// let err = Builder::new().file(missing.join("trace.txt")).try_install().unwrap_err();
/// assert!(!err.is_already_installed());
/// assert!(err.to_string().starts_with("cannot create the trace file "));
/// assert!(std::error::Error::source(&err).is_some()); // the `io::Error`
/// ```
#[derive(Debug)]
pub struct InitError {
    kind: InitErrorKind,
}

#[derive(Debug)]
enum InitErrorKind {
    AlreadyInstalled,
    Create(PathBuf, io::Error),
    /// The format's cargo feature is off.
    NotBuilt(Format),
}

impl InitError {
    /// Whether a process-wide collector was installed already.
    ///
    /// ```
    /// let _first = ferrow::Builder::new().try_install().unwrap();
    /// let err = ferrow::Builder::new().try_install().unwrap_err();
    /// assert!(err.is_already_installed());
    /// assert_eq!(err.to_string(), "a process-wide ferrow collector is installed already");
    /// ```
    pub fn is_already_installed(&self) -> bool {
        matches!(self.kind, InitErrorKind::AlreadyInstalled)
    }
}

impl fmt::Display for InitError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match &self.kind {
            InitErrorKind::AlreadyInstalled => {
                f.write_str("a process-wide ferrow collector is installed already")
            }
            InitErrorKind::Create(path, e) => {
                write!(f, "cannot create the trace file {}: {}", path.display(), e)
            }
            InitErrorKind::NotBuilt(format) => write!(
                f,
                "ferrow is built without the {0} output (its cargo feature `{0}`)",
                format
            ),
        }
    }
}

impl std::error::Error for InitError {
    fn source(&self) -> Option<&(dyn std::error::Error + 'static)> {
        match &self.kind {
            InitErrorKind::Create(_, e) => Some(e),
            InitErrorKind::AlreadyInstalled | InitErrorKind::NotBuilt(_) => None,
        }
    }
}

/// An output that can be finished: written out, its file format completed,
/// later records dropped.
pub(crate) trait Finish: Send + Sync {
    fn finish(&self);
}

impl Finish for Pretty {
    fn finish(&self) {
        Pretty::finish(self)
    }
}

impl Finish for Json {
    fn finish(&self) {
        Json::finish(self)
    }
}

#[cfg(feature = "chrome")]
impl Finish for Chrome {
    fn finish(&self) {
        Chrome::finish(self)
    }
}

#[cfg(feature = "svg")]
impl Finish for Svg {
    fn finish(&self) {
        Svg::finish(self)
    }
}

/// Finishes an output when dropped: see [`init`] and [`Builder`].
///
/// Keep it alive until the end of `main` (`let _guard = ...;`, not
/// `let _ = ...;`, which drops it at once). A process that ends through
/// `std::process::exit` skips it, and loses what was buffered.
///
/// ```
/// use ferrow::{Builder, Format};
/// # use std::io::{self, Write};
/// # use std::sync::{Arc, Mutex};
/// # #[derive(Clone, Default)]
/// # struct Buf(Arc<Mutex<Vec<u8>>>);
/// # impl Write for Buf {
/// #     fn write(&mut self, bytes: &[u8]) -> io::Result<usize> { self.0.lock().unwrap().write(bytes) }
/// #     fn flush(&mut self) -> io::Result<()> { Ok(()) }
/// # }
/// # impl Buf {
/// #     fn text(&self) -> String { String::from_utf8(self.0.lock().unwrap().clone()).unwrap() }
/// # }
///
/// let out = Buf::default(); // bytes shared with the output
/// let (collector, guard) = Builder::new().format(Format::Chrome).writer(out.clone()).build().unwrap();
/// ferrow::collect::with(collector, || ferrow::info!("traced"));
/// assert!(out.text().is_empty()); // buffered
/// drop(guard); // at the end of `main`
/// assert!(out.text().ends_with("],\"displayTimeUnit\":\"ms\"}\n")); // a complete file
/// ```
#[must_use = "the output is finished when the guard is dropped"]
pub struct Guard {
    output: Option<Arc<dyn Finish>>,
}

impl Guard {
    /// A guard with nothing to finish.
    fn none() -> Guard {
        Guard { output: None }
    }

    /// Finishes the output now (dropping the guard does the same).
    ///
    /// ```
    /// use ferrow::Builder;
    /// # use std::io::{self, Write};
    /// # use std::sync::{Arc, Mutex};
    /// # #[derive(Clone, Default)]
    /// # struct Buf(Arc<Mutex<Vec<u8>>>);
    /// # impl Write for Buf {
    /// #     fn write(&mut self, bytes: &[u8]) -> io::Result<usize> { self.0.lock().unwrap().write(bytes) }
    /// #     fn flush(&mut self) -> io::Result<()> { Ok(()) }
    /// # }
    /// # impl Buf {
    /// #     fn text(&self) -> String { String::from_utf8(self.0.lock().unwrap().clone()).unwrap() }
    /// # }
    ///
    /// let out = Buf::default();
    /// let (collector, guard) = Builder::new().writer(out.clone()).build().unwrap();
    /// ferrow::collect::with(collector.clone(), || ferrow::info!("before"));
    /// guard.finish();
    /// ferrow::collect::with(collector, || ferrow::info!("after: dropped"));
    /// assert_eq!(out.text(), " INFO before [rust_out]\n");
    /// ```
    pub fn finish(mut self) {
        if let Some(output) = self.output.take() {
            output.finish();
        }
    }
}

impl Drop for Guard {
    fn drop(&mut self) {
        if let Some(output) = self.output.take() {
            output.finish();
        }
    }
}

impl fmt::Debug for Guard {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Guard")
            .field("active", &self.output.is_some())
            .finish()
    }
}

/// An output as a collector and as something to finish: one object.
type Made = (Arc<dyn Collector>, Arc<dyn Finish>);

enum Destination {
    /// The format's default: standard error or its file name.
    Default,
    Stderr,
    File(PathBuf),
    Writer(Box<dyn Write + Send>),
}

/// Sets up an output in code: format, destination and filter.
///
/// ```
/// use ferrow::{Builder, Format};
///
/// let path = std::env::temp_dir().join(format!("ferrow-builder-{}.json", std::process::id()));
/// let (collector, guard) = Builder::new()
///     .format(Format::Json)
///     .file(&path)
///     .filter("warn,app=debug")
///     .build()
///     .unwrap();
/// ferrow::collect::with(collector, || {
///     ferrow::debug!(target: "app", n = 1);
///     ferrow::debug!(target: "other", n = 2);
/// });
/// drop(guard); // flushes the file
/// let text = std::fs::read_to_string(&path).unwrap();
/// assert_eq!(text.lines().count(), 1);
/// assert!(text.contains(r#""target":"app""#));
/// # std::fs::remove_file(&path).unwrap();
/// ```
///
/// [`install`](Builder::install) makes it the process-wide collector
/// instead, as [`init`] does.
pub struct Builder {
    format: Format,
    destination: Destination,
    filter: Filter,
    ansi: Option<bool>,
}

impl Default for Builder {
    fn default() -> Builder {
        Builder::new()
    }
}

impl fmt::Debug for Builder {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Builder")
            .field("format", &self.format)
            .field("filter", &self.filter)
            .finish()
    }
}

impl Builder {
    /// The pretty printer on standard error at `info`.
    ///
    /// ```
    /// use ferrow::{Builder, Level};
    ///
    /// let (collector, _guard) = Builder::new().build().unwrap();
    /// ferrow::collect::with(collector, || {
    ///     assert!(ferrow::level_enabled!(Level::INFO));
    ///     assert!(!ferrow::level_enabled!(Level::DEBUG));
    /// });
    /// ```
    pub fn new() -> Builder {
        Builder {
            format: Format::Pretty,
            destination: Destination::Default,
            filter: Filter::default(),
            ansi: None,
        }
    }

    /// What `FERROW_FORMAT`, `FERROW_OUTPUT` and `FERROW_LEVEL` ask for (see
    /// [`init`]); invalid values are reported on standard error and
    /// ignored.
    ///
    /// ```
    /// let path = std::env::temp_dir().join(format!("ferrow-env-{}.json", std::process::id()));
    /// std::env::set_var("FERROW_FORMAT", "json");
    /// std::env::set_var("FERROW_OUTPUT", &path);
    /// std::env::set_var("FERROW_LEVEL", "debug");
    /// let (collector, guard) = ferrow::Builder::from_env().build().unwrap();
    /// ferrow::collect::with(collector, || ferrow::debug!("configured"));
    /// drop(guard);
    /// assert!(std::fs::read_to_string(&path).unwrap().contains(r#""message":"configured""#));
    /// # std::fs::remove_file(&path).unwrap();
    /// ```
    pub fn from_env() -> Builder {
        let mut builder = Builder::new().with_filter(filter_from_env());
        if let Ok(format) = std::env::var("FERROW_FORMAT") {
            match format.parse() {
                Ok(format) => builder.format = format,
                Err(e) => {
                    let _ = writeln!(
                        io::stderr(),
                        "ferrow: FERROW_FORMAT: ignoring {:?}: {}",
                        format,
                        e
                    );
                }
            }
        }
        if let Some(path) = std::env::var_os("FERROW_OUTPUT") {
            if !path.is_empty() {
                builder.destination = Destination::File(PathBuf::from(path));
            }
        }
        builder
    }

    /// The format.
    ///
    /// ```
    /// use ferrow::{Builder, Format};
    /// # use std::io::{self, Write};
    /// # use std::sync::{Arc, Mutex};
    /// # #[derive(Clone, Default)]
    /// # struct Buf(Arc<Mutex<Vec<u8>>>);
    /// # impl Write for Buf {
    /// #     fn write(&mut self, bytes: &[u8]) -> io::Result<usize> { self.0.lock().unwrap().write(bytes) }
    /// #     fn flush(&mut self) -> io::Result<()> { Ok(()) }
    /// # }
    /// # impl Buf {
    /// #     fn text(&self) -> String { String::from_utf8(self.0.lock().unwrap().clone()).unwrap() }
    /// # }
    ///
    /// let out = Buf::default();
    /// let (collector, guard) = Builder::new().format(Format::Json).writer(out.clone()).build().unwrap();
    /// ferrow::collect::with(collector, || ferrow::info!("as JSON"));
    /// drop(guard);
    /// assert!(out.text().starts_with(r#"{"type":"event","parent":null,"level":"INFO""#));
    /// ```
    pub fn format(mut self, format: Format) -> Builder {
        self.format = format;
        self
    }

    /// Writes to the file at `path`, created or truncated when the output
    /// is built.
    ///
    /// ```
    /// let path = std::env::temp_dir().join(format!("ferrow-file-{}.txt", std::process::id()));
    /// let (collector, guard) = ferrow::Builder::new().file(&path).build().unwrap();
    /// ferrow::collect::with(collector, || ferrow::info!("to the file"));
    /// drop(guard);
    /// assert_eq!(std::fs::read_to_string(&path).unwrap(), " INFO to the file [rust_out]\n");
    /// # std::fs::remove_file(&path).unwrap();
    /// ```
    pub fn file(mut self, path: impl Into<PathBuf>) -> Builder {
        self.destination = Destination::File(path.into());
        self
    }

    /// Writes to standard error, every line at once.
    ///
    /// ```
    /// let path = std::env::temp_dir().join(format!("ferrow-stderr-{}.txt", std::process::id()));
    /// std::env::set_var("FERROW_OUTPUT", &path);
    /// let (collector, _guard) = ferrow::Builder::from_env().stderr().build().unwrap();
    /// ferrow::collect::with(collector, || ferrow::info!("on standard error"));
    /// assert!(!path.exists()); // instead of the file FERROW_OUTPUT names
    /// ```
    pub fn stderr(mut self) -> Builder {
        self.destination = Destination::Stderr;
        self
    }

    /// Writes to `writer` (a file, a pipe, a buffer), buffered.
    ///
    /// ```
    /// use ferrow::Builder;
    /// # use std::io::{self, Write};
    /// # use std::sync::{Arc, Mutex};
    /// # #[derive(Clone, Default)]
    /// # struct Buf(Arc<Mutex<Vec<u8>>>);
    /// # impl Write for Buf {
    /// #     fn write(&mut self, bytes: &[u8]) -> io::Result<usize> { self.0.lock().unwrap().write(bytes) }
    /// #     fn flush(&mut self) -> io::Result<()> { Ok(()) }
    /// # }
    /// # impl Buf {
    /// #     fn text(&self) -> String { String::from_utf8(self.0.lock().unwrap().clone()).unwrap() }
    /// # }
    ///
    /// let out = Buf::default(); // bytes shared with the output
    /// let (collector, guard) = Builder::new().writer(out.clone()).build().unwrap();
    /// ferrow::collect::with(collector, || ferrow::warn!(left = 0, "out of stock"));
    /// assert!(out.text().is_empty()); // buffered
    /// drop(guard);
    /// assert_eq!(out.text(), " WARN out of stock left=0 [rust_out]\n");
    /// ```
    pub fn writer(mut self, writer: impl Write + Send + 'static) -> Builder {
        self.destination = Destination::Writer(Box::new(writer));
        self
    }

    /// Filters by `directives` ([`filter`](crate::filter)); invalid ones
    /// are reported on standard error and ignored.
    ///
    /// ```
    /// use ferrow::Builder;
    /// # use std::io::{self, Write};
    /// # use std::sync::{Arc, Mutex};
    /// # #[derive(Clone, Default)]
    /// # struct Buf(Arc<Mutex<Vec<u8>>>);
    /// # impl Write for Buf {
    /// #     fn write(&mut self, bytes: &[u8]) -> io::Result<usize> { self.0.lock().unwrap().write(bytes) }
    /// #     fn flush(&mut self) -> io::Result<()> { Ok(()) }
    /// # }
    /// # impl Buf {
    /// #     fn text(&self) -> String { String::from_utf8(self.0.lock().unwrap().clone()).unwrap() }
    /// # }
    ///
    /// let out = Buf::default();
    /// // `app=loud` is reported on standard error; the rest applies.
    /// let builder = Builder::new().writer(out.clone()).filter("warn,app=loud");
    /// let (collector, guard) = builder.build().unwrap();
    /// ferrow::collect::with(collector, || {
    ///     ferrow::warn!(target: "app", "kept");
    ///     ferrow::info!(target: "app", "dropped");
    /// });
    /// drop(guard);
    /// assert_eq!(out.text(), " WARN kept [app]\n");
    /// ```
    pub fn filter(mut self, directives: &str) -> Builder {
        self.filter = Filter::parse_reporting(directives, "filter");
        self
    }

    /// Filters by `filter`.
    ///
    /// ```
    /// use ferrow::{filter::Filter, Builder, Level};
    /// # use std::io::{self, Write};
    /// # use std::sync::{Arc, Mutex};
    /// # #[derive(Clone, Default)]
    /// # struct Buf(Arc<Mutex<Vec<u8>>>);
    /// # impl Write for Buf {
    /// #     fn write(&mut self, bytes: &[u8]) -> io::Result<usize> { self.0.lock().unwrap().write(bytes) }
    /// #     fn flush(&mut self) -> io::Result<()> { Ok(()) }
    /// # }
    /// # impl Buf {
    /// #     fn text(&self) -> String { String::from_utf8(self.0.lock().unwrap().clone()).unwrap() }
    /// # }
    ///
    /// let out = Buf::default();
    /// let builder = Builder::new().writer(out.clone()).with_filter(Filter::at(Some(Level::TRACE)));
    /// let (collector, guard) = builder.build().unwrap();
    /// ferrow::collect::with(collector, || ferrow::trace!("every level"));
    /// drop(guard);
    /// assert_eq!(out.text(), "TRACE every level [rust_out]\n");
    /// ```
    pub fn with_filter(mut self, filter: Filter) -> Builder {
        self.filter = filter;
        self
    }

    /// Colour on or off for the pretty printer (by default: on standard
    /// error when it is a terminal and `NO_COLOR` is unset).
    ///
    /// ```
    /// use ferrow::Builder;
    /// # use std::io::{self, Write};
    /// # use std::sync::{Arc, Mutex};
    /// # #[derive(Clone, Default)]
    /// # struct Buf(Arc<Mutex<Vec<u8>>>);
    /// # impl Write for Buf {
    /// #     fn write(&mut self, bytes: &[u8]) -> io::Result<usize> { self.0.lock().unwrap().write(bytes) }
    /// #     fn flush(&mut self) -> io::Result<()> { Ok(()) }
    /// # }
    /// # impl Buf {
    /// #     fn text(&self) -> String { String::from_utf8(self.0.lock().unwrap().clone()).unwrap() }
    /// # }
    ///
    /// let out = Buf::default();
    /// let (collector, guard) = Builder::new().writer(out.clone()).ansi(true).build().unwrap();
    /// ferrow::collect::with(collector, || ferrow::error!("failed"));
    /// drop(guard);
    /// assert!(out.text().starts_with("\x1b[31mERROR\x1b[0m")); // red
    /// ```
    pub fn ansi(mut self, ansi: bool) -> Builder {
        self.ansi = Some(ansi);
        self
    }

    /// Makes the output, to install as you like (for a thread with
    /// [`collect::with`], say), and the guard that finishes it.
    ///
    /// ```
    /// use ferrow::Builder;
    /// # use std::io::{self, Write};
    /// # use std::sync::{Arc, Mutex};
    /// # #[derive(Clone, Default)]
    /// # struct Buf(Arc<Mutex<Vec<u8>>>);
    /// # impl Write for Buf {
    /// #     fn write(&mut self, bytes: &[u8]) -> io::Result<usize> { self.0.lock().unwrap().write(bytes) }
    /// #     fn flush(&mut self) -> io::Result<()> { Ok(()) }
    /// # }
    /// # impl Buf {
    /// #     fn text(&self) -> String { String::from_utf8(self.0.lock().unwrap().clone()).unwrap() }
    /// # }
    ///
    /// let out = Buf::default();
    /// let (collector, guard) = Builder::new().writer(out.clone()).build().unwrap();
    /// ferrow::info!("not installed: recorded nowhere");
    /// ferrow::collect::with(collector, || ferrow::info!("recorded"));
    /// drop(guard);
    /// assert_eq!(out.text(), " INFO recorded [rust_out]\n");
    /// ```
    pub fn build(self) -> Result<(Arc<dyn Collector>, Guard), InitError> {
        let (collector, finish) = self.make()?;
        Ok((
            collector,
            Guard {
                output: Some(finish),
            },
        ))
    }

    /// Makes the output and installs it for the whole process.
    ///
    /// ```
    /// use ferrow::Builder;
    /// # use std::io::{self, Write};
    /// # use std::sync::{Arc, Mutex};
    /// # #[derive(Clone, Default)]
    /// # struct Buf(Arc<Mutex<Vec<u8>>>);
    /// # impl Write for Buf {
    /// #     fn write(&mut self, bytes: &[u8]) -> io::Result<usize> { self.0.lock().unwrap().write(bytes) }
    /// #     fn flush(&mut self) -> io::Result<()> { Ok(()) }
    /// # }
    /// # impl Buf {
    /// #     fn text(&self) -> String { String::from_utf8(self.0.lock().unwrap().clone()).unwrap() }
    /// # }
    ///
    /// let out = Buf::default();
    /// let guard = Builder::new().writer(out.clone()).try_install().unwrap();
    /// std::thread::spawn(|| ferrow::info!("from any thread")).join().unwrap();
    /// assert!(Builder::new().try_install().unwrap_err().is_already_installed());
    /// drop(guard);
    /// assert_eq!(out.text(), " INFO from any thread [rust_out]\n");
    /// ```
    pub fn try_install(self) -> Result<Guard, InitError> {
        if crate::core::dispatch::global().is_some() {
            return Err(InitError {
                kind: InitErrorKind::AlreadyInstalled,
            });
        }
        let (collector, finish) = self.make()?;
        // The process-wide collector lives for the rest of the run.
        let leaked: &'static Arc<dyn Collector> = Box::leak(Box::new(collector));
        match collect::set_global_static(&**leaked) {
            Ok(()) => Ok(Guard {
                output: Some(finish),
            }),
            Err(_) => Err(InitError {
                kind: InitErrorKind::AlreadyInstalled,
            }),
        }
    }

    /// Like [`try_install`](Builder::try_install), but reports a failure on
    /// standard error and returns a guard that does nothing.
    ///
    /// ```
    /// use ferrow::{Builder, Format};
    /// # use std::io::{self, Write};
    /// # use std::sync::{Arc, Mutex};
    /// # #[derive(Clone, Default)]
    /// # struct Buf(Arc<Mutex<Vec<u8>>>);
    /// # impl Write for Buf {
    /// #     fn write(&mut self, bytes: &[u8]) -> io::Result<usize> { self.0.lock().unwrap().write(bytes) }
    /// #     fn flush(&mut self) -> io::Result<()> { Ok(()) }
    /// # }
    /// # impl Buf {
    /// #     fn text(&self) -> String { String::from_utf8(self.0.lock().unwrap().clone()).unwrap() }
    /// # }
    ///
    /// let out = Buf::default();
    /// let guard = Builder::new().format(Format::Json).writer(out.clone()).install();
    /// ferrow::info!("installed");
    /// let second = Builder::new().install(); // reported on standard error
    /// drop(second); // finishes nothing
    /// ferrow::info!("still installed");
    /// drop(guard);
    /// assert_eq!(out.text().lines().count(), 2);
    /// ```
    pub fn install(self) -> Guard {
        match self.try_install() {
            Ok(guard) => guard,
            Err(e) => {
                let _ = writeln!(io::stderr(), "ferrow: {}; no trace output", e);
                Guard::none()
            }
        }
    }

    fn make(self) -> Result<Made, InitError> {
        let Builder {
            format,
            destination,
            filter,
            ansi,
        } = self;
        let not_built = InitError {
            kind: InitErrorKind::NotBuilt(format),
        };
        if !format.is_built() {
            return Err(not_built);
        }
        let destination = match destination {
            Destination::Default => match format.default_file() {
                Some(file) => Destination::File(PathBuf::from(file)),
                None => Destination::Stderr,
            },
            other => other,
        };
        let (writer, what, immediate): (Box<dyn Write + Send>, String, bool) = match destination {
            Destination::Stderr | Destination::Default => {
                (Box::new(io::stderr()), "standard error".to_owned(), true)
            }
            Destination::File(path) => match File::create(&path) {
                Ok(file) => (Box::new(file), path.display().to_string(), false),
                Err(e) => {
                    return Err(InitError {
                        kind: InitErrorKind::Create(path, e),
                    })
                }
            },
            Destination::Writer(writer) => (writer, format!("the {} output", format), false),
        };
        Ok(match format {
            Format::Pretty => {
                let ansi = ansi.unwrap_or(immediate && stderr_wants_colour());
                let pretty = Arc::new(
                    Pretty::with_writer(writer, &what, immediate, ansi).with_filter(filter),
                );
                (pretty.clone(), pretty)
            }
            Format::Json => {
                let json =
                    Arc::new(Json::with_writer(writer, &what, immediate).with_filter(filter));
                (json.clone(), json)
            }
            #[cfg(feature = "chrome")]
            Format::Chrome => {
                let chrome = Arc::new(Chrome::with_writer(writer, &what).with_filter(filter));
                (chrome.clone(), chrome)
            }
            #[cfg(feature = "svg")]
            Format::Svg => {
                let svg = Arc::new(Svg::with_writer(writer, &what).with_filter(filter));
                (svg.clone(), svg)
            }
            #[allow(unreachable_patterns)]
            _ => return Err(not_built),
        })
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn formats_left_out_of_the_build_say_which_feature_brings_them() {
        for (format, built) in [
            (Format::Pretty, true),
            (Format::Json, true),
            (Format::Chrome, cfg!(feature = "chrome")),
            (Format::Svg, cfg!(feature = "svg")),
        ] {
            let result = Builder::new().format(format).writer(Vec::new()).build();
            match result {
                Ok(_) => assert!(built, "{}", format),
                Err(e) => {
                    assert!(!built, "{}: {}", format, e);
                    assert_eq!(
                        e.to_string(),
                        format!(
                            "ferrow is built without the {0} output (its cargo feature `{0}`)",
                            format
                        )
                    );
                }
            }
        }
    }
}
