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
use std::ffi::OsString;
use std::path::PathBuf;
use std::process::Command;

fn main() {
    let manifest_dir =
        PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    println!("cargo:rerun-if-changed=build.rs");
    println!("cargo:rerun-if-changed=build_support");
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
    literal_cfgs();
}

/// Sets `ferrow_c_str` when rustc lexes C string literals (1.77 and later).
fn literal_cfgs() {
    let rustc = env::var_os("RUSTC").unwrap_or_else(|| OsString::from("rustc"));
    let minor = Command::new(rustc)
        .arg("--version")
        .output()
        .ok()
        .and_then(|o| {
            let text = String::from_utf8_lossy(&o.stdout).into_owned();
            // "rustc 1.77.0 (...)"
            let version = text.split_whitespace().nth(1)?.to_owned();
            version.split('.').nth(1)?.parse::<u32>().ok()
        })
        .unwrap_or(0);
    if minor >= 80 {
        println!("cargo:rustc-check-cfg=cfg(ferrow_c_str)");
    }
    if minor >= 77 {
        println!("cargo:rustc-cfg=ferrow_c_str");
    }
}
