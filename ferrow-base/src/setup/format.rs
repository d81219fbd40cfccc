//! The formats of the outputs that ferrow can set up.

use std::fmt;
use std::str::FromStr;

/// What an output looks like.
///
/// ```
/// use ferrow::Format;
/// assert_eq!("JSON".parse::<Format>(), Ok(Format::Json));
/// assert_eq!(Format::Svg.to_string(), "svg");
/// assert_eq!(" otlp ".parse::<Format>(), Ok(Format::Otlp));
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
    /// Spans and events sent to an OpenTelemetry collector
    /// ([`otlp`](crate::otlp)): no file, no standard error.
    Otlp,
}

impl Format {
    pub(crate) const ALL: [Format; 5] = [
        Format::Pretty,
        Format::Json,
        Format::Chrome,
        Format::Svg,
        Format::Otlp,
    ];

    /// The name in `FERROW_FORMAT`, lower case.
    pub(crate) fn name(self) -> &'static str {
        match self {
            Format::Pretty => "pretty",
            Format::Json => "json",
            Format::Chrome => "chrome",
            Format::Svg => "svg",
            Format::Otlp => "otlp",
        }
    }

    /// Whether this build of ferrow has the output (`chrome`, `svg` and
    /// `otlp` are cargo features, off by default).
    pub(crate) fn is_built(self) -> bool {
        match self {
            Format::Pretty | Format::Json => true,
            Format::Chrome => cfg!(feature = "chrome"),
            Format::Svg => cfg!(feature = "svg"),
            Format::Otlp => cfg!(feature = "otlp"),
        }
    }

    /// The file written when none is named, or `None` for standard error
    /// (or, for otlp, nothing written at all).
    pub(crate) fn default_file(self) -> Option<&'static str> {
        match self {
            Format::Pretty | Format::Json | Format::Otlp => None,
            Format::Chrome => Some("trace.json"),
            Format::Svg => Some("trace.svg"),
        }
    }

    /// Whether the output writes whole lines as they happen (so that it
    /// can share standard error with another), rather than one document.
    pub(crate) fn writes_lines(self) -> bool {
        matches!(self, Format::Pretty | Format::Json)
    }

    /// The name in capitals, as in `FERROW_LEVEL_JSON`.
    pub(crate) fn env_suffix(self) -> String {
        self.name().to_ascii_uppercase()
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
        f.write_str("expected one of pretty, json, chrome, svg, otlp")
    }
}

impl std::error::Error for ParseFormatError {}

impl FromStr for Format {
    type Err = ParseFormatError;

    /// Parses a format name, ignoring case and surrounding spaces.
    fn from_str(s: &str) -> Result<Format, ParseFormatError> {
        let s = s.trim();
        for &format in Format::ALL.iter() {
            if crate::core::level::same_ignoring_case(format.name(), s) {
                return Ok(format);
            }
        }
        Err(ParseFormatError(()))
    }
}
