//! Builds the C++ CLI (the `.cpp` files beside this script) with the core
//! into a static library for `main.rs` to call, through the same build as
//! the macro's (`build_support/cxx.rs`, described there and in
//! docs/build.md); CMake is not needed. Unlike the macro, the CLI is a
//! program of the target, so under `--target` it is built for that triple.

#[path = "../../build_support/cxx.rs"]
mod cxx;

use std::env;
use std::fs;
use std::path::PathBuf;

fn main() {
    let here = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    let root = here.join("..").join("..");
    println!("cargo:rerun-if-changed=build.rs");
    println!(
        "cargo:rerun-if-changed={}",
        root.join("build_support").display()
    );
    // The directory too, so that a new source is picked up.
    println!("cargo:rerun-if-changed={}", here.display());
    let mut sources: Vec<PathBuf> = fs::read_dir(&here)
        .expect("the CLI's directory")
        .flatten()
        .map(|e| e.path())
        .filter(|p| p.extension().map_or(false, |e| e == "cpp"))
        .collect();
    sources.sort();
    cxx::build(&cxx::Library {
        name: "ferrow_expand",
        build_for: cxx::For::Target,
        core: &root.join("core"),
        extra: &sources,
        tool_sources: true,
        // main.cpp's own main() is for the CMake build; main.rs calls
        // ferrow_expand_main instead.
        defines: &["FERROW_EXPAND_NO_MAIN"],
        // A program that reads whole files, the lexer and the parser
        // included: optimised for its speed, as before.
        tuning: cxx::Tuning::RunTime,
    });
}
