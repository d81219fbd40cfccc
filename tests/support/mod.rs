//! Running rustc on test sources against the built macro, for the
//! end-to-end tests that compile code themselves.
//!
//! The macro's dylib and the ferrow rlib are found next to the test
//! executable (`target/<profile>/deps`): the newest
//! `libferrow_instrument-*.{so,dylib}` / `ferrow_instrument-*.dll` and the
//! newest `libferrow-*.rlib`. Cargo builds both before it runs a test,
//! ferrow being a dev-dependency.

#![allow(dead_code)]

pub mod json;

use std::ffi::OsString;
use std::path::{Path, PathBuf};
use std::process::{Command, Output};
use std::time::SystemTime;

/// Where cargo put the test executable and its dependencies.
pub fn deps_dir() -> PathBuf {
    let exe = std::env::current_exe().expect("current_exe");
    exe.parent()
        .expect("the test executable has a directory")
        .to_path_buf()
}

/// The newest file in `dir` named `<prefix><anything><suffix>` for one of
/// the suffixes.
fn newest(dir: &Path, prefix: &str, suffixes: &[&str]) -> Option<PathBuf> {
    let mut best: Option<(SystemTime, PathBuf)> = None;
    for entry in std::fs::read_dir(dir).ok()?.flatten() {
        let name = entry.file_name().to_string_lossy().into_owned();
        if !name.starts_with(prefix) || !suffixes.iter().any(|s| name.ends_with(s)) {
            continue;
        }
        let modified = entry
            .metadata()
            .and_then(|m| m.modified())
            .unwrap_or(SystemTime::UNIX_EPOCH);
        if best.as_ref().map_or(true, |(t, _)| modified > *t) {
            best = Some((modified, entry.path()));
        }
    }
    best.map(|(_, p)| p)
}

/// The compiled `ferrow_instrument` proc-macro library.
pub fn macro_dylib() -> PathBuf {
    let dir = deps_dir();
    newest(&dir, "libferrow_instrument-", &[".so", ".dylib"])
        .or_else(|| newest(&dir, "ferrow_instrument-", &[".dll"]))
        .unwrap_or_else(|| panic!("no ferrow_instrument dylib in {}", dir.display()))
}

/// The compiled `ferrow` rlib.
pub fn ferrow_rlib() -> PathBuf {
    let dir = deps_dir();
    newest(&dir, "libferrow-", &[".rlib"])
        .unwrap_or_else(|| panic!("no ferrow rlib in {}", dir.display()))
}

/// The root of the package, for paths to test sources.
pub fn manifest_dir() -> PathBuf {
    PathBuf::from(env!("CARGO_MANIFEST_DIR"))
}

/// A fresh scratch directory for one compilation.
pub fn scratch_dir(name: &str) -> PathBuf {
    let dir = std::env::temp_dir().join(format!(
        "ferrow-instrument-tests-{}-{}",
        std::process::id(),
        name
    ));
    let _ = std::fs::remove_dir_all(&dir);
    std::fs::create_dir_all(&dir).expect("create a scratch directory");
    dir
}

/// A rustc command for `source` (edition 2021) that can use both crates.
/// `no_refs` turns on the bridge's test hook that rebuilds every token.
pub fn rustc(source: &Path, no_refs: bool) -> Command {
    let rustc = std::env::var_os("RUSTC").unwrap_or_else(|| OsString::from("rustc"));
    let mut cmd = Command::new(rustc);
    let mut ferrow_instrument = OsString::from("ferrow_instrument=");
    ferrow_instrument.push(macro_dylib());
    let mut ferrow = OsString::from("ferrow=");
    ferrow.push(ferrow_rlib());
    let mut deps = OsString::from("dependency=");
    deps.push(deps_dir());
    cmd.arg("--edition=2021")
        .arg("--extern")
        .arg(ferrow_instrument)
        .arg("--extern")
        .arg(ferrow)
        .arg("-L")
        .arg(deps)
        .arg(source);
    if no_refs {
        cmd.env("FERROW_INSTRUMENT_NO_REFS", "1");
    } else {
        cmd.env_remove("FERROW_INSTRUMENT_NO_REFS");
    }
    cmd
}

/// Runs `cmd`, panicking when it cannot start.
pub fn run(cmd: &mut Command) -> Output {
    cmd.output()
        .unwrap_or_else(|e| panic!("cannot run {:?}: {}", cmd, e))
}
