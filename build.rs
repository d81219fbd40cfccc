//! Builds the C++ core into a static library and links it into the macro.
//!
//! The build itself is `build_support/cxx.rs`, which the CLI's build script
//! (tools/ferrow-expand) shares; its top says how the compiler, its flags
//! and the C++ library are found on each platform. A proc macro runs inside
//! the compiler, so the core is built for the HOST (`$HOST`; Cargo gives a
//! proc macro's build script `TARGET` = `HOST` even under `--target`).
//!
//! It also tells the crate's own targets which literal kinds the compiler
//! lexes (`ferrow_c_str` for C string literals), for the end-to-end tests.

#[path = "build_support/cxx.rs"]
mod cxx;

use std::env;
use std::path::PathBuf;
use std::process::{Child, Command, Stdio};

fn main() {
    let manifest_dir = match env::var_os("CARGO_MANIFEST_DIR") {
        Some(dir) => PathBuf::from(dir),
        None => panic!("CARGO_MANIFEST_DIR is not set"),
    };
    println!("cargo:rerun-if-changed=build.rs");
    println!("cargo:rerun-if-changed=build_support");
    // Asked now, answered while the core compiles.
    let rustc = match env::var_os("RUSTC") {
        Some(rustc) => Command::new(rustc),
        None => Command::new("rustc"),
    }
    .arg("--version")
    .stdin(Stdio::null())
    .stdout(Stdio::piped())
    .stderr(Stdio::null())
    .spawn()
    .ok();
    cxx::build(&cxx::Library {
        name: "ferrow_core",
        build_for: cxx::For::Host,
        core: &manifest_dir.join("core"),
        extra: &[],
        // Only the tools call them (TOOL_SOURCES in build_support/cxx.rs).
        tool_sources: false,
        defines: &[],
        tuning: cxx::Tuning::BuildTime,
    });
    literal_cfgs(rustc);
}

/// Sets `ferrow_c_str` when rustc lexes C string literals (1.77 and later),
/// from `rustc --version` ("rustc 1.77.0 (...)").
fn literal_cfgs(version: Option<Child>) {
    let text = match version.map(Child::wait_with_output) {
        Some(Ok(output)) => output.stdout,
        _ => Vec::new(),
    };
    // The digits after "rustc 1.".
    let mut minor = 0u32;
    if text.starts_with(b"rustc 1.") {
        for &b in &text[8..] {
            if !b.is_ascii_digit() {
                break;
            }
            minor = minor.saturating_mul(10).saturating_add(u32::from(b - b'0'));
        }
    }
    if minor >= 80 {
        println!("cargo:rustc-check-cfg=cfg(ferrow_c_str)");
    }
    if minor >= 77 {
        println!("cargo:rustc-cfg=ferrow_c_str");
    }
}
