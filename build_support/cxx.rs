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
//!   `-pipe`, `-fPIC` except on Windows, `-arch` on macOS; `ar crs`. `CXXFLAGS` come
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
//! compiled as a few unity sources, as many compilers at once, beside a
//! tool's own sources, one object each: parsing the standard headers and
//! instantiating their templates again for every file cost more than the
//! files' own code. One unity source per compiler that may run: the build
//! script's own job, and one more for each token of Cargo's jobserver that
//! is free when it starts (`take_tokens`; on Linux), at most 8; without a
//! jobserver, one per Cargo job (`NUM_JOBS`). `FERROW_CORE_UNITY=N` sets
//! the count, 0 compiles file by file.
//!
//! Every clean build compiles this script before it can start the C++
//! compilers, and one CPU waits meanwhile: it is written with plain loops
//! and few distinct types, since each iterator adapter, closure or generic
//! helper of the standard library it names is compiled into it again
//! (docs/build.md, "The build script").

use std::env;
use std::ffi::OsString;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{Child, Command, Output, Stdio};
use std::sync::Mutex;

/// The directories of `core/` whose sources make up the library.
const LIBRARY_DIRS: [&str; 3] = ["syntax", "instrument", "abi"];

/// The library directories whose sources cost more to compile per byte
/// than the others (the lexer's and the parser's): the expansion and the
/// wire codec, about 1.6 times as much with gcc at the macro's level (each
/// unit timed alone: docs/build.md). Retune when a unit of a `-j 2` build
/// takes clearly longer than the other.
const DENSE_DIRS: [&str; 2] = ["instrument", "abi"];

/// The library sources that only the tools and the tests call, never the
/// macro's entry (`ferrow_expand`): the in-process wire round trip, the
/// lexer of Rust text (the macro's tokens come lexed by rustc, and its
/// templates have a lexer of their own, `lex_template`), and the printing
/// of tokens for the CLI's `tokens` command. The macro's build leaves them
/// out (`Library::tool_sources`).
const TOOL_SOURCES: [&str; 4] = [
    "abi/via_wire.cpp",
    "syntax/lexer.cpp",
    "syntax/lex_literal.cpp",
    "syntax/token_dump.cpp",
];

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
    cxxflags: Vec<OsString>,
    ar: Vec<OsString>,
    /// Set for every compiler and archiver run (MSVC's vcvars), as name
    /// and value in turn.
    env: Vec<OsString>,
}

impl Toolchain {
    fn command(&self, program: &[OsString]) -> Command {
        let mut cmd = Command::new(&program[0]);
        for arg in &program[1..] {
            cmd.arg(arg);
        }
        let mut i = 0;
        while i + 1 < self.env.len() {
            cmd.env(&self.env[i], &self.env[i + 1]);
            i += 2;
        }
        cmd
    }

    /// The compiler with every flag but the input and output.
    fn compiler(&self, core: &Path, probed: Compiler, defines: &[&str], level: Level) -> Command {
        let mut cmd = self.command(&self.cxx);
        let define = match self.style {
            Style::Msvc => {
                let crt_static = match env::var("CARGO_CFG_TARGET_FEATURE") {
                    Ok(features) => features.split(',').any(|f| f == "crt-static"),
                    Err(_) => false,
                };
                for flag in [
                    "/nologo",
                    "/std:c++20",
                    "/EHsc",
                    "/O2",
                    "/utf-8",
                    "/Zc:__cplusplus",
                ] {
                    cmd.arg(flag);
                }
                cmd.arg(if crt_static { "/MT" } else { "/MD" });
                cmd.arg("/I").arg(core).arg("/I").arg(core.join("include"));
                "/D"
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
                // -pipe: the assembler reads while the compiler writes.
                cmd.arg("-std=c++20").arg("-pipe");
                match (level, probed.gcc) {
                    (Level::Quick, true) => cmd.arg("-Og").arg("-finline-functions-called-once"),
                    (Level::Full, true) => cmd.arg("-O1"),
                    (_, false) => cmd.arg("-O2"),
                };
                if !has(&self.triple, "windows") {
                    cmd.arg("-fPIC");
                }
                if has(&self.triple, "apple-darwin") {
                    let arch = if self.triple.starts_with("aarch64") {
                        "arm64"
                    } else {
                        self.triple.split('-').next().unwrap_or("x86_64")
                    };
                    cmd.arg("-arch").arg(arch);
                }
                cmd.arg("-I").arg(core).arg("-I").arg(core.join("include"));
                "-D"
            }
        };
        for name in defines {
            cmd.arg(format!("{}{}", define, name));
        }
        for flag in &self.cxxflags {
            cmd.arg(flag);
        }
        cmd
    }

    fn object_name(&self, stem: &str) -> String {
        match self.style {
            Style::Msvc => format!("{}.obj", stem),
            Style::Gnu => format!("{}.o", stem),
        }
    }
}

/// One compiler run: the unity source or file it compiles, the library
/// sources in it, and the object it writes.
struct Job {
    unit: PathBuf,
    members: Vec<PathBuf>,
    object: PathBuf,
}

/// Compiles `lib` into `OUT_DIR` and tells Cargo to link it, with the C++
/// standard library, into the crate.
pub fn build(lib: &Library) {
    let out_dir = match env::var_os("OUT_DIR") {
        Some(dir) => PathBuf::from(dir),
        None => fail("OUT_DIR is not set"),
    };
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
    let mut sources = Vec::new();
    for source in library_sources(core) {
        let mut tool = false;
        for t in TOOL_SOURCES {
            tool |= source.ends_with(t);
        }
        if lib.tool_sources || !tool {
            sources.push(source);
        }
    }
    let level = match lib.tuning {
        Tuning::BuildTime => Level::Quick,
        Tuning::RunTime => Level::Full,
    };

    let obj_dir = out_dir.join("obj");
    if let Err(e) = fs::create_dir_all(&obj_dir) {
        fail(&format!("cannot create {}: {}", obj_dir.display(), e));
    }
    // What to compile: unity sources of the library's sources, or each of
    // them alone, and a tool's own sources one by one.
    let mut jobs = Vec::new();
    // Each compiler beyond the first runs on a token of Cargo's jobserver
    // that was free when the build began; with none free (other crates
    // compiling), one unit costs less CPU than several.
    let limit = 1 + take_tokens(parallelism().clamp(1, 8).min(sources.len()) - 1);
    let chunks = unity_chunks(limit);
    // The job that compiles one source on its own.
    let alone = |source: &Path| {
        job(
            &tools,
            core,
            &out_dir,
            &obj_dir,
            source,
            vec![source.to_path_buf()],
        )
    };
    if chunks == 0 {
        for source in &sources {
            jobs.push(alone(source));
        }
    } else {
        for (unit, members) in unity_sources(&sources, chunks, &out_dir) {
            jobs.push(job(&tools, core, &out_dir, &obj_dir, &unit, members));
        }
    }
    for source in lib.extra {
        jobs.push(alone(source));
    }

    let compile = |job: &Job| -> Command {
        let mut cmd = tools.compiler(core, probed, lib.defines, level);
        // A unity source is named relative to its directory, so that the
        // command and the preprocessed text do not depend on OUT_DIR: a
        // compiler cache (`CXX="ccache c++"`) then hits across target
        // directories and projects, as it does for the core's own files.
        let mut input = job.unit.as_os_str();
        if job.unit.starts_with(&out_dir) {
            if let (Some(dir), Some(name)) = (job.unit.parent(), job.unit.file_name()) {
                cmd.current_dir(dir);
                input = name;
            }
        }
        match tools.style {
            Style::Msvc => {
                let mut fo = OsString::from("/Fo");
                fo.push(&job.object);
                cmd.arg("/c").arg(input).arg(fo);
            }
            Style::Gnu => {
                cmd.arg("-c").arg(input).arg("-o").arg(&job.object);
            }
        }
        cmd
    };
    let mut objects = Vec::new();
    let mut one_by_one = Vec::new();
    // A compiler that cannot be run, or waited for, ends the build.
    let ran = |jobs: &[Job]| match compile_all(jobs, limit, &compile) {
        Ok(errors) => errors,
        Err(message) => fail(&message),
    };
    let errors = ran(&jobs);
    for (job, error) in jobs.iter().zip(errors) {
        match error {
            None => objects.push(job.object.clone()),
            // Sources that clash when compiled together (two helpers of
            // the same name in anonymous namespaces, say) still build one
            // by one; the warning asks for the clash to be fixed.
            Some(message) if job.members.len() > 1 => {
                let mut first = "";
                for line in message.lines() {
                    if has(line, "error") {
                        first = line.trim();
                        break;
                    }
                }
                println!("cargo:warning=core sources do not compile as one unit, compiled one by one instead: {}", first);
                for member in &job.members {
                    one_by_one.push(alone(member));
                }
            }
            Some(message) => fail(&message),
        }
    }
    let errors = ran(&one_by_one);
    give_back_tokens();
    for (job, error) in one_by_one.iter().zip(errors) {
        if let Some(message) = error {
            fail(&message);
        }
        objects.push(job.object.clone());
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
    for object in &objects {
        ar.arg(object);
    }
    run(ar, "the archiver");

    println!("cargo:rustc-link-search=native={}", out_dir.display());
    println!("cargo:rustc-link-lib=static={}", lib.name);
    if let Some(stdlib) = cxx_stdlib(&tools, probed) {
        println!("cargo:rustc-link-lib={}", stdlib);
    }
}

/// The job that compiles `unit`, which holds `members`, into `obj_dir`.
fn job(
    tools: &Toolchain,
    core: &Path,
    out_dir: &Path,
    obj_dir: &Path,
    unit: &Path,
    members: Vec<PathBuf>,
) -> Job {
    // core/syntax/lexer.cpp: syntax_lexer; a unity source of OUT_DIR:
    // unity_ferrow_core_0; a tool's main.cpp: tool_main.
    let rel = match unit.strip_prefix(core) {
        Ok(rel) => Some(rel),
        Err(_) => unit.strip_prefix(out_dir).ok(),
    };
    let stem = match rel {
        Some(rel) => {
            let mut stem = String::new();
            for c in rel.with_extension("").to_string_lossy().chars() {
                stem.push(if c == '/' || c == '\\' { '_' } else { c });
            }
            stem
        }
        None => {
            let name = match unit.file_stem() {
                Some(name) => name.to_string_lossy().into_owned(),
                None => String::new(),
            };
            format!("tool_{}", name)
        }
    };
    Job {
        unit: unit.to_path_buf(),
        members,
        object: obj_dir.join(tools.object_name(&stem)),
    }
}

/// Whether `needle` occurs in `hay`. (`str::contains` with a `&str`
/// pattern would compile a substring searcher into the script.)
fn has(hay: &str, needle: &str) -> bool {
    let (hay, needle) = (hay.as_bytes(), needle.as_bytes());
    let mut at = 0;
    while at + needle.len() <= hay.len() {
        if &hay[at..at + needle.len()] == needle {
            return true;
        }
        at += 1;
    }
    false
}

/// A decimal count; surrounding white space is allowed.
fn count(text: &str) -> Option<usize> {
    let digits = text.trim();
    if digits.is_empty() {
        return None;
    }
    let mut n: usize = 0;
    for b in digits.bytes() {
        if !b.is_ascii_digit() {
            return None;
        }
        n = n.checked_mul(10)?.checked_add(usize::from(b - b'0'))?;
    }
    Some(n)
}

/// `VAR_<triple>`, `VAR_<triple_with_underscores>`, `<kind>_VAR`, `VAR`:
/// the first one set. Cargo reruns the build script when any of them
/// changes.
fn tool_var(var: &str, triple: &str, kind: &str) -> Option<String> {
    let mut underscored = String::new();
    for c in triple.chars() {
        underscored.push(if c == '-' { '_' } else { c });
    }
    let names = [
        format!("{}_{}", var, triple),
        format!("{}_{}", var, underscored),
        format!("{}_{}", kind, var),
        var.to_string(),
    ];
    for name in &names {
        println!("cargo:rerun-if-env-changed={}", name);
    }
    for name in &names {
        if let Ok(value) = env::var(name) {
            return Some(value);
        }
    }
    None
}

/// The words of a space-separated list.
fn words(value: &str) -> Vec<OsString> {
    let mut words = Vec::new();
    for word in value.split_whitespace() {
        words.push(OsString::from(word));
    }
    words
}

/// A program variable as a program and its leading arguments.
fn program(value: &str) -> Vec<OsString> {
    let value = value.trim();
    if Path::new(value).is_file() {
        return vec![OsString::from(value)];
    }
    let words = words(value);
    if words.is_empty() {
        fail("an empty compiler or archiver variable");
    }
    words
}

fn toolchain(build_for: For) -> Toolchain {
    let host = required_var("HOST");
    let triple = match build_for {
        For::Host => host.clone(),
        For::Target => required_var("TARGET"),
    };
    // As the `cc` crate: HOST_ for a build for the machine Cargo runs on,
    // TARGET_ for a cross build.
    let kind = if triple == host { "HOST" } else { "TARGET" };
    let msvc = has(&triple, "-msvc");
    let cxx = tool_var("CXX", &triple, kind);
    let ar = tool_var("AR", &triple, kind);
    let cxxflags = match tool_var("CXXFLAGS", &triple, kind) {
        Some(flags) => words(&flags),
        None => Vec::new(),
    };
    let style = if msvc { Style::Msvc } else { Style::Gnu };
    let mut env_vars = Vec::new();
    if msvc && cxx.is_none() && !on_path("cl.exe") {
        env_vars = match vcvars(&triple) {
            Some(vars) => vars,
            None => fail("no cl.exe: run cargo from a Developer Command Prompt of Visual Studio 2019 16.11 or later, or set CXX and AR"),
        };
    }
    let cxx = match cxx {
        Some(c) => program(&c),
        None => vec![OsString::from(if msvc { "cl.exe" } else { "c++" })],
    };
    let ar = match ar {
        Some(a) => program(&a),
        None => vec![OsString::from(if msvc { "lib.exe" } else { "ar" })],
    };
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

fn required_var(name: &str) -> String {
    match env::var(name) {
        Ok(value) => value,
        Err(_) => fail(&format!("{} is not set", name)),
    }
}

/// Whether `exe` is in a directory of PATH.
fn on_path(exe: &str) -> bool {
    let path = match env::var_os("PATH") {
        Some(path) => path,
        None => return false,
    };
    for dir in env::split_paths(&path) {
        if dir.join(exe).is_file() {
            return true;
        }
    }
    false
}

/// The environment that Visual Studio's vcvars script sets up for a triple
/// (names and values in turn): the newest installation with the C++ tools,
/// as vswhere finds it.
#[cfg(windows)]
fn vcvars(triple: &str) -> Option<Vec<OsString>> {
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
    let mut vars = Vec::new();
    let mut include = false;
    for line in String::from_utf8_lossy(&output.stdout).lines() {
        let (k, v) = match line.split_once('=') {
            Some(kv) => kv,
            None => continue,
        };
        if let Some(w) = wanted.iter().find(|w| w.eq_ignore_ascii_case(k)) {
            include |= *w == "INCLUDE";
            vars.push(OsString::from(*w));
            vars.push(OsString::from(v));
        }
    }
    if include {
        Some(vars)
    } else {
        None
    }
}

/// Visual Studio's scripts run on Windows only: elsewhere an MSVC build
/// needs `CXX` and `AR` (clang-cl and llvm-lib, say).
#[cfg(not(windows))]
fn vcvars(_triple: &str) -> Option<Vec<OsString>> {
    None
}

/// `cmd /c ""<bat>" >nul && set"`: the environment after a batch file ran.
/// The outer quotes keep cmd from stripping the path's own, which it would
/// do for a path with parentheses (`Program Files (x86)`); Rust's quoting
/// of arguments is not cmd's, so the line is given raw.
#[cfg(windows)]
fn env_after(bat: &Path) -> Option<Output> {
    use std::os::windows::process::CommandExt;
    Command::new("cmd")
        .raw_arg(format!("/d /c \"\"{}\" >nul && set\"", bat.display()))
        .output()
        .ok()
}

/// The `.cpp` files of the library directories, sorted.
fn library_sources(core: &Path) -> Vec<PathBuf> {
    let mut sources: Vec<PathBuf> = Vec::new();
    for dir in LIBRARY_DIRS {
        let entries = match fs::read_dir(core.join(dir)) {
            Ok(entries) => entries,
            Err(_) => continue,
        };
        for entry in entries {
            let path = match entry {
                Ok(entry) => entry.path(),
                Err(_) => continue,
            };
            let cpp = match path.extension() {
                Some(e) => e == "cpp",
                None => false,
            };
            if cpp && path.is_file() {
                sources.push(path);
            }
        }
    }
    // Insertion sort: the standard library's sort would be compiled into
    // the script for a few dozen paths.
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
    if let Ok(n) = env::var("NUM_JOBS") {
        if let Some(n) = count(&n) {
            return n.max(1);
        }
    }
    match std::thread::available_parallelism() {
        Ok(n) => n.get(),
        Err(_) => 1,
    }
}

/// How many unity sources to compile the core as: one per compiler that
/// may run (`compilers`); `FERROW_CORE_UNITY` sets it, 0 for one object
/// per source. More chunks than compilers only parse the standard headers
/// again.
fn unity_chunks(compilers: usize) -> usize {
    println!("cargo:rerun-if-env-changed=FERROW_CORE_UNITY");
    if let Ok(n) = env::var("FERROW_CORE_UNITY") {
        return match count(&n) {
            Some(n) => n,
            None => fail(&format!("FERROW_CORE_UNITY={:?} is not a number", n)),
        };
    }
    compilers
}

/// The tokens taken from Cargo's jobserver (`take_tokens`): where they go
/// back (the pipe's write end or the fifo) and the bytes read.
static HELD: Mutex<Option<(PathBuf, Vec<u8>)>> = Mutex::new(None);

/// Takes up to `wanted` tokens of Cargo's jobserver, one per compiler
/// beyond the one the build script's own job stands for, and returns how
/// many compilers beyond the first may run; `give_back_tokens` returns
/// them.
///
/// Cargo hands a build script its jobserver (`CARGO_MAKEFLAGS`:
/// `--jobserver-auth=R,W`, a pipe's two ends, or `fifo:PATH`); a token is
/// a byte read from it and given back by writing it. Only the tokens free
/// at once are taken, read without blocking from a second opening of the
/// pipe (`/proc/self/fd/R`), so that the script never waits for other
/// jobs. Elsewhere than Linux, and without a jobserver, it takes none and
/// returns `wanted`: as many compilers as Cargo's jobs, as before.
fn take_tokens(wanted: usize) -> usize {
    if wanted == 0 {
        return 0;
    }
    let (read, write) = match jobserver() {
        Some(ends) => ends,
        None => return wanted,
    };
    let mut pipe = match open_nonblocking(&read) {
        Some(pipe) => pipe,
        None => return wanted,
    };
    let mut bytes = Vec::new();
    let mut byte = [0u8; 1];
    while bytes.len() < wanted {
        match std::io::Read::read(&mut pipe, &mut byte) {
            Ok(1) => bytes.push(byte[0]),
            // Empty (WouldBlock), closed, or interrupted: no more now.
            _ => break,
        }
    }
    let taken = bytes.len();
    if taken > 0 {
        *lock_held() = Some((write, bytes));
    }
    taken
}

/// Writes the tokens `take_tokens` took back to the jobserver, once.
/// `fail` calls it too, so that no exit keeps them.
fn give_back_tokens() {
    if let Some((back, bytes)) = lock_held().take() {
        if let Ok(mut pipe) = fs::OpenOptions::new().write(true).open(back) {
            let _ = std::io::Write::write_all(&mut pipe, &bytes);
        }
    }
}

fn lock_held() -> std::sync::MutexGuard<'static, Option<(PathBuf, Vec<u8>)>> {
    match HELD.lock() {
        Ok(held) => held,
        Err(poisoned) => poisoned.into_inner(),
    }
}

/// The read and write ends of Cargo's jobserver, as paths that open them,
/// if it named one and both are pipes or fifos.
#[cfg(target_os = "linux")]
fn jobserver() -> Option<(PathBuf, PathBuf)> {
    use std::os::unix::fs::FileTypeExt;
    let flags = env::var("CARGO_MAKEFLAGS").ok()?;
    let mut auth = None;
    for word in flags.split_whitespace() {
        if let Some(value) = word.strip_prefix("--jobserver-auth=") {
            auth = Some(value);
        }
    }
    let auth = auth?;
    let (read, write) = match auth.strip_prefix("fifo:") {
        Some(path) => (PathBuf::from(path), PathBuf::from(path)),
        None => {
            let (r, w) = auth.split_once(',')?;
            count(r)?;
            count(w)?;
            let fd = Path::new("/proc/self/fd");
            (fd.join(r), fd.join(w))
        }
    };
    // Descriptors Cargo did not pass on could be anything: only pipes are
    // read from.
    for end in [&read, &write] {
        if !fs::metadata(end).ok()?.file_type().is_fifo() {
            return None;
        }
    }
    Some((read, write))
}

#[cfg(not(target_os = "linux"))]
fn jobserver() -> Option<(PathBuf, PathBuf)> {
    None
}

/// `path` opened for reading without blocking.
#[cfg(target_os = "linux")]
fn open_nonblocking(path: &Path) -> Option<fs::File> {
    use std::os::unix::fs::OpenOptionsExt;
    // O_NONBLOCK, which the standard library does not name: Linux's value
    // but on MIPS and SPARC.
    let nonblock = if cfg!(any(
        target_arch = "mips",
        target_arch = "mips64",
        target_arch = "mips32r6",
        target_arch = "mips64r6"
    )) {
        0x80
    } else if cfg!(any(target_arch = "sparc", target_arch = "sparc64")) {
        0x4000
    } else {
        0o4000
    };
    fs::OpenOptions::new()
        .read(true)
        .custom_flags(nonblock)
        .open(path)
        .ok()
}

#[cfg(not(target_os = "linux"))]
fn open_nonblocking(_path: &Path) -> Option<fs::File> {
    None
}

/// The index of the smallest of `load`, the first of equals.
fn lightest(load: &[u64]) -> usize {
    let mut l = 0;
    for c in 1..load.len() {
        if load[c] < load[l] {
            l = c;
        }
    }
    l
}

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
    let chunks = chunks.max(1);
    // Per source: its directory's index and its estimated cost; per
    // directory: the sum of its sources' costs.
    let mut dir_of = Vec::new();
    let mut cost = Vec::new();
    let mut dir_cost = [0u64; LIBRARY_DIRS.len()];
    for source in sources {
        let name = match source.parent() {
            Some(parent) => parent.file_name(),
            None => None,
        };
        let mut d = 0;
        for (i, dir) in LIBRARY_DIRS.iter().enumerate() {
            if name == Some(std::ffi::OsStr::new(dir)) {
                d = i;
                break;
            }
        }
        let bytes = match fs::metadata(source) {
            Ok(m) => m.len(),
            Err(_) => 0,
        };
        let dense = LIBRARY_DIRS[d] == DENSE_DIRS[0] || LIBRARY_DIRS[d] == DENSE_DIRS[1];
        let c = if dense { bytes * 8 / 5 } else { bytes };
        dir_of.push(d);
        cost.push(c);
        dir_cost[d] += c;
    }
    let mut total = 0;
    for c in dir_cost {
        total += c;
    }
    let share = (total + chunks as u64 - 1) / chunks as u64;
    // Plain loops over a few dozen sources, largest first (ties: the first
    // by name, the first directory, the first unit).
    let mut load = vec![0u64; chunks];
    let mut chunk_of = vec![usize::MAX; sources.len()];
    let mut dir_done = [false; LIBRARY_DIRS.len()];
    for _ in 0..LIBRARY_DIRS.len() {
        let mut d = usize::MAX;
        for i in 0..LIBRARY_DIRS.len() {
            if !dir_done[i] && (d == usize::MAX || dir_cost[i] > dir_cost[d]) {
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
    if let Err(e) = fs::create_dir_all(&dir) {
        fail(&format!("cannot create {}: {}", dir.display(), e));
    }
    let mut units = Vec::new();
    for i in 0..chunks {
        let mut text =
            String::from("// Generated by build.rs: one compilation of several core sources.\n");
        // In the order of `sources`, that is by name.
        let mut members = Vec::new();
        for s in 0..sources.len() {
            if chunk_of[s] != i {
                continue;
            }
            // Forward slashes: every compiler takes them, Windows ones too.
            text.push_str("#include \"");
            for c in sources[s].to_string_lossy().chars() {
                text.push(if c == '\\' { '/' } else { c });
            }
            text.push_str("\"\n");
            members.push(sources[s].clone());
        }
        if members.is_empty() {
            continue;
        }
        let path = dir.join(format!("ferrow_core_{}.cpp", i));
        // Rewritten only when it changes, so that its time stays put.
        let same = match fs::read(&path) {
            Ok(old) => old == text.as_bytes(),
            Err(_) => false,
        };
        if !same {
            if let Err(e) = fs::write(&path, &text) {
                fail(&format!("cannot write {}: {}", path.display(), e));
            }
        }
        units.push((path, members));
    }
    units
}

/// Runs `jobs`, the command of each made by `command`, at most `limit` at
/// a time, and returns for each the compiler's output if it failed; an
/// error if a compiler could not be run or waited for (after the running
/// ones have ended).
fn compile_all(
    jobs: &[Job],
    limit: usize,
    command: &dyn Fn(&Job) -> Command,
) -> Result<Vec<Option<String>>, String> {
    let mut errors = Vec::new();
    let mut broken = None;
    // The running compilers, each with the index of its job.
    let mut running: Vec<(Child, usize)> = Vec::new();
    let mut next = 0;
    loop {
        while broken.is_none() && running.len() < limit.max(1) && next < jobs.len() {
            let mut cmd = command(&jobs[next]);
            cmd.stdout(Stdio::piped()).stderr(Stdio::piped());
            match cmd.spawn() {
                Ok(child) => running.push((child, next)),
                Err(e) => {
                    broken = Some(format!(
                        "cannot run the C++ compiler {:?}: {}",
                        cmd.get_program(),
                        e
                    ))
                }
            }
            errors.push(None);
            next += 1;
        }
        if running.is_empty() {
            break;
        }
        let (child, index) = running.remove(0);
        let output = match child.wait_with_output() {
            Ok(output) => output,
            Err(e) => {
                broken = Some(format!("waiting for the C++ compiler: {}", e));
                continue;
            }
        };
        if !output.status.success() {
            errors[index] = Some(format!(
                "compiling {} failed ({}):\n{}",
                jobs[index].unit.display(),
                output.status,
                printed(&output)
            ));
        }
    }
    match broken {
        Some(message) => Err(message),
        None => Ok(errors),
    }
}

/// What a program printed, its standard output then its errors.
fn printed(output: &Output) -> String {
    let mut text = String::from_utf8_lossy(&output.stdout).into_owned();
    text.push_str(&String::from_utf8_lossy(&output.stderr));
    text
}

fn run(mut cmd: Command, what: &str) {
    let output = match cmd.output() {
        Ok(output) => output,
        Err(e) => fail(&format!(
            "cannot run {} {:?}: {}",
            what,
            cmd.get_program(),
            e
        )),
    };
    if !output.status.success() {
        fail(&format!(
            "{} {:?} failed ({}):\n{}",
            what,
            cmd.get_program(),
            output.status,
            printed(&output)
        ));
    }
}

/// What `cargo:rustc-link-lib` names the C++ standard library, if anything.
fn cxx_stdlib(tools: &Toolchain, probed: Compiler) -> Option<String> {
    if let Some(lib) = tool_var("CXXSTDLIB", &tools.triple, tools.kind) {
        return if lib.is_empty() { None } else { Some(lib) };
    }
    if tools.style == Style::Msvc {
        return None;
    }
    let triple = &tools.triple;
    let flag = |f: &str| {
        for a in &tools.cxxflags {
            if a == f {
                return true;
            }
        }
        false
    };
    let name = match probed.stdlib {
        Some(name) => name,
        // The preprocessor could not tell: the platform's conventions.
        None if flag("-stdlib=libc++") => "c++",
        None if flag("-stdlib=libstdc++") => "stdc++",
        None if has(triple, "apple") || has(triple, "freebsd") || has(triple, "openbsd") => "c++",
        None if has(triple, "android") => "c++_shared",
        None => "stdc++",
    };
    if has(triple, "windows-gnu") && !name.ends_with("_shared") {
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
    let mut cmd = tools.compiler(core, found, &[], Level::Full);
    cmd.arg("-E")
        .arg(&probe)
        .stdin(Stdio::null())
        .stderr(Stdio::null());
    let output = match cmd.output() {
        Ok(o) if o.status.success() => o,
        _ => return found,
    };
    for line in String::from_utf8_lossy(&output.stdout).lines() {
        match line.trim() {
            "ferrow_cc_gcc" => found.gcc = true,
            "ferrow_stdlib_libcxx" => found.stdlib = Some("c++"),
            "ferrow_stdlib_libstdcxx" if found.stdlib.is_none() => found.stdlib = Some("stdc++"),
            _ => {}
        }
    }
    found
}

fn fail(message: &str) -> ! {
    give_back_tokens();
    eprintln!("error: {}", message);
    std::process::exit(1);
}
