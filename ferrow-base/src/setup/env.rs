//! Reading the environment: `FERROW_FORMAT`, `FERROW_OUTPUT`,
//! `FERROW_LEVEL`, and the per-format `FERROW_OUTPUT_<FORMAT>` and
//! `FERROW_LEVEL_<FORMAT>`.

use std::ffi::OsString;
use std::path::PathBuf;

use super::{Builder, Destination, Format};
use crate::filter::Filter;

/// Applies the variables that `var` finds to `builder`. Invalid values
/// are reported on standard error and ignored.
pub(super) fn configure(mut builder: Builder, var: &dyn Fn(&str) -> Option<OsString>) -> Builder {
    apply(&mut builder, var);
    builder
}

/// [`configure`]'s work, on the builder in place: cold code, written to
/// compile small (no builder moved through each step).
fn apply(builder: &mut Builder, var: &dyn Fn(&str) -> Option<OsString>) {
    let text = |name: &str| var(name).map(|v| v.to_string_lossy().into_owned());
    if let Some(formats) = text("FERROW_FORMAT") {
        let mut chosen = Vec::new();
        for name in formats.split(',') {
            let name = name.trim();
            if name.is_empty() {
                continue;
            }
            match name.parse::<Format>() {
                // An output this build leaves out is said once and left
                // out, so that the others of the list still work.
                Ok(format) if !format.is_built() => crate::core::report(&format!(
                    "FERROW_FORMAT: ignoring {:?}: {}",
                    name,
                    crate::InitError::not_built(format.name())
                )),
                // Repeats left out, as `Builder::formats` does.
                Ok(format) if chosen.contains(&format) => {}
                Ok(format) => chosen.push(format),
                Err(e) => {
                    crate::core::report(&format!("FERROW_FORMAT: ignoring {:?}: {}", name, e))
                }
            }
        }
        if !chosen.is_empty() {
            builder.formats = chosen;
        }
    }
    if let Some(directives) = text("FERROW_LEVEL") {
        builder.filter = Filter::parse_reporting(&directives, "FERROW_LEVEL");
    }
    if let Some(path) = file(var("FERROW_OUTPUT")) {
        builder.destination = Some(Destination::File(path));
    }
    for &format in Format::ALL.iter() {
        let level = format!("FERROW_LEVEL_{}", format.env_suffix());
        if let Some(directives) = text(&level) {
            builder.for_format(format).filter = Some(Filter::parse_reporting(&directives, &level));
        }
        let output = format!("FERROW_OUTPUT_{}", format.env_suffix());
        if let Some(path) = file(var(&output)) {
            builder.for_format(format).destination = Some(Destination::File(path));
        }
    }
}

/// A file name from a variable; an empty one names none.
fn file(value: Option<OsString>) -> Option<PathBuf> {
    value.filter(|v| !v.is_empty()).map(PathBuf::from)
}

/// The filter `FERROW_LEVEL` asks for (`info` when unset), with invalid
/// directives reported on standard error.
pub(crate) fn filter_from_env() -> Filter {
    match std::env::var("FERROW_LEVEL") {
        Ok(directives) => Filter::parse_reporting(&directives, "FERROW_LEVEL"),
        Err(_) => Filter::default(),
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::Level;

    fn configured(vars: &[(&str, &str)]) -> Builder {
        let vars: Vec<(String, OsString)> = vars
            .iter()
            .map(|(k, v)| (k.to_string(), OsString::from(v)))
            .collect();
        configure(Builder::new(), &move |name| {
            vars.iter().find(|(k, _)| k == name).map(|(_, v)| v.clone())
        })
    }

    fn own_filter(builder: &Builder, format: Format) -> Option<Option<Level>> {
        builder
            .per_format
            .iter()
            .find(|(f, _)| *f == format)
            .and_then(|(_, o)| o.filter.as_ref())
            .map(|f| f.level_for("any"))
    }

    fn own_file(builder: &Builder, format: Format) -> Option<PathBuf> {
        builder
            .per_format
            .iter()
            .find(|(f, _)| *f == format)
            .and_then(|(_, o)| match &o.destination {
                Some(Destination::File(p)) => Some(p.clone()),
                _ => None,
            })
    }

    #[test]
    fn variables_name_the_outputs_and_their_levels_and_files() {
        let b = configured(&[]);
        assert_eq!(b.formats, [Format::Pretty]);

        let b = configured(&[
            ("FERROW_FORMAT", " pretty, JSON ,json,xml,"),
            ("FERROW_LEVEL", "warn"),
            ("FERROW_LEVEL_JSON", "debug"),
            ("FERROW_OUTPUT_JSON", "trace.jsonl"),
            ("FERROW_OUTPUT_SVG", ""),
        ]);
        // Repeats and unknown names are left out.
        assert_eq!(b.formats, [Format::Pretty, Format::Json]);
        assert_eq!(b.filter.level_for("any"), Some(Level::WARN));
        assert_eq!(own_filter(&b, Format::Json), Some(Some(Level::DEBUG)));
        assert_eq!(own_filter(&b, Format::Pretty), None); // falls back to FERROW_LEVEL
        assert_eq!(
            own_file(&b, Format::Json),
            Some(PathBuf::from("trace.jsonl"))
        );
        assert_eq!(own_file(&b, Format::Svg), None); // empty: none

        let b = configured(&[("FERROW_FORMAT", "nonsense"), ("FERROW_OUTPUT", "all.txt")]);
        assert_eq!(b.formats, [Format::Pretty]); // nothing valid: the default
        assert!(
            matches!(&b.destination, Some(Destination::File(p)) if p == &PathBuf::from("all.txt"))
        );
    }

    #[test]
    fn formats_left_out_of_the_build_leave_the_others_of_the_list() {
        for format in [Format::Chrome, Format::Svg, Format::Otlp] {
            let list = format!("{},json", format);
            let b = configured(&[("FERROW_FORMAT", &list)]);
            let expected = if format.is_built() {
                vec![format, Format::Json]
            } else {
                vec![Format::Json]
            };
            assert_eq!(b.formats, expected, "{}", format);
        }
    }
}
