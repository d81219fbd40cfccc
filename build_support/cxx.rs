//! Builds the C++ core, with any sources of a tool that uses it, into a
//! static library that Cargo links. Both build scripts include this file
//! (`#[path] mod cxx`): the macro's (`build.rs`, the core alone, for the
//! host) and the CLI's (`tools/ferrow-expand/build.rs`, the core and the
//! CLI's sources, for the target); docs/build.md says why it is written
//! with the standard library only rather than with the `cc` crate.
//!
//! For the triple it builds for (`HOST` or `TARGET`, see `For`), with that
//! triple's conventions:
//!
//! - the compiler: `CXX`, else `cl.exe` on MSVC and `c++` elsewhere; its
//!   flags `CXXFLAGS`, appended to ours; the archiver `AR`, else `lib.exe`
//!   on MSVC and `ar` elsewhere. Each is looked up, as the `cc` crate and
//!   the rest of the ecosystem do, as `VAR_<triple>`, `VAR_<triple_with_
//!   underscores>`, `HOST_VAR` (`TARGET_VAR` when cross-compiling a target
//!   build), then `VAR`. A `CXX` that is not one existing path is split at
//!   spaces (`ccache c++`).
//! - gcc and clang (Linux, the BSDs, macOS, MinGW): `-std=c++20`, the
//!   level of `Level` (which compiler it is, the preprocessor says: see
//!   `Compiler`): for the macro gcc's `-Og -finline-functions-called-once`
//!   (clang's `-O2`), for the CLI `-O1` with gcc and `-O2` with clang;
//!   `-fPIC` except on Windows, `-arch` on macOS; `ar crs`. `CXXFLAGS` come
//!   last, so `CXXFLAGS=-O2` overrides the level.
//! - MSVC (`cl.exe` or `clang-cl`): `/nologo /std:c++20 /EHsc /O2 /utf-8
//!   /Zc:__cplusplus` and the C runtime Rust links: `/MD`, or `/MT` under
//!   `target-feature=+crt-static`; `lib.exe /OUT:`. Outside a Developer
//!   Command Prompt (no `cl.exe` on PATH, no `CXX`), the newest Visual
//!   Studio with the C++ tools is found with vswhere and its `vcvars` script
//!   supplies PATH, INCLUDE and LIB, as a Developer Prompt would.
//! - the C++ standard library to link is the one the compiler really uses,
//!   asked of its preprocessor: libc++ (`c++`: clang on macOS and the BSDs,
//!   or with `-stdlib=libc++`), libstdc++ (`stdc++`: gcc, clang on Linux);
//!   nothing on MSVC, whose objects name their runtime. `CXXSTDLIB`
//!   overrides it (empty: none). On MinGW it is linked statically: the
//!   macro is a DLL loaded by rustc.exe, which would otherwise need the
//!   toolchain's libstdc++-6.dll on its PATH in the very version the core
//!   was built with (and the CLI would need it beside it); no C++ exception
//!   leaves the core, so a private copy is safe.
//!
//! The core's sources (the `.cpp` files of the directories that
//! core/CMakeLists.txt globs too; for the macro without `TOOL_SOURCES`) are
//! compiled as a few unity sources, one per Cargo job (`NUM_JOBS`, at most
//! 8), as many compilers at once, beside a tool's own sources, one object
//! each:
//! parsing the standard headers and instantiating their templates again
//! for every file cost more than the files' own code.
//! `FERROW_CORE_UNITY=N` sets the count, 0 compiles file by file.

use std::env;
use std::ffi::OsString;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{Child, Command, Stdio};

/// The directories of `core/` whose sources make up the library.
const LIBRARY_DIRS: &[&str] = &["syntax", "instrument", "abi"];

/// The library sources that only the tools and the tests call, never the
/// macro's entry (`ferrow_expand`): the printing of tokens for the CLI's
/// `tokens` command and the in-process wire round trip. The macro's build
/// leaves them out (`Library::tool_sources`).
const TOOL_SOURCES: &[&str] = &["abi/via_wire.cpp", "syntax/token_dump.cpp"];

/// Which triple a library is built for.
// Each build script names one of the two.
#[allow(dead_code)]
#[derive(Clone, Copy, PartialEq)]
pub enum For {
    /// `HOST`: a proc macro runs inside the compiler (Cargo gives a proc
    /// macro's build script `TARGET` = `HOST` even under `--target`).
    Host,
    /// `TARGET`: a program of the crate's own.
    Target,
}

/// One static library to build and link: the core and a tool's sources.
pub struct Library<'a> {
    /// Linked as `static=<name>` (`lib<name>.a`, `<name>.lib`).
    pub name: &'a str,
    pub build_for: For,
    /// `core/`: its library sources, and its include directories (`core`
    /// and `core/include`) for every source.
    pub core: &'a Path,
    /// A tool's own sources, compiled one by one beside the core's.
    pub extra: &'a [PathBuf],
    /// Whether the core's `TOOL_SOURCES` are built too.
    pub tool_sources: bool,
    /// Preprocessor macros defined for every source (`NAME` or
    /// `NAME=VALUE`).
    pub defines: &'a [&'a str],
    /// What its optimisation levels are chosen for.
    pub tuning: Tuning,
}

/// What a library's optimisation levels are chosen for.
// Each build script names one of the two.
#[allow(dead_code)]
#[derive(Clone, Copy, PartialEq)]
pub enum Tuning {
    /// The time of a clean build: the macro, of which rustc's own work is
    /// most of the cost. Every source at `Level::Quick`.
    BuildTime,
    /// The program's speed: the CLI, which reads whole files. Every source
    /// at `Level::Full`.
    RunTime,
}

/// How much a source is optimised (docs/build.md has the measurements).
#[derive(Clone, Copy, PartialEq)]
enum Level {
    /// gcc's `-Og -finline-functions-called-once`: two thirds of `-O1`'s
    /// compile time; clang `-O2` (its `-O1` takes as long), MSVC `/O2`.
    Quick,
    /// gcc `-O1`, clang `-O2`, MSVC `/O2`.
    Full,
}

/// How the compiler takes its options.
#[derive(Clone, Copy, PartialEq)]
enum Style {
    /// gcc, clang, Apple clang, MinGW gcc.
    Gnu,
    /// cl.exe and clang-cl.
    Msvc,
}

/// Which compiler of the gcc style it is, and which C++ standard library
/// its headers are, as its preprocessor tells (`probe_compiler`).
#[derive(Clone, Copy, Default)]
struct Compiler {
    /// gcc proper (clang defines `__GNUC__` too, but not the other way).
    gcc: bool,
    /// `c++` for libc++, `stdc++` for libstdc++.
    stdlib: Option<&'static str>,
}

/// The toolchain of one triple: programs, their leading arguments and
/// environment.
struct Toolchain {
    /// The triple built for.
    triple: String,
    /// `HOST` or `TARGET`: the prefix of its variables (`HOST_CXX`).
    kind: &'static str,
    style: Style,
    cxx: Vec<OsString>,
    cxxflags: Vec<String>,
    ar: Vec<OsString>,
    /// Set for every compiler and archiver run (MSVC's vcvars).
    env: Vec<(String, String)>,
}

impl Toolchain {
    fn command(&self, program: &[OsString]) -> Command {
        let mut cmd = Command::new(&program[0]);
        cmd.args(&program[1..]);
        for (k, v) in &self.env {
            cmd.env(k, v);
        }
        cmd
    }

    /// `VAR_<triple>`, `VAR_<triple_with_underscores>`, `<kind>_VAR`, `VAR`:
    /// the first one set. Cargo reruns the build script when any of them
    /// changes.
    fn var(&self, var: &str) -> Option<String> {
        tool_var(var, &self.triple, self.kind)
    }

    /// The compiler with every flag but the input and output.
    fn compiler(&self, core: &Path, probed: Compiler, defines: &[&str], level: Level) -> Command {
        let mut cmd = self.command(&self.cxx);
        match self.style {
            Style::Msvc => {
                let crt_static = env::var("CARGO_CFG_TARGET_FEATURE")
                    .map_or(false, |f| f.split(',').any(|f| f == "crt-static"));
                cmd.args([
                    "/nologo",
                    "/std:c++20",
                    "/EHsc",
                    "/O2",
                    "/utf-8",
                    "/Zc:__cplusplus",
                ]);
                cmd.arg(if crt_static { "/MT" } else { "/MD" });
                cmd.arg("/I").arg(core).arg("/I").arg(core.join("include"));
                for define in defines {
                    cmd.arg(format!("/D{}", define));
                }
            }
            Style::Gnu => {
                // A clean build compiles the macro's core every time, while
                // the core is a small part of what the macro costs inside
                // rustc (docs/build.md): gcc's -Og, with the inlining of
                // functions called once that it leaves out, takes two
                // thirds of -O1's compile time for about 4 % more of what
                // the macro adds to rustc's work, and no more than -O0 does
                // for the same unity source. gcc's -O2 would cost half as
                // much again as -O1; clang takes as long at -O1 as at -O2.
                cmd.arg("-std=c++20");
                match (level, probed.gcc) {
                    (Level::Quick, true) => cmd.args(["-Og", "-finline-functions-called-once"]),
                    (Level::Full, true) => cmd.arg("-O1"),
                    (_, false) => cmd.arg("-O2"),
                };
                if !self.triple.contains("windows") {
                    cmd.arg("-fPIC");
                }
                if self.triple.contains("apple-darwin") {
                    let arch = if self.triple.starts_with("aarch64") {
                        "arm64"
                    } else {
                        self.triple.split('-').next().unwrap_or("x86_64")
                    };
                    cmd.args(["-arch", arch]);
                }
                cmd.arg("-I").arg(core).arg("-I").arg(core.join("include"));
                for define in defines {
                    cmd.arg(format!("-D{}", define));
                }
            }
        }
        cmd.args(&self.cxxflags);
        cmd
    }

    fn object_name(&self, stem: &str) -> String {
        match self.style {
            Style::Msvc => format!("{}.obj", stem),
            Style::Gnu => format!("{}.o", stem),
        }
    }
}

/// Compiles `lib` into `OUT_DIR` and tells Cargo to link it, with the C++
/// standard library, into the crate.
pub fn build(lib: &Library) {
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR"));
    let core = lib.core;

    println!("cargo:rerun-if-changed={}", core.join("include").display());
    for dir in LIBRARY_DIRS {
        println!("cargo:rerun-if-changed={}", core.join(dir).display());
    }
    for source in lib.extra {
        println!("cargo:rerun-if-changed={}", source.display());
    }

    let tools = toolchain(lib.build_for);
    let probed = match tools.style {
        Style::Gnu => probe_compiler(&tools, core, &out_dir),
        Style::Msvc => Compiler::default(),
    };
    let sources: Vec<PathBuf> = library_sources(core)
        .into_iter()
        .filter(|s| lib.tool_sources || !TOOL_SOURCES.iter().any(|t| s.ends_with(t)))
        .collect();
    let level = match lib.tuning {
        Tuning::BuildTime => Level::Quick,
        Tuning::RunTime => Level::Full,
    };
    // What to compile, the library sources it holds.
    let mut units: Vec<(PathBuf, Vec<PathBuf>)> = match unity_chunks(sources.len()) {
        0 => sources
            .iter()
            .map(|s| (s.clone(), vec![s.clone()]))
            .collect(),
        chunks => unity_sources(&sources, chunks, &out_dir),
    };
    units.extend(lib.extra.iter().map(|s| (s.clone(), vec![s.clone()])));

    let obj_dir = out_dir.join("obj");
    fs::create_dir_all(&obj_dir)
        .unwrap_or_else(|e| fail(&format!("cannot create {}: {}", obj_dir.display(), e)));
    let job = |unit: &Path| -> (Command, PathBuf, PathBuf) {
        // core/syntax/lexer.cpp: syntax_lexer; a tool's main.cpp: tool_main.
        let stem = match unit
            .strip_prefix(core)
            .or_else(|_| unit.strip_prefix(&out_dir))
        {
            Ok(rel) => rel
                .with_extension("")
                .to_string_lossy()
                .replace(['/', '\\'], "_"),
            Err(_) => format!(
                "tool_{}",
                unit.file_stem().unwrap_or_default().to_string_lossy()
            ),
        };
        let object = obj_dir.join(tools.object_name(&stem));
        let mut cmd = tools.compiler(core, probed, lib.defines, level);
        // A unity source is named relative to its directory, so that the
        // command and the preprocessed text do not depend on OUT_DIR: a
        // compiler cache (`CXX="ccache c++"`) then hits across target
        // directories and projects, as it does for the core's own files.
        let input = match (unit.parent(), unit.file_name()) {
            (Some(dir), Some(name)) if unit.starts_with(&out_dir) => {
                cmd.current_dir(dir);
                PathBuf::from(name)
            }
            _ => unit.to_path_buf(),
        };
        match tools.style {
            Style::Msvc => {
                let mut fo = OsString::from("/Fo");
                fo.push(&object);
                cmd.arg("/c").arg(&input).arg(fo);
            }
            Style::Gnu => {
                cmd.arg("-c").arg(&input).arg("-o").arg(&object);
            }
        }
        (cmd, unit.to_path_buf(), object)
    };
    let limit = parallelism();
    let mut objects = Vec::new();
    let mut one_by_one = Vec::new();
    let results = compile_all(units.iter().map(|(unit, _)| job(unit)).collect(), limit);
    for ((_, members), (object, error)) in units.iter().zip(results) {
        match error {
            None => objects.push(object),
            // Sources that clash when compiled together (two helpers of
            // the same name in anonymous namespaces, say) still build one
            // by one; the warning asks for the clash to be fixed.
            Some(message) if members.len() > 1 => {
                let first = message
                    .lines()
                    .find(|l| l.contains("error"))
                    .unwrap_or("")
                    .trim()
                    .to_string();
                println!("cargo:warning=core sources do not compile as one unit, compiled one by one instead: {}", first);
                one_by_one.extend(members.iter().map(|m| job(m)));
            }
            Some(message) => fail(&message),
        }
    }
    for (object, error) in compile_all(one_by_one, limit) {
        if let Some(message) = error {
            fail(&message);
        }
        objects.push(object);
    }

    let archive = out_dir.join(match tools.style {
        Style::Msvc => format!("{}.lib", lib.name),
        Style::Gnu => format!("lib{}.a", lib.name),
    });
    // A stale archive could keep objects of deleted sources.
    let _ = fs::remove_file(&archive);
    let mut ar = tools.command(&tools.ar);
    match tools.style {
        Style::Msvc => {
            let mut out = OsString::from("/OUT:");
            out.push(&archive);
            ar.arg("/nologo").arg(out);
        }
        Style::Gnu => {
            ar.arg("crs").arg(&archive);
        }
    }
    ar.args(&objects);
    run(ar, "the archiver");

    println!("cargo:rustc-link-search=native={}", out_dir.display());
    println!("cargo:rustc-link-lib=static={}", lib.name);
    if let Some(stdlib) = cxx_stdlib(&tools, probed) {
        println!("cargo:rustc-link-lib={}", stdlib);
    }
}

/// `VAR_<triple>`, `VAR_<triple_with_underscores>`, `<kind>_VAR`, `VAR`:
/// the first one set. Cargo reruns the build script when any of them
/// changes.
fn tool_var(var: &str, triple: &str, kind: &str) -> Option<String> {
    let names = [
        format!("{}_{}", var, triple),
        format!("{}_{}", var, triple.replace('-', "_")),
        format!("{}_{}", kind, var),
        var.to_string(),
    ];
    for name in &names {
        println!("cargo:rerun-if-env-changed={}", name);
    }
    names.iter().find_map(|name| env::var(name).ok())
}

/// A program variable as a program and its leading arguments.
fn program(value: &str) -> Vec<OsString> {
    let value = value.trim();
    if Path::new(value).is_file() {
        return vec![value.into()];
    }
    let words: Vec<OsString> = value.split_whitespace().map(OsString::from).collect();
    if words.is_empty() {
        fail("an empty compiler or archiver variable");
    }
    words
}

fn toolchain(build_for: For) -> Toolchain {
    let host = env::var("HOST").expect("HOST");
    let triple = match build_for {
        For::Host => host.clone(),
        For::Target => env::var("TARGET").expect("TARGET"),
    };
    // As the `cc` crate: HOST_ for a build for the machine Cargo runs on,
    // TARGET_ for a cross build.
    let kind = if triple == host { "HOST" } else { "TARGET" };
    let msvc = triple.contains("-msvc");
    let cxx = tool_var("CXX", &triple, kind);
    let ar = tool_var("AR", &triple, kind);
    let cxxflags: Vec<String> = tool_var("CXXFLAGS", &triple, kind)
        .unwrap_or_default()
        .split_whitespace()
        .map(String::from)
        .collect();
    let style = if msvc { Style::Msvc } else { Style::Gnu };
    let mut env_vars = Vec::new();
    if msvc && cxx.is_none() && !on_path("cl.exe") {
        env_vars = vcvars(&triple).unwrap_or_else(|| {
            fail("no cl.exe: run cargo from a Developer Command Prompt of Visual Studio 2019 16.11 or later, or set CXX and AR")
        });
    }
    let cxx = cxx
        .map(|c| program(&c))
        .unwrap_or_else(|| vec![OsString::from(if msvc { "cl.exe" } else { "c++" })]);
    let ar = ar
        .map(|a| program(&a))
        .unwrap_or_else(|| vec![OsString::from(if msvc { "lib.exe" } else { "ar" })]);
    Toolchain {
        triple,
        kind,
        style,
        cxx,
        cxxflags,
        ar,
        env: env_vars,
    }
}

/// Whether `exe` is in a directory of PATH.
fn on_path(exe: &str) -> bool {
    env::var_os("PATH").map_or(false, |p| {
        env::split_paths(&p).any(|d| d.join(exe).is_file())
    })
}

/// The environment that Visual Studio's vcvars script sets up for a triple:
/// the newest installation with the C++ tools, as vswhere finds it.
#[cfg(windows)]
fn vcvars(triple: &str) -> Option<Vec<(String, String)>> {
    let script = match triple.split('-').next()? {
        "x86_64" => "vcvars64.bat",
        "i686" | "i586" => "vcvars32.bat",
        "aarch64" => "vcvarsarm64.bat",
        _ => return None,
    };
    let program_files = env::var_os("ProgramFiles(x86)").or_else(|| env::var_os("ProgramFiles"))?;
    let vswhere = Path::new(&program_files)
        .join("Microsoft Visual Studio")
        .join("Installer")
        .join("vswhere.exe");
    let output = Command::new(vswhere)
        .args([
            "-latest",
            "-products",
            "*",
            "-requires",
            "Microsoft.VisualStudio.Component.VC.Tools.x86.x64",
            "-property",
            "installationPath",
        ])
        .output()
        .ok()?;
    let install = String::from_utf8_lossy(&output.stdout)
        .lines()
        .next()?
        .trim()
        .to_string();
    if install.is_empty() {
        return None;
    }
    let bat = Path::new(&install)
        .join("VC")
        .join("Auxiliary")
        .join("Build")
        .join(script);
    if !bat.is_file() {
        return None;
    }
    let output = env_after(&bat)?;
    if !output.status.success() {
        return None;
    }
    let wanted = ["PATH", "INCLUDE", "LIB", "LIBPATH"];
    let vars: Vec<(String, String)> = String::from_utf8_lossy(&output.stdout)
        .lines()
        .filter_map(|line| {
            let (k, v) = line.split_once('=')?;
            wanted
                .iter()
                .find(|w| w.eq_ignore_ascii_case(k))
                .map(|w| (w.to_string(), v.to_string()))
        })
        .collect();
    if vars.iter().any(|(k, _)| k == "INCLUDE") {
        Some(vars)
    } else {
        None
    }
}

/// Visual Studio's scripts run on Windows only: elsewhere an MSVC build
/// needs `CXX` and `AR` (clang-cl and llvm-lib, say).
#[cfg(not(windows))]
fn vcvars(_triple: &str) -> Option<Vec<(String, String)>> {
    None
}

/// `cmd /c ""<bat>" >nul && set"`: the environment after a batch file ran.
/// The outer quotes keep cmd from stripping the path's own, which it would
/// do for a path with parentheses (`Program Files (x86)`); Rust's quoting
/// of arguments is not cmd's, so the line is given raw.
#[cfg(windows)]
fn env_after(bat: &Path) -> Option<std::process::Output> {
    use std::os::windows::process::CommandExt;
    Command::new("cmd")
        .raw_arg(format!("/d /c \"\"{}\" >nul && set\"", bat.display()))
        .output()
        .ok()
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
    // Insertion sort, for the same reason as in `unity_sources`.
    for i in 1..sources.len() {
        let mut j = i;
        while j > 0 && sources[j - 1] > sources[j] {
            sources.swap(j - 1, j);
            j -= 1;
        }
    }
    if sources.is_empty() {
        fail(&format!("no C++ sources under {}", core.display()));
    }
    sources
}

/// How many compilers may run at once: Cargo's job count.
fn parallelism() -> usize {
    env::var("NUM_JOBS")
        .ok()
        .and_then(|n| n.parse::<usize>().ok())
        .or_else(|| std::thread::available_parallelism().ok().map(|n| n.get()))
        .unwrap_or(1)
        .max(1)
}

/// How many unity sources to compile the core as: one per Cargo job, at
/// most 8 and at most one per source; `FERROW_CORE_UNITY` sets it, 0 for
/// one object per source. More chunks than jobs only parse the standard
/// headers again.
fn unity_chunks(sources: usize) -> usize {
    println!("cargo:rerun-if-env-changed=FERROW_CORE_UNITY");
    if let Ok(n) = env::var("FERROW_CORE_UNITY") {
        return n
            .trim()
            .parse()
            .unwrap_or_else(|_| fail(&format!("FERROW_CORE_UNITY={:?} is not a number", n)));
    }
    parallelism().clamp(1, 8).min(sources)
}

/// The library directories whose sources cost about twice as much to
/// compile per byte as the others (the lexer's and the parser's): the
/// expansion's templates and the wire codec (docs/build.md).
const DENSE_DIRS: &[&str] = &["instrument", "abi"];

/// Writes `chunks` sources into `out_dir` that `#include` the library's
/// sources between them, and returns their paths. A directory (one layer
/// of the core) stays in one unit when its estimated cost fits a unit's
/// share: each unit then instantiates the standard containers only for the
/// types of the layers it holds. A larger directory fills the lightest
/// unit up to the share, then the next. The core keeps every name of
/// internal linkage distinct across files for this (the CMake build still
/// compiles them one by one).
fn unity_sources(
    sources: &[PathBuf],
    chunks: usize,
    out_dir: &Path,
) -> Vec<(PathBuf, Vec<PathBuf>)> {
    let dir_of: Vec<usize> = sources
        .iter()
        .map(|s| {
            let name = s.parent().and_then(|p| p.file_name());
            (0..LIBRARY_DIRS.len())
                .find(|&d| name.map_or(false, |n| n == LIBRARY_DIRS[d]))
                .unwrap_or(0)
        })
        .collect();
    let cost: Vec<u64> = sources
        .iter()
        .zip(&dir_of)
        .map(|(s, &d)| {
            let bytes = fs::metadata(s).map_or(0, |m| m.len());
            if DENSE_DIRS.contains(&LIBRARY_DIRS[d]) {
                2 * bytes
            } else {
                bytes
            }
        })
        .collect();
    let chunks = chunks.max(1);
    let mut dir_cost = vec![0u64; LIBRARY_DIRS.len()];
    for (i, &d) in dir_of.iter().enumerate() {
        dir_cost[d] += cost[i];
    }
    let share = (dir_cost.iter().sum::<u64>() + chunks as u64 - 1) / chunks as u64;
    // Plain loops over a few dozen sources, largest first (ties: the first
    // by name, the first directory, the first unit): the standard
    // library's sort would be compiled into the script for this, which is
    // on every clean build's critical path.
    let lightest = |load: &[u64]| -> usize {
        let mut l = 0;
        for c in 1..load.len() {
            if load[c] < load[l] {
                l = c;
            }
        }
        l
    };
    let mut load = vec![0u64; chunks];
    let mut chunk_of = vec![usize::MAX; sources.len()];
    let mut dir_done = vec![false; LIBRARY_DIRS.len()];
    for _ in 0..LIBRARY_DIRS.len() {
        let mut d = usize::MAX;
        for (i, &c) in dir_cost.iter().enumerate() {
            if !dir_done[i] && (d == usize::MAX || c > dir_cost[d]) {
                d = i;
            }
        }
        dir_done[d] = true;
        let whole = dir_cost[d] <= share;
        let mut unit = lightest(&load);
        loop {
            let mut next = usize::MAX;
            for i in 0..sources.len() {
                if dir_of[i] == d
                    && chunk_of[i] == usize::MAX
                    && (next == usize::MAX || cost[i] > cost[next])
                {
                    next = i;
                }
            }
            if next == usize::MAX {
                break;
            }
            if !whole && load[unit] > 0 && load[unit] + cost[next] > share {
                unit = lightest(&load);
            }
            load[unit] += cost[next];
            chunk_of[next] = unit;
        }
    }
    let dir = out_dir.join("unity");
    fs::create_dir_all(&dir)
        .unwrap_or_else(|e| fail(&format!("cannot create {}: {}", dir.display(), e)));
    let mut paths = Vec::new();
    for i in 0..chunks {
        // In the order of `sources`, that is by name.
        let members: Vec<&PathBuf> = (0..sources.len())
            .filter(|&s| chunk_of[s] == i)
            .map(|s| &sources[s])
            .collect();
        if members.is_empty() {
            continue;
        }
        let mut text =
            String::from("// Generated by build.rs: one compilation of several core sources.\n");
        for member in &members {
            // Forward slashes: every compiler takes them, Windows ones too.
            text.push_str(&format!(
                "#include \"{}\"\n",
                member.to_string_lossy().replace('\\', "/")
            ));
        }
        let path = dir.join(format!("ferrow_core_{}.cpp", i));
        // Rewritten only when it changes, so that its time stays put.
        if fs::read_to_string(&path).ok().as_deref() != Some(text.as_str()) {
            fs::write(&path, text)
                .unwrap_or_else(|e| fail(&format!("cannot write {}: {}", path.display(), e)));
        }
        paths.push((path, members.into_iter().cloned().collect()));
    }
    paths
}

/// Runs the compile jobs, at most `limit` at a time, and returns each
/// one's object file and, if it failed, the compiler's output.
fn compile_all(
    jobs: Vec<(Command, PathBuf, PathBuf)>,
    limit: usize,
) -> Vec<(PathBuf, Option<String>)> {
    let mut results: Vec<(PathBuf, Option<String>)> = Vec::new();
    let mut running: Vec<(Child, PathBuf, usize)> = Vec::new();
    let mut pending = jobs.into_iter();
    loop {
        while running.len() < limit {
            let (mut cmd, source, object) = match pending.next() {
                Some(job) => job,
                None => break,
            };
            let child = cmd
                .stdout(Stdio::piped())
                .stderr(Stdio::piped())
                .spawn()
                .unwrap_or_else(|e| {
                    fail(&format!(
                        "cannot run the C++ compiler {:?}: {}",
                        cmd.get_program(),
                        e
                    ))
                });
            running.push((child, source, results.len()));
            results.push((object, None));
        }
        if running.is_empty() {
            break;
        }
        let (child, source, index) = running.remove(0);
        let output = child
            .wait_with_output()
            .unwrap_or_else(|e| fail(&format!("waiting for the C++ compiler: {}", e)));
        if !output.status.success() {
            results[index].1 = Some(format!(
                "compiling {} failed ({}):\n{}{}",
                source.display(),
                output.status,
                String::from_utf8_lossy(&output.stdout),
                String::from_utf8_lossy(&output.stderr)
            ));
        }
    }
    results
}

fn run(mut cmd: Command, what: &str) {
    let output = cmd.output().unwrap_or_else(|e| {
        fail(&format!(
            "cannot run {} {:?}: {}",
            what,
            cmd.get_program(),
            e
        ))
    });
    if !output.status.success() {
        fail(&format!(
            "{} {:?} failed ({}):\n{}{}",
            what,
            cmd.get_program(),
            output.status,
            String::from_utf8_lossy(&output.stdout),
            String::from_utf8_lossy(&output.stderr)
        ));
    }
}

/// What `cargo:rustc-link-lib` names the C++ standard library, if anything.
fn cxx_stdlib(tools: &Toolchain, probed: Compiler) -> Option<String> {
    if let Some(lib) = tools.var("CXXSTDLIB") {
        return if lib.is_empty() { None } else { Some(lib) };
    }
    if tools.style == Style::Msvc {
        return None;
    }
    let triple = &tools.triple;
    let name = probed.stdlib.unwrap_or_else(|| {
        // The preprocessor could not tell: the platform's conventions.
        if tools.cxxflags.iter().any(|a| a == "-stdlib=libc++") {
            "c++"
        } else if tools.cxxflags.iter().any(|a| a == "-stdlib=libstdc++") {
            "stdc++"
        } else if triple.contains("apple")
            || triple.contains("freebsd")
            || triple.contains("openbsd")
        {
            "c++"
        } else if triple.contains("android") {
            "c++_shared"
        } else {
            "stdc++"
        }
    });
    if triple.contains("windows-gnu") && !name.ends_with("_shared") {
        // rustc.exe loads the macro: see the top of this file.
        Some(format!("static={}", name))
    } else {
        Some(name.to_string())
    }
}

/// Asks the compiler's preprocessor, with all the flags, whether it is gcc
/// and which standard library its headers are. What it cannot tell stays
/// unset: the level is then clang's and the library the platform's usual one.
fn probe_compiler(tools: &Toolchain, core: &Path, out_dir: &Path) -> Compiler {
    let mut found = Compiler::default();
    let probe = out_dir.join("compiler_probe.cpp");
    // <version> is in both libraries in C++20 and defines their macros.
    let text = "#include <version>\n\
                #if defined(__GNUC__) && !defined(__clang__)\nferrow_cc_gcc\n#endif\n\
                #if defined(_LIBCPP_VERSION)\nferrow_stdlib_libcxx\n\
                #elif defined(__GLIBCXX__)\nferrow_stdlib_libstdcxx\n#endif\n";
    if fs::write(&probe, text).is_err() {
        return found;
    }
    let output = tools
        .compiler(core, found, &[], Level::Full)
        .arg("-E")
        .arg(&probe)
        .stdin(Stdio::null())
        .stderr(Stdio::null())
        .output();
    let output = match output {
        Ok(o) if o.status.success() => o,
        _ => return found,
    };
    let out = String::from_utf8_lossy(&output.stdout);
    let marker = |m: &str| out.lines().any(|l| l.trim() == m);
    found.gcc = marker("ferrow_cc_gcc");
    found.stdlib = if marker("ferrow_stdlib_libcxx") {
        Some("c++")
    } else if marker("ferrow_stdlib_libstdcxx") {
        Some("stdc++")
    } else {
        None
    };
    found
}

fn fail(message: &str) -> ! {
    eprintln!("error: {}", message);
    std::process::exit(1);
}
