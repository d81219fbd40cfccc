//! Setting up outputs: [`init`] from the environment, [`Builder`] in code,
//! and the [`Guard`] that finishes them.

mod env;
mod format;
mod outputs;

use std::fmt;
use std::io::Write;
use std::path::PathBuf;

use crate::collect::{self, IntoCollector, Outputs};
use crate::filter::Filter;
use crate::InitError;

pub(crate) use env::filter_from_env;
pub use format::{Format, ParseFormatError};
pub(crate) use outputs::Finish;

/// Installs the outputs the environment asks for, for the whole process,
/// and returns the guard that finishes them: flushed, and their files
/// completed (a Chrome trace's closing brackets, an SVG picture), when the
/// guard is dropped at the end of `main`.
///
/// | variable | meaning | default |
/// |---|---|---|
/// | `FERROW_FORMAT` | `pretty`, `json`, `chrome`, `svg` or `otlp`, or several: `pretty,otlp` | `pretty` |
/// | `FERROW_OUTPUT` | the file to write | standard error for `pretty` and `json`; `trace.json` (chrome) and `trace.svg` (svg) in the working directory |
/// | `FERROW_LEVEL` | [filter directives](crate::filter) | `info` |
/// | `FERROW_OUTPUT_<FORMAT>`, `FERROW_LEVEL_<FORMAT>` | the file and the filter of one output (`FERROW_LEVEL_JSON=debug`) | `FERROW_OUTPUT`, `FERROW_LEVEL` |
///
/// `otlp` sends to an OpenTelemetry collector as the standard `OTEL_*`
/// variables say ([`otlp`](crate::otlp)); it writes no file, so
/// `FERROW_OUTPUT` does not concern it and `FERROW_OUTPUT_OTLP` is
/// reported and ignored.
///
/// Each output sees only what its own filter wants. With the cargo feature
/// `log`, records of the `log` facade come in as events too (unless the
/// program has installed a logger of its own).
///
/// Problems are reported on standard error, once, and never panic: an
/// invalid directive or format is ignored; a file that cannot be created,
/// or collectors installed already, leave the process without these
/// outputs (the guard does nothing). [`try_init`] returns those errors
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

/// Finishes outputs when dropped: see [`init`] and [`Builder`].
///
/// Keep it alive until the end of `main` (`let _guard = ...;`, not
/// `let _ = ...;`, which drops it at once). A process that ends through
/// `std::process::exit` skips it, and loses what was buffered.
///
/// ```
/// use ferrow::{testing::MemoryWriter, Builder, Format};
///
/// let out = MemoryWriter::new(); // bytes shared with the output
/// let (outputs, guard) = Builder::new().format(Format::Json).writer(out.clone()).build().unwrap();
/// ferrow::collect::with(outputs, || ferrow::info!("traced"));
/// assert!(out.text().is_empty()); // buffered
/// drop(guard); // at the end of `main`
/// assert!(out.text().contains(r#""message":"traced""#)); // written out
/// ```
#[must_use = "the outputs are finished when the guard is dropped"]
pub struct Guard {
    outputs: Vec<std::sync::Arc<dyn Finish>>,
}

impl Guard {
    /// A guard with nothing to finish.
    pub(crate) fn none() -> Guard {
        Guard {
            outputs: Vec::new(),
        }
    }

    /// Finishes the outputs now (dropping the guard does the same).
    ///
    /// ```
    /// use ferrow::{testing::MemoryWriter, Builder};
    ///
    /// let out = MemoryWriter::new();
    /// let (outputs, guard) = Builder::new().writer(out.clone()).build().unwrap();
    /// let span = ferrow::collect::with(outputs, || {
    ///     ferrow::info!("before");
    ///     ferrow::info_span!("open")
    /// });
    /// guard.finish();
    /// drop(span); // its end comes after the finish: not written
    /// assert_eq!(out.text(), " INFO before [rust_out]\n INFO ┌─ open [rust_out]\n");
    /// ```
    pub fn finish(mut self) {
        self.finish_all();
    }

    fn finish_all(&mut self) {
        for output in std::mem::take(&mut self.outputs) {
            output.finish();
        }
    }
}

impl Drop for Guard {
    fn drop(&mut self) {
        self.finish_all();
    }
}

impl fmt::Debug for Guard {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Guard")
            .field("outputs", &self.outputs.len())
            .finish()
    }
}

/// Where an output writes.
pub(crate) enum Destination {
    Stderr,
    File(PathBuf),
    Writer(Box<dyn Write + Send>),
}

/// What one format is given in particular.
#[derive(Default)]
struct ForFormat {
    destination: Option<Destination>,
    filter: Option<Filter>,
}

/// Sets up outputs in code: formats, destinations and filters, as the
/// environment variables of [`init`] do: each setting for all outputs
/// ([`file`](Builder::file), [`filter`](Builder::filter)) or for one format
/// ([`file_for`](Builder::file_for), [`filter_for`](Builder::filter_for)).
///
/// ```
/// use ferrow::{Builder, Format};
///
/// let path = std::env::temp_dir().join(format!("ferrow-builder-{}.json", std::process::id()));
/// let (outputs, guard) = Builder::new()
///     .format(Format::Json)
///     .file(&path)
///     .filter("warn,app=debug")
///     .build()
///     .unwrap();
/// ferrow::collect::with(outputs, || {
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
/// [`install`](Builder::install) installs them for the whole process
/// instead, as [`init`] does.
pub struct Builder {
    formats: Vec<Format>,
    destination: Option<Destination>,
    filter: Filter,
    per_format: Vec<(Format, ForFormat)>,
    ansi: Option<bool>,
    collectors: Outputs,
    /// The otlp output's settings, if given in code.
    #[cfg(feature = "otlp")]
    otlp: Option<crate::otlp::Settings>,
}

impl Default for Builder {
    fn default() -> Builder {
        Builder::new()
    }
}

impl fmt::Debug for Builder {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Builder")
            .field("formats", &self.formats)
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
    /// let (outputs, _guard) = Builder::new().build().unwrap();
    /// ferrow::collect::with(outputs, || {
    ///     assert!(ferrow::level_enabled!(Level::INFO));
    ///     assert!(!ferrow::level_enabled!(Level::DEBUG));
    /// });
    /// ```
    pub fn new() -> Builder {
        Builder {
            formats: vec![Format::Pretty],
            destination: None,
            filter: Filter::default(),
            per_format: Vec::new(),
            ansi: None,
            collectors: Outputs::new(),
            #[cfg(feature = "otlp")]
            otlp: None,
        }
    }

    /// What `FERROW_FORMAT`, `FERROW_OUTPUT`, `FERROW_LEVEL` and their
    /// per-format forms ask for (see [`init`]); invalid values are reported
    /// on standard error and ignored.
    ///
    /// ```
    /// use ferrow::testing::MemoryWriter;
    ///
    /// let path = std::env::temp_dir().join(format!("ferrow-env-{}.json", std::process::id()));
    /// std::env::set_var("FERROW_FORMAT", "pretty,json");
    /// std::env::set_var("FERROW_OUTPUT_JSON", &path);
    /// std::env::set_var("FERROW_LEVEL", "info");
    /// std::env::set_var("FERROW_LEVEL_JSON", "debug");
    /// let tree = MemoryWriter::new();
    /// let (outputs, guard) = ferrow::Builder::from_env()
    ///     .writer_for(ferrow::Format::Pretty, tree.clone())
    ///     .build()
    ///     .unwrap();
    /// ferrow::collect::with(outputs, || ferrow::debug!("details"));
    /// drop(guard);
    /// assert!(tree.text().is_empty()); // the tree is at info
    /// assert!(std::fs::read_to_string(&path).unwrap().contains(r#""message":"details""#));
    /// # std::fs::remove_file(&path).unwrap();
    /// ```
    pub fn from_env() -> Builder {
        env::configure(Builder::new(), &|name| std::env::var_os(name))
    }

    /// One output of this format (instead of the ones named before).
    ///
    /// ```
    /// use ferrow::{testing::MemoryWriter, Builder, Format};
    ///
    /// let out = MemoryWriter::new();
    /// let (outputs, guard) = Builder::new().format(Format::Json).writer(out.clone()).build().unwrap();
    /// ferrow::collect::with(outputs, || ferrow::info!("as JSON"));
    /// drop(guard);
    /// assert!(out.text().starts_with(r#"{"type":"event","parent":null,"level":"INFO""#));
    /// ```
    pub fn format(mut self, format: Format) -> Builder {
        // What `formats([format])` does, without its generic loop.
        self.formats.clear();
        self.formats.push(format);
        self
    }

    /// An output of each of these formats (instead of the ones named
    /// before), as `FERROW_FORMAT=pretty,json` asks.
    ///
    /// ```
    /// use ferrow::{testing::MemoryWriter, Builder, Format};
    ///
    /// let (tree, lines) = (MemoryWriter::new(), MemoryWriter::new());
    /// let (outputs, guard) = Builder::new()
    ///     .formats([Format::Pretty, Format::Json])
    ///     .writer_for(Format::Pretty, tree.clone())
    ///     .writer_for(Format::Json, lines.clone())
    ///     .build()
    ///     .unwrap();
    /// ferrow::collect::with(outputs, || ferrow::info!("twice"));
    /// drop(guard);
    /// assert_eq!(tree.text(), " INFO twice [rust_out]\n");
    /// assert!(lines.text().contains(r#""message":"twice""#));
    /// ```
    pub fn formats(mut self, formats: impl IntoIterator<Item = Format>) -> Builder {
        self.formats.clear();
        for format in formats {
            if !self.formats.contains(&format) {
                self.formats.push(format);
            }
        }
        self
    }

    /// Writes to the file at `path`, created or truncated when the output
    /// is built: every output without a destination of its own (two
    /// outputs cannot share one file).
    ///
    /// ```
    /// let path = std::env::temp_dir().join(format!("ferrow-file-{}.txt", std::process::id()));
    /// let (outputs, guard) = ferrow::Builder::new().file(&path).build().unwrap();
    /// ferrow::collect::with(outputs, || ferrow::info!("to the file"));
    /// drop(guard);
    /// assert_eq!(std::fs::read_to_string(&path).unwrap(), " INFO to the file [rust_out]\n");
    /// # std::fs::remove_file(&path).unwrap();
    /// ```
    pub fn file(mut self, path: impl Into<PathBuf>) -> Builder {
        self.destination = Some(Destination::File(path.into()));
        self
    }

    /// Writes the output of `format` to the file at `path`.
    ///
    /// ```
    /// use ferrow::{Builder, Format};
    ///
    /// let path = std::env::temp_dir().join(format!("ferrow-file-for-{}.json", std::process::id()));
    /// let (outputs, guard) = Builder::new()
    ///     .formats([Format::Pretty, Format::Json])
    ///     .file_for(Format::Json, &path)
    ///     .build()
    ///     .unwrap();
    /// ferrow::collect::with(outputs, || ferrow::warn!("on standard error and in the file"));
    /// drop(guard);
    /// assert!(std::fs::read_to_string(&path).unwrap().contains(r#""level":"WARN""#));
    /// # std::fs::remove_file(&path).unwrap();
    /// ```
    pub fn file_for(self, format: Format, path: impl Into<PathBuf>) -> Builder {
        self.set_destination(format, Destination::File(path.into()))
    }

    /// Writes to standard error, every line at once: every output without
    /// a destination of its own.
    ///
    /// ```
    /// let path = std::env::temp_dir().join(format!("ferrow-stderr-{}.txt", std::process::id()));
    /// std::env::set_var("FERROW_OUTPUT", &path);
    /// let (outputs, _guard) = ferrow::Builder::from_env().stderr().build().unwrap();
    /// ferrow::collect::with(outputs, || ferrow::info!("on standard error"));
    /// assert!(!path.exists()); // instead of the file FERROW_OUTPUT names
    /// # std::env::remove_var("FERROW_OUTPUT");
    /// ```
    pub fn stderr(mut self) -> Builder {
        self.destination = Some(Destination::Stderr);
        self
    }

    /// Writes to `writer` (a file, a pipe, a buffer), buffered: the output
    /// without a destination of its own (one only: a writer cannot be
    /// shared).
    ///
    /// ```
    /// use ferrow::{testing::MemoryWriter, Builder};
    ///
    /// let out = MemoryWriter::new(); // bytes shared with the output
    /// let (outputs, guard) = Builder::new().writer(out.clone()).build().unwrap();
    /// ferrow::collect::with(outputs, || ferrow::warn!(left = 0, "out of stock"));
    /// assert!(out.text().is_empty()); // buffered
    /// drop(guard);
    /// assert_eq!(out.text(), " WARN out of stock left=0 [rust_out]\n");
    /// ```
    pub fn writer(mut self, writer: impl Write + Send + 'static) -> Builder {
        self.destination = Some(Destination::Writer(Box::new(writer)));
        self
    }

    /// Writes the output of `format` to `writer`, buffered.
    ///
    /// ```
    /// use ferrow::{testing::MemoryWriter, Builder, Format};
    ///
    /// let out = MemoryWriter::new();
    /// let (outputs, guard) = Builder::new()
    ///     .formats([Format::Pretty, Format::Json])
    ///     .stderr()
    ///     .writer_for(Format::Json, out.clone())
    ///     .build()
    ///     .unwrap();
    /// ferrow::collect::with(outputs, || ferrow::info!("hello"));
    /// drop(guard);
    /// assert!(out.text().starts_with(r#"{"type":"event""#));
    /// ```
    pub fn writer_for(self, format: Format, writer: impl Write + Send + 'static) -> Builder {
        self.set_destination(format, Destination::Writer(Box::new(writer)))
    }

    fn set_destination(mut self, format: Format, destination: Destination) -> Builder {
        self.for_format(format).destination = Some(destination);
        self
    }

    fn for_format(&mut self, format: Format) -> &mut ForFormat {
        // A few entries at most: a plain loop (cold code, compiled small).
        let mut at = 0;
        while at < self.per_format.len() && self.per_format[at].0 != format {
            at += 1;
        }
        if at == self.per_format.len() {
            self.per_format.push((format, ForFormat::default()));
        }
        &mut self.per_format[at].1
    }

    /// Filters by `directives` ([`filter`](crate::filter)): every output
    /// without a filter of its own. Invalid directives are reported on
    /// standard error and ignored.
    ///
    /// ```
    /// use ferrow::{testing::MemoryWriter, Builder};
    ///
    /// let out = MemoryWriter::new();
    /// // `app=loud` is reported on standard error; the rest applies.
    /// let builder = Builder::new().writer(out.clone()).filter("warn,app=loud");
    /// let (outputs, guard) = builder.build().unwrap();
    /// ferrow::collect::with(outputs, || {
    ///     ferrow::warn!(target: "app", "kept");
    ///     ferrow::info!(target: "app", "dropped");
    /// });
    /// drop(guard);
    /// assert_eq!(out.text(), " WARN kept [app]\n");
    /// ```
    pub fn filter(self, directives: &str) -> Builder {
        self.with_filter(Filter::parse_reporting(directives, "filter"))
    }

    /// Filters by `filter`: every output without a filter of its own.
    ///
    /// ```
    /// use ferrow::{filter::Filter, testing::MemoryWriter, Builder, Level};
    ///
    /// let out = MemoryWriter::new();
    /// let builder = Builder::new().writer(out.clone()).with_filter(Filter::at(Some(Level::TRACE)));
    /// let (outputs, guard) = builder.build().unwrap();
    /// ferrow::collect::with(outputs, || ferrow::trace!("every level"));
    /// drop(guard);
    /// assert_eq!(out.text(), "TRACE every level [rust_out]\n");
    /// ```
    pub fn with_filter(mut self, filter: Filter) -> Builder {
        self.filter = filter;
        self
    }

    /// Filters the output of `format` by `directives`, as
    /// `FERROW_LEVEL_<FORMAT>` does.
    ///
    /// ```
    /// use ferrow::{testing::MemoryWriter, Builder, Format};
    ///
    /// let (tree, lines) = (MemoryWriter::new(), MemoryWriter::new());
    /// let (outputs, guard) = Builder::new()
    ///     .formats([Format::Pretty, Format::Json])
    ///     .writer_for(Format::Pretty, tree.clone())
    ///     .writer_for(Format::Json, lines.clone())
    ///     .filter("warn")
    ///     .filter_for(Format::Json, "debug")
    ///     .build()
    ///     .unwrap();
    /// ferrow::collect::with(outputs, || ferrow::debug!("only in the json lines"));
    /// drop(guard);
    /// assert!(tree.text().is_empty());
    /// assert_eq!(lines.lines().len(), 1);
    /// ```
    pub fn filter_for(self, format: Format, directives: &str) -> Builder {
        let source = format!("filter for {}", format);
        self.with_filter_for(format, Filter::parse_reporting(directives, &source))
    }

    /// Filters the output of `format` by `filter`.
    ///
    /// ```
    /// use ferrow::{filter::Filter, testing::MemoryWriter, Builder, Format};
    ///
    /// let out = MemoryWriter::new();
    /// let (outputs, guard) = Builder::new()
    ///     .format(Format::Json)
    ///     .writer(out.clone())
    ///     .with_filter_for(Format::Json, Filter::at(None))
    ///     .build()
    ///     .unwrap();
    /// ferrow::collect::with(outputs, || ferrow::error!("filtered out"));
    /// drop(guard);
    /// assert!(out.text().is_empty());
    /// ```
    pub fn with_filter_for(mut self, format: Format, filter: Filter) -> Builder {
        self.for_format(format).filter = Some(filter);
        self
    }

    /// Colour on or off for the pretty printer (by default: on standard
    /// error when it is a terminal and `NO_COLOR` is unset).
    ///
    /// ```
    /// use ferrow::{testing::MemoryWriter, Builder};
    ///
    /// let out = MemoryWriter::new();
    /// let (outputs, guard) = Builder::new().writer(out.clone()).ansi(true).build().unwrap();
    /// ferrow::collect::with(outputs, || ferrow::error!("failed"));
    /// drop(guard);
    /// assert!(out.text().starts_with("\x1b[31mERROR\x1b[0m")); // red
    /// ```
    pub fn ansi(mut self, ansi: bool) -> Builder {
        self.ansi = Some(ansi);
        self
    }

    /// The settings of the otlp output, when [`Format::Otlp`] is among the
    /// formats (without them it reads the `OTEL_*` variables of the
    /// process, [`Settings::from_env`](crate::otlp::Settings::from_env)).
    /// Its filter is the builder's, as for the other outputs.
    ///
    /// ```
    /// use std::time::Duration;
    /// use ferrow::{otlp::Settings, Builder, Format, Level};
    ///
    /// let settings = Settings::new()
    ///     .endpoint("http://127.0.0.1:9") // nothing listens here
    ///     .service_name("checkout")
    ///     .export_timeout(Duration::from_millis(100));
    /// let (outputs, guard) = Builder::new()
    ///     .format(Format::Otlp)
    ///     .otlp(settings)
    ///     .filter_for(Format::Otlp, "debug")
    ///     .build()
    ///     .unwrap();
    /// ferrow::collect::with(outputs, || {
    ///     assert!(ferrow::level_enabled!(Level::DEBUG));
    ///     ferrow::debug_span!("request").in_scope(|| ferrow::debug!("inside"));
    /// });
    /// drop(guard); // sends what is left, within the export timeout
    /// ```
    #[cfg(feature = "otlp")]
    pub fn otlp(mut self, settings: crate::otlp::Settings) -> Builder {
        self.otlp = Some(settings);
        self
    }

    /// Installs `collector` (one of your own, an `Arc` of one, or
    /// [`Outputs`]) together with the outputs: it sees what its own
    /// `enabled` wants, and the same trace ids.
    ///
    /// ```
    /// use std::sync::Arc;
    /// use ferrow::{testing::{Capture, MemoryWriter}, Builder, Level};
    ///
    /// let (out, errors) = (MemoryWriter::new(), Arc::new(Capture::at(Level::ERROR)));
    /// let (outputs, guard) = Builder::new().writer(out.clone()).collector(errors.clone()).build().unwrap();
    /// ferrow::collect::with(outputs, || {
    ///     ferrow::info!("started");
    ///     ferrow::error!("failed");
    /// });
    /// drop(guard);
    /// assert_eq!(out.lines().len(), 2);
    /// assert_eq!(errors.lines(), ["event ERROR target=rust_out parent=root message=failed"]);
    /// ```
    pub fn collector(mut self, collector: impl IntoCollector) -> Builder {
        self.collectors = std::mem::take(&mut self.collectors).with(collector);
        self
    }

    /// Makes the outputs, to install as you like (for a thread with
    /// [`collect::with`], say), and the guard that finishes them.
    ///
    /// ```
    /// use ferrow::{testing::MemoryWriter, Builder};
    ///
    /// let out = MemoryWriter::new();
    /// let (outputs, guard) = Builder::new().writer(out.clone()).build().unwrap();
    /// ferrow::info!("not installed: recorded nowhere");
    /// ferrow::collect::with(outputs, || ferrow::info!("recorded"));
    /// drop(guard);
    /// assert_eq!(out.text(), " INFO recorded [rust_out]\n");
    /// ```
    pub fn build(self) -> Result<(Outputs, Guard), InitError> {
        let made = outputs::make(self)?;
        Ok((made.outputs, made.guard))
    }

    /// Makes the outputs and installs them for the whole process; with the
    /// cargo feature `log`, also a `log` logger that turns the records of
    /// the `log` facade into events, unless the program has one.
    ///
    /// ```
    /// use ferrow::{testing::MemoryWriter, Builder};
    ///
    /// let out = MemoryWriter::new();
    /// let guard = Builder::new().writer(out.clone()).try_install().unwrap();
    /// std::thread::Builder::new()
    ///     .name("worker".into())
    ///     .spawn(|| ferrow::info!("from any thread"))
    ///     .unwrap()
    ///     .join()
    ///     .unwrap();
    /// assert!(Builder::new().try_install().unwrap_err().is_already_installed());
    /// drop(guard);
    /// // Another thread wrote: the line names it.
    /// assert_eq!(out.text(), "worker  INFO from any thread [rust_out]\n");
    /// ```
    pub fn try_install(self) -> Result<Guard, InitError> {
        if crate::core::dispatch::global().is_some() {
            return Err(InitError::already_installed());
        }
        let made = outputs::make(self)?;
        collect::set_global(made.outputs)?;
        crate::bridges::log::install();
        Ok(made.guard)
    }

    /// Like [`try_install`](Builder::try_install), but reports a failure on
    /// standard error and returns a guard that does nothing.
    ///
    /// ```
    /// use ferrow::{testing::MemoryWriter, Builder, Format};
    ///
    /// let out = MemoryWriter::new();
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
                crate::core::report(&format!("{}; no trace output", e));
                Guard::none()
            }
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::testing::MemoryWriter;

    #[test]
    fn formats_left_out_of_the_build_say_which_feature_brings_them() {
        for format in Format::ALL {
            let result = Builder::new().format(format).writer(Vec::new()).build();
            match result {
                Ok(_) => assert!(format.is_built(), "{}", format),
                Err(e) => {
                    assert!(!format.is_built(), "{}: {}", format, e);
                    assert_eq!(
                        e.to_string(),
                        format!(
                            "ferrow is built without the {0} output: its cargo feature `{0}` \
                             brings it (features = [\"{0}\"])",
                            format
                        )
                    );
                }
            }
        }
    }

    #[test]
    fn two_outputs_never_share_a_file_or_a_writer() {
        let path = std::env::temp_dir().join(format!("ferrow-shared-{}", std::process::id()));
        let shared_file = Builder::new()
            .formats([Format::Pretty, Format::Json])
            .file(&path)
            .build();
        let error = shared_file.expect_err("one file for two outputs");
        assert!(error.to_string().starts_with("two outputs would write to "));
        let shared_writer = Builder::new()
            .formats([Format::Pretty, Format::Json])
            .writer(MemoryWriter::new())
            .build();
        assert!(shared_writer.is_err());
        // Standard error is shared by outputs that write lines.
        assert!(Builder::new()
            .formats([Format::Pretty, Format::Json])
            .stderr()
            .build()
            .is_ok());
        let _ = std::fs::remove_file(&path);
    }
}
