//! Making the outputs a [`Builder`] describes: one collector per format,
//! each with its destination and filter, and what finishes them.

use std::fs::File;
use std::io;
use std::path::PathBuf;
use std::sync::Arc;

use super::{Builder, Destination, Format, Guard};
#[cfg(feature = "chrome")]
use crate::chrome::Chrome;
use crate::collect::Outputs;
use crate::fmt::{stderr_wants_colour, Pretty};
use crate::json::Json;
#[cfg(feature = "otlp")]
use crate::otlp::{Otlp, Settings};
#[cfg(feature = "svg")]
use crate::svg::Svg;
use crate::InitError;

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

#[cfg(feature = "otlp")]
impl Finish for Otlp {
    fn finish(&self) {
        // Returns within the export timeout; what it could not send it
        // has reported.
        Otlp::finish(self);
    }
}

/// The outputs made, and the guard that finishes them.
pub(super) struct Made {
    pub(super) outputs: Outputs,
    pub(super) guard: Guard,
}

/// An opened destination: the writer, how to name it in a report, and
/// whether every line goes out at once (standard error).
struct Opened {
    writer: Box<dyn io::Write + Send>,
    what: String,
    immediate: bool,
}

pub(super) fn make(builder: Builder) -> Result<Made, InitError> {
    let Builder {
        formats,
        mut destination,
        filter,
        mut per_format,
        ansi,
        collectors,
        #[cfg(feature = "otlp")]
        mut otlp,
    } = builder;
    let mut outputs = Outputs::new();
    let mut guard = Guard::none();
    let mut files: Vec<PathBuf> = Vec::new();
    let mut writer_taken = false;
    let mut on_stderr = Vec::new();
    for format in formats {
        if !format.is_built() {
            return Err(InitError::not_built(format.name()));
        }
        let mut at = 0;
        while at < per_format.len() && per_format[at].0 != format {
            at += 1;
        }
        let own = if at < per_format.len() {
            per_format.swap_remove(at).1
        } else {
            Default::default()
        };
        let filter = own.filter.unwrap_or_else(|| filter.clone());
        #[cfg(feature = "otlp")]
        if format == Format::Otlp {
            // It sends to a collector: the builder's file or writer goes
            // to the next output, and one given for it alone is a mistake
            // worth a word.
            if own.destination.is_some() {
                crate::core::report(
                    "the otlp output writes no file: ignoring the file or writer given for it \
                     (FERROW_OUTPUT_OTLP, file_for, writer_for); it sends where \
                     OTEL_EXPORTER_OTLP_ENDPOINT says",
                );
            }
            let settings = otlp.take().unwrap_or_else(Settings::from_env);
            let otlp = Arc::new(Otlp::new(settings).with_filter(filter));
            outputs = outputs.with(otlp.clone());
            guard.outputs.push(otlp);
            continue;
        }
        let chosen = match (own.destination, &destination) {
            (Some(own), _) => own,
            (None, Some(Destination::Stderr)) => Destination::Stderr,
            (None, Some(Destination::File(path))) => Destination::File(path.clone()),
            (None, Some(Destination::Writer(_))) => {
                writer_taken = true;
                destination.take().unwrap_or(Destination::Stderr)
            }
            // The builder's writer went to an output before this one.
            (None, None) if writer_taken => return Err(InitError::shared("one writer")),
            (None, None) => match format.default_file() {
                Some(file) => Destination::File(PathBuf::from(file)),
                None => Destination::Stderr,
            },
        };
        match &chosen {
            Destination::File(path) if files.contains(path) => {
                return Err(InitError::shared(&path.display().to_string()))
            }
            Destination::File(path) => files.push(path.clone()),
            Destination::Stderr => {
                // Outputs that write whole lines share standard error; a
                // document (a Chrome trace, a picture) needs it alone.
                on_stderr.push(format);
                if on_stderr.len() > 1 && on_stderr.iter().any(|f| !f.writes_lines()) {
                    return Err(InitError::shared("standard error"));
                }
            }
            Destination::Writer(_) => {}
        }
        let opened = open(chosen, format)?;
        let Opened {
            writer,
            what,
            immediate,
        } = opened;
        match format {
            Format::Pretty => {
                let ansi = ansi.unwrap_or(immediate && stderr_wants_colour());
                let pretty = Arc::new(
                    Pretty::with_writer(writer, &what, immediate, ansi).with_filter(filter),
                );
                outputs = outputs.with(pretty.clone());
                guard.outputs.push(pretty);
            }
            Format::Json => {
                let json =
                    Arc::new(Json::with_writer(writer, &what, immediate).with_filter(filter));
                outputs = outputs.with(json.clone());
                guard.outputs.push(json);
            }
            #[cfg(feature = "chrome")]
            Format::Chrome => {
                let chrome = Arc::new(Chrome::with_writer(writer, &what).with_filter(filter));
                outputs = outputs.with(chrome.clone());
                guard.outputs.push(chrome);
            }
            #[cfg(feature = "svg")]
            Format::Svg => {
                let svg = Arc::new(Svg::with_writer(writer, &what).with_filter(filter));
                outputs = outputs.with(svg.clone());
                guard.outputs.push(svg);
            }
            #[allow(unreachable_patterns)]
            _ => return Err(InitError::not_built(format.name())),
        }
    }
    Ok(Made {
        outputs: outputs.with(collectors),
        guard,
    })
}

fn open(destination: Destination, format: Format) -> Result<Opened, InitError> {
    Ok(match destination {
        Destination::Stderr => Opened {
            writer: Box::new(io::stderr()),
            what: "standard error".to_owned(),
            immediate: true,
        },
        Destination::File(path) => match File::create(&path) {
            Ok(file) => Opened {
                writer: Box::new(file),
                what: path.display().to_string(),
                immediate: false,
            },
            Err(e) => return Err(InitError::create(path, e)),
        },
        Destination::Writer(writer) => Opened {
            writer,
            what: format!("the {} output", format),
            immediate: false,
        },
    })
}
