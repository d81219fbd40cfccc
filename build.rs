//! Builds the C++ core into a static library and links it into the macro.
//!
//! The compiling and archiving are the `cc` crate's, so the core builds
//! wherever Rust users build C++: gcc and clang on Linux and the BSDs, Apple
//! clang on macOS, MSVC (`cl.exe`, archived by `lib.exe`) and MinGW on
//! Windows. `cc` honours the usual variables, each also in its
//! `VAR_<triple>`, `VAR_<triple_with_underscores>` and `HOST_VAR` forms:
//! `CXX` (default `c++`, or `cl.exe` on MSVC), `CXXFLAGS` (appended to ours),
//! `AR`, `CXXSTDLIB` and `CRATE_CC_NO_DEFAULTS`. It runs as many compilers at
//! once as Cargo's jobserver allows. docs/build.md explains the choice.
//!
//! A proc macro runs inside the compiler, so the core is always built for
//! the HOST, whatever `--target` the user's crate is built for.
//!
//! Every `.cpp` file of the library directories of `core/` (the same ones
//! core/CMakeLists.txt globs) goes in, compiled as C++20 at `-O2` (`/O2`),
//! with exceptions on (`/EHsc`) and, on MSVC, the C runtime Rust links
//! (`/MD`, or `/MT` under `target-feature=+crt-static`).
//!
//! The C++ standard library to link is the one the compiler really uses,
//! asked of its preprocessor: libc++ (`c++`) for clang on macOS and the BSDs
//! or with `-stdlib=libc++`, libstdc++ (`stdc++`) for gcc and for clang on
//! Linux, nothing on MSVC (the objects name their runtime). `CXXSTDLIB`
//! overrides it (empty: link none). On MinGW it is linked statically: the
//! macro is a DLL loaded by rustc.exe, which would otherwise need the
//! toolchain's libstdc++-6.dll on its PATH, in the very version the core was
//! built with; no C++ exception leaves the core, so a private copy is safe.
//!
//! It also tells the crate's own targets which literal kinds the compiler
//! lexes (`ferrow_c_str` for C string literals), for the end-to-end tests.

use std::env;
use std::ffi::OsString;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{Command, Stdio};

/// The directories of `core/` whose sources make up the library.
const LIBRARY_DIRS: &[&str] = &["syntax", "src", "abi"];

/// The variables `cc` reads for a C++ build, each in all its forms.
const TOOL_VARS: &[&str] = &["CXX", "CXXFLAGS", "AR", "ARFLAGS", "CXXSTDLIB"];

fn main() {
    let manifest_dir = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR"));
    let host = env::var("HOST").expect("HOST");
    let core = manifest_dir.join("core");

    println!("cargo:rerun-if-changed=build.rs");
    println!("cargo:rerun-if-changed={}", core.join("include").display());
    for dir in LIBRARY_DIRS {
        println!("cargo:rerun-if-changed={}", core.join(dir).display());
    }
    let host_u = host.replace('-', "_");
    for var in TOOL_VARS {
        for name in [format!("{}_{}", var, host), format!("{}_{}", var, host_u), format!("HOST_{}", var), var.to_string()] {
            println!("cargo:rerun-if-env-changed={}", name);
        }
    }
    println!("cargo:rerun-if-env-changed=CRATE_CC_NO_DEFAULTS");

    let mut build = cc::Build::new();
    build
        .cpp(true)
        // The host for everything: compiler, flags, archiver and conventions.
        .host(&host)
        .target(&host)
        .opt_level(2)
        .debug(false)
        .warnings(false)
        .extra_warnings(false)
        // Decided below, from what the compiler uses.
        .cpp_link_stdlib(None)
        .include(&core)
        .include(core.join("include"));
    // Relative to the package root, where Cargo runs this script, so that
    // cc names the objects after the whole path: syntax/x.cpp and src/x.cpp
    // would otherwise both be x.o.
    let sources = library_sources(&manifest_dir, "core");
    let chunks = unity_chunks(sources.len());
    if chunks == 0 {
        build.files(&sources);
    } else {
        build.files(unity_sources(&manifest_dir, &sources, chunks, &out_dir));
    }
    let msvc = build.get_compiler().is_like_msvc();
    if msvc {
        // cc passes /nologo, /MD or /MT and /O2; C++ exceptions are ours
        // to turn on, and the sources are UTF-8.
        build.flag("/std:c++20").flag("/EHsc").flag("/utf-8").flag("/Zc:__cplusplus");
    } else {
        build.flag("-std=c++20");
    }
    build.compile("ferrow_core");

    if let Some(lib) = cxx_stdlib(&build, &host, &out_dir, msvc) {
        println!("cargo:rustc-link-lib={}", lib);
    }

    literal_cfgs();
}

/// The `.cpp` files of the library directories of `root/core`, sorted, as
/// paths relative to `root`.
fn library_sources(root: &Path, core: &str) -> Vec<PathBuf> {
    let mut sources = Vec::new();
    for dir in LIBRARY_DIRS {
        let rel = Path::new(core).join(dir);
        let entries = match fs::read_dir(root.join(&rel)) {
            Ok(entries) => entries,
            Err(_) => continue,
        };
        for entry in entries.flatten() {
            let path = entry.path();
            if path.extension().map_or(false, |e| e == "cpp") && path.is_file() {
                sources.push(rel.join(entry.file_name()));
            }
        }
    }
    sources.sort();
    if sources.is_empty() {
        fail(&format!("no C++ sources under {}", root.join(core).display()));
    }
    sources
}

/// How many unity sources to compile the core as: Cargo's job count, at
/// most 8 and at most one per source; `FERROW_CORE_UNITY` sets it, 0 for
/// one object per source.
///
/// Each C++ source pays for parsing the standard headers again, more than
/// its own code costs: one source that includes them all compiles in about
/// a third of the time of all of them one by one (docs/build.md). More
/// chunks than jobs only repeat that work.
fn unity_chunks(sources: usize) -> usize {
    println!("cargo:rerun-if-env-changed=FERROW_CORE_UNITY");
    if let Ok(n) = env::var("FERROW_CORE_UNITY") {
        return n.trim().parse().unwrap_or_else(|_| fail(&format!("FERROW_CORE_UNITY={:?} is not a number", n)));
    }
    let jobs = env::var("NUM_JOBS").ok().and_then(|n| n.parse::<usize>().ok()).unwrap_or(1);
    jobs.clamp(1, 8).min(sources)
}

/// Writes `chunks` sources into `out_dir` that `#include` the library's
/// sources between them, balanced by size, and returns their paths. The
/// core keeps every name of internal linkage distinct across files for
/// this (the CMake build still compiles them one by one).
fn unity_sources(root: &Path, sources: &[PathBuf], chunks: usize, out_dir: &Path) -> Vec<PathBuf> {
    let mut by_size: Vec<(u64, &PathBuf)> =
        sources.iter().map(|s| (fs::metadata(root.join(s)).map(|m| m.len()).unwrap_or(0), s)).collect();
    by_size.sort_by(|a, b| b.0.cmp(&a.0).then_with(|| a.1.cmp(b.1)));
    let mut groups: Vec<(u64, Vec<&PathBuf>)> = vec![(0, Vec::new()); chunks.max(1)];
    for (size, source) in by_size {
        let lightest = groups.iter_mut().min_by_key(|g| g.0).expect("at least one chunk");
        lightest.0 += size;
        lightest.1.push(source);
    }
    let dir = out_dir.join("unity");
    fs::create_dir_all(&dir).unwrap_or_else(|e| fail(&format!("cannot create {}: {}", dir.display(), e)));
    let mut paths = Vec::new();
    for (i, (_, mut members)) in groups.into_iter().enumerate() {
        if members.is_empty() {
            continue;
        }
        members.sort();
        let mut text = String::from("// Generated by build.rs: one compilation of several core sources.\n");
        for member in members {
            // Forward slashes: every compiler takes them, Windows ones too.
            let path = root.join(member).to_string_lossy().replace('\\', "/");
            text.push_str(&format!("#include \"{}\"\n", path));
        }
        let path = dir.join(format!("ferrow_core_{}.cpp", i));
        // Rewritten only when it changes, so that its time stays put.
        if fs::read_to_string(&path).ok().as_deref() != Some(text.as_str()) {
            fs::write(&path, text).unwrap_or_else(|e| fail(&format!("cannot write {}: {}", path.display(), e)));
        }
        paths.push(path);
    }
    paths
}

/// `VAR_<host>`, `VAR_<host_with_underscores>`, `HOST_VAR`, `VAR`: the
/// first one set, as `cc` looks them up.
fn host_var(var: &str, host: &str) -> Option<String> {
    let host_u = host.replace('-', "_");
    [format!("{}_{}", var, host), format!("{}_{}", var, host_u), format!("HOST_{}", var), var.to_string()]
        .iter()
        .find_map(|name| env::var(name).ok())
}

/// What `cargo:rustc-link-lib` names the C++ standard library, if anything.
fn cxx_stdlib(build: &cc::Build, host: &str, out_dir: &Path, msvc: bool) -> Option<String> {
    if let Some(lib) = host_var("CXXSTDLIB", host) {
        return if lib.is_empty() { None } else { Some(lib) };
    }
    if msvc {
        return None;
    }
    let compiler = build.get_compiler();
    let name = probe_stdlib(&compiler, out_dir).unwrap_or_else(|| {
        // The preprocessor could not tell: the platform's conventions.
        let args: Vec<String> = compiler.args().iter().map(|a| a.to_string_lossy().into_owned()).collect();
        if args.iter().any(|a| a == "-stdlib=libc++") {
            "c++"
        } else if args.iter().any(|a| a == "-stdlib=libstdc++") {
            "stdc++"
        } else if host.contains("apple") || host.contains("freebsd") || host.contains("openbsd") {
            "c++"
        } else if host.contains("android") {
            "c++_shared"
        } else {
            "stdc++"
        }
    });
    if host.contains("windows-gnu") && !name.ends_with("_shared") {
        // rustc.exe loads the macro: see the top of this file.
        Some(format!("static={}", name))
    } else {
        Some(name.to_string())
    }
}

/// Asks the compiler, with all its flags, which standard library its
/// headers are: `c++` for libc++, `stdc++` for libstdc++.
fn probe_stdlib(compiler: &cc::Tool, out_dir: &Path) -> Option<&'static str> {
    let probe = out_dir.join("stdlib_probe.cpp");
    // <version> exists in both libraries in C++20 and defines their macros.
    let text = "#include <version>\n\
                #if defined(_LIBCPP_VERSION)\nferrow_stdlib_libcxx\n\
                #elif defined(__GLIBCXX__)\nferrow_stdlib_libstdcxx\n#endif\n";
    fs::write(&probe, text).ok()?;
    let output = compiler
        .to_command()
        .arg("-E")
        .arg(&probe)
        .stdin(Stdio::null())
        .stderr(Stdio::null())
        .output()
        .ok()?;
    if !output.status.success() {
        return None;
    }
    let out = String::from_utf8_lossy(&output.stdout);
    let marker = |m: &str| out.lines().any(|l| l.trim() == m);
    if marker("ferrow_stdlib_libcxx") {
        Some("c++")
    } else if marker("ferrow_stdlib_libstdcxx") {
        Some("stdc++")
    } else {
        None
    }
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

fn fail(message: &str) -> ! {
    eprintln!("error: {}", message);
    std::process::exit(1);
}
