// The edition cargo would compile a source file in, from the Cargo.toml
// files above it, for commands given no `--edition`:
//
//   - the nearest Cargo.toml with a `[package]` table decides (one without,
//     a virtual workspace, is passed over);
//   - its `package.edition`, or with `edition.workspace = true` the
//     `workspace.package.edition` of its workspace root (the manifest at
//     `package.workspace`, else the nearest one with a `[workspace]` table,
//     its own included);
//   - a package that names no edition is 2015, as cargo reads it;
//   - with no Cargo.toml above the file, 2021.
//
// The reader knows just enough TOML to find those keys: tables, dotted and
// quoted keys, strings of all four kinds, arrays and inline tables.
#ifndef FERROW_TOOLS_EXPAND_CARGO_EDITION_H
#define FERROW_TOOLS_EXPAND_CARGO_EDITION_H

#include <map>
#include <string>
#include <string_view>

#include "syntax/edition.h"

namespace ferrow::cli {

// The keys of one Cargo.toml that decide an edition.
struct ManifestKeys {
  bool has_package = false;     // a `[package]` table: a crate's manifest
  bool has_workspace = false;   // a `[workspace]` table: a workspace root
  std::string package_edition;  // `package.edition`, as written
  bool edition_from_workspace = false;  // `package.edition.workspace = true`
  std::string package_workspace;        // `package.workspace`, a directory
  std::string workspace_edition;        // `workspace.package.edition`
};

// Reads those keys from the text of a Cargo.toml. False, with `error` set
// (`line N: ...`), when the text is not TOML the reader can follow.
bool read_manifest_keys(std::string_view text, ManifestKeys& keys,
                        std::string& error);

// Finds the edition of source files, reading each manifest once.
class EditionFinder {
 public:
  // The edition of the file at `path`. False, with `error` set (naming the
  // manifest), when a manifest that decides cannot be read or names no
  // edition this tool knows.
  bool find(std::string_view path, Edition& edition, std::string& error);

 private:
  struct Found {
    bool ok = false;
    Edition edition = kDefaultEdition;
    std::string error;
  };
  struct Manifest {
    bool exists = false;
    bool ok = false;
    ManifestKeys keys;
    std::string error;  // `PATH: line N: ...` when not ok
  };
  // The Cargo.toml in directory `dir`, read once.
  const Manifest& manifest_in(const std::string& dir);
  Found find_in(const std::string& dir);
  Found workspace_edition(const std::string& package_dir,
                          const ManifestKeys& package);

  std::map<std::string, Found> by_dir_;
  std::map<std::string, Manifest> manifests_;
};

}  // namespace ferrow::cli

#endif  // FERROW_TOOLS_EXPAND_CARGO_EDITION_H
