//! Builds the C++ core into a static library and links it into the macro.
//!
//! Every `.cpp` file of the library directories of `core/` (the same ones
//! core/CMakeLists.txt globs) is compiled with `$CXX` (default `c++`) and
//! `-std=c++20 -O2` plus `$CXXFLAGS`, one compiler process per file, as many
//! at a time as Cargo allows; `$AR` (default `ar`) archives the objects.
//!
//! It also tells the crate's own targets which literal kinds the compiler
//! lexes (`ferrow_c_str` for C string literals), for the end-to-end tests.

use std::env;
use std::ffi::OsString;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{Child, Command, Stdio};

/// The directories of `core/` whose sources make up the library.
const LIBRARY_DIRS: &[&str] = &["syntax", "src", "abi"];

fn main() {
    let manifest_dir = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR"));
    let core = manifest_dir.join("core");

    println!("cargo:rerun-if-changed=build.rs");
    println!("cargo:rerun-if-changed={}", core.join("include").display());
    for dir in LIBRARY_DIRS {
        println!("cargo:rerun-if-changed={}", core.join(dir).display());
    }
    println!("cargo:rerun-if-env-changed=CXX");
    println!("cargo:rerun-if-env-changed=CXXFLAGS");
    println!("cargo:rerun-if-env-changed=AR");

    let cxx = env::var_os("CXX").unwrap_or_else(|| OsString::from("c++"));
    let cxxflags: Vec<String> = env::var("CXXFLAGS")
        .unwrap_or_default()
        .split_whitespace()
        .map(String::from)
        .collect();

    let sources = library_sources(&core);
    let obj_dir = out_dir.join("obj");
    fs::create_dir_all(&obj_dir).expect("create the object directory");
    let mut jobs = Vec::new();
    for source in &sources {
        let rel = source.strip_prefix(&core).unwrap_or(source);
        let name = rel.to_string_lossy().replace(['/', '\\'], "_");
        let object = obj_dir.join(format!("{}.o", name.trim_end_matches(".cpp")));
        let mut cmd = Command::new(&cxx);
        cmd.arg("-std=c++20")
            .arg("-O2")
            .arg("-fPIC")
            .args(&cxxflags)
            .arg("-I")
            .arg(&core)
            .arg("-I")
            .arg(core.join("include"))
            .arg("-c")
            .arg(source)
            .arg("-o")
            .arg(&object);
        jobs.push((cmd, source.clone(), object));
    }
    let objects = compile_all(jobs, parallelism());

    let lib = out_dir.join("libferrow_core.a");
    // A stale archive could keep objects of deleted sources.
    let _ = fs::remove_file(&lib);
    let ar = env::var_os("AR").unwrap_or_else(|| OsString::from("ar"));
    let status = Command::new(&ar)
        .arg("crs")
        .arg(&lib)
        .args(&objects)
        .status()
        .unwrap_or_else(|e| fail(&format!("cannot run {:?}: {}", ar, e)));
    if !status.success() {
        fail(&format!("{:?} failed with {}", ar, status));
    }

    println!("cargo:rustc-link-search=native={}", out_dir.display());
    println!("cargo:rustc-link-lib=static=ferrow_core");
    println!("cargo:rustc-link-lib={}", cxx_runtime(&cxx, &cxxflags));

    literal_cfgs();
}

/// The `.cpp` files of the library directories, sorted.
fn library_sources(core: &Path) -> Vec<PathBuf> {
    let mut sources = Vec::new();
    for dir in LIBRARY_DIRS {
        let entries = match fs::read_dir(core.join(dir)) {
            Ok(entries) => entries,
            Err(_) => continue,
        };
        for entry in entries.flatten() {
            let path = entry.path();
            if path.extension().map_or(false, |e| e == "cpp") && path.is_file() {
                sources.push(path);
            }
        }
    }
    sources.sort();
    if sources.is_empty() {
        fail(&format!("no C++ sources under {}", core.display()));
    }
    sources
}

/// How many compilers may run at once.
fn parallelism() -> usize {
    env::var("NUM_JOBS")
        .ok()
        .and_then(|n| n.parse::<usize>().ok())
        .or_else(|| std::thread::available_parallelism().ok().map(|n| n.get()))
        .unwrap_or(1)
        .max(1)
}

/// Runs the compile jobs, at most `limit` at a time, and returns the object
/// files. Stops at the first failure, after the running jobs have ended,
/// and shows that compiler's output.
fn compile_all(jobs: Vec<(Command, PathBuf, PathBuf)>, limit: usize) -> Vec<PathBuf> {
    let mut objects = Vec::new();
    let mut running: Vec<(Child, PathBuf)> = Vec::new();
    let mut failure: Option<String> = None;
    let mut pending = jobs.into_iter();
    loop {
        while failure.is_none() && running.len() < limit {
            let (mut cmd, source, object) = match pending.next() {
                Some(job) => job,
                None => break,
            };
            let child = cmd
                .stdout(Stdio::piped())
                .stderr(Stdio::piped())
                .spawn()
                .unwrap_or_else(|e| fail(&format!("cannot run the C++ compiler {:?}: {}", cmd.get_program(), e)));
            running.push((child, source));
            objects.push(object);
        }
        if running.is_empty() {
            break;
        }
        let (child, source) = running.remove(0);
        let output = child
            .wait_with_output()
            .unwrap_or_else(|e| fail(&format!("waiting for the C++ compiler: {}", e)));
        if !output.status.success() && failure.is_none() {
            failure = Some(format!(
                "compiling {} failed ({}):\n{}{}",
                source.display(),
                output.status,
                String::from_utf8_lossy(&output.stdout),
                String::from_utf8_lossy(&output.stderr)
            ));
        }
    }
    if let Some(message) = failure {
        fail(&message);
    }
    objects
}

/// The C++ runtime library to link: libc++ when the compiler is clang and
/// asked for it with `-stdlib=libc++`, otherwise libstdc++.
fn cxx_runtime(cxx: &OsString, cxxflags: &[String]) -> &'static str {
    let wants_libcxx = cxxflags.iter().any(|f| f == "-stdlib=libc++");
    if wants_libcxx && is_clang(cxx) {
        "c++"
    } else {
        "stdc++"
    }
}

fn is_clang(cxx: &OsString) -> bool {
    Command::new(cxx)
        .arg("--version")
        .output()
        .map(|o| String::from_utf8_lossy(&o.stdout).contains("clang"))
        .unwrap_or(false)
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
