//! The one error of every way to install collectors: [`InitError`].

use std::fmt;
use std::io;
use std::path::PathBuf;

/// Why collectors could not be installed: by [`ferrow::try_init`](crate::try_init),
/// [`Builder::try_install`](crate::Builder::try_install),
/// [`fmt::try_init`](crate::fmt::try_init) or
/// [`collect::set_global`](crate::collect::set_global).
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
    kind: Kind,
}

#[derive(Debug)]
enum Kind {
    AlreadyInstalled,
    Create(PathBuf, io::Error),
    /// The output's cargo feature is off.
    NotBuilt(&'static str),
    /// Two outputs were given one file, writer or standard error.
    Shared(String),
}

impl InitError {
    pub(crate) fn already_installed() -> InitError {
        InitError {
            kind: Kind::AlreadyInstalled,
        }
    }

    pub(crate) fn create(path: PathBuf, error: io::Error) -> InitError {
        InitError {
            kind: Kind::Create(path, error),
        }
    }

    pub(crate) fn not_built(output: &'static str) -> InitError {
        InitError {
            kind: Kind::NotBuilt(output),
        }
    }

    pub(crate) fn shared(what: &str) -> InitError {
        InitError {
            kind: Kind::Shared(what.to_owned()),
        }
    }

    /// Whether process-wide collectors were installed already.
    ///
    /// ```
    /// let _first = ferrow::Builder::new().try_install().unwrap();
    /// let err = ferrow::Builder::new().try_install().unwrap_err();
    /// assert!(err.is_already_installed());
    /// assert_eq!(err.to_string(), "a process-wide ferrow collector is installed already");
    /// assert!(ferrow::collect::set_global(ferrow::testing::Capture::new())
    ///     .unwrap_err()
    ///     .is_already_installed());
    /// ```
    pub fn is_already_installed(&self) -> bool {
        matches!(self.kind, Kind::AlreadyInstalled)
    }
}

impl fmt::Display for InitError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match &self.kind {
            Kind::AlreadyInstalled => {
                f.write_str("a process-wide ferrow collector is installed already")
            }
            Kind::Create(path, e) => {
                write!(f, "cannot create the trace file {}: {}", path.display(), e)
            }
            Kind::NotBuilt(output) => write!(
                f,
                "ferrow is built without the {0} output: its cargo feature `{0}` brings it \
                 (features = [\"{0}\"])",
                output
            ),
            Kind::Shared(what) => write!(
                f,
                "two outputs would write to {}: give each its own \
                 (FERROW_OUTPUT_<FORMAT>, or `Builder::file_for`)",
                what
            ),
        }
    }
}

impl std::error::Error for InitError {
    fn source(&self) -> Option<&(dyn std::error::Error + 'static)> {
        match &self.kind {
            Kind::Create(_, e) => Some(e),
            _ => None,
        }
    }
}
