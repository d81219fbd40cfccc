/*
 * Finds the edition for a source file by walking up from its directory through the Cargo.toml
 * files it meets. A small recursive TOML reader moves one cursor over a manifest's text, builds
 * the full key path of each value and keeps the few values that bear on editions. The finder stops
 * at the first manifest that has a package, and starts a second lookup when that package inherits
 * its edition from a workspace. Both lookups share a cache of parsed manifests, and a second cache
 * holds the answer for each starting directory. Errors travel back as text in the results, with
 * the manifest's path put in front of the reader's line number.
 */
#include "cargo_edition.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "syntax/unicode.h"

namespace ferrow::cli {

namespace {

namespace fs = std::filesystem;

// Arrays and inline tables deeper than this are refused rather than
// followed: no manifest needs them, and the reader recurses.
constexpr int kMaxNesting = 64;

// Holds views of the text and a reference to the caller's keys, so both must outlive the reader.
// Each read function starts with `pos_` on the first character of its construct and, on success,
// leaves it just past the end.
class ManifestReader {
 public:
  ManifestReader(std::string_view text, ManifestKeys& keys)
      : text_(text), keys_(keys) {}

  bool run(std::string& error);

 private:
  // Gives NUL past the end, so lookahead such as `at(pos_ + 2)` needs no bounds check of its own.
  // Direct uses of `text_[pos_]` do need one first.
  char at(size_t i) const { return i < text_.size() ? text_[i] : '\0'; }
  bool done() const { return pos_ >= text_.size(); }
  bool fail(std::string_view what);

  void skip_blanks() {
    while (at(pos_) == ' ' || at(pos_) == '\t') ++pos_;
  }
  // Blanks, line breaks and comments, as between the values of an array.
  void skip_space();
  // After a key-value pair or a table header: a comment, then the line ends.
  bool line_end();

  bool read_key(std::vector<std::string>& path);
  bool read_string(std::string& out);
  bool read_escape(std::string& out, bool multi_line);
  // A value for the key `path`; `record` is false inside arrays, whose
  // values are never keys of a table.
  bool read_value(const std::vector<std::string>& path, int depth, bool record);
  bool read_array(int depth);
  bool read_inline_table(const std::vector<std::string>& path, int depth,
                         bool record);

  void note_table(const std::vector<std::string>& path);
  void note(const std::vector<std::string>& path, std::string_view value,
            bool is_string);

  std::string_view text_;
  // Filled in as the text is read, so a failed read can leave some keys set. The finder checks
  // `ok` before it relies on them.
  ManifestKeys& keys_;
  size_t pos_ = 0;
  std::string error_;
};

bool ManifestReader::fail(std::string_view what) {
  size_t line = 1;
  for (size_t i = 0; i < pos_ && i < text_.size(); ++i)
    line += text_[i] == '\n';
  error_ = "line " + std::to_string(line) + ": ";
  error_ += what;
  return false;
}

void ManifestReader::skip_space() {
  while (!done()) {
    const char c = text_[pos_];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++pos_;
    } else if (c == '#') {
      while (!done() && text_[pos_] != '\n') ++pos_;
    } else {
      break;
    }
  }
}

bool ManifestReader::line_end() {
  skip_blanks();
  if (at(pos_) == '#') {
    while (!done() && text_[pos_] != '\n') ++pos_;
  }
  // A carriage return is accepted here only as part of CRLF; a lone one falls through to the
  // error.
  if (at(pos_) == '\r' && at(pos_ + 1) == '\n') ++pos_;
  if (done() || text_[pos_] == '\n') {
    // At the end of the text this steps one past it, which is harmless because `done()` compares
    // with `>=` and `at()` checks its bounds.
    ++pos_;
    return true;
  }
  return fail("expected the end of the line");
}

// Each round handles one table header or one key-value pair. Every `break` out of the loop follows
// a call to `fail`, so `error_` is set when control reaches the end; the only success is running
// out of text between entries.
bool ManifestReader::run(std::string& error) {
  std::vector<std::string> table;
  while (true) {
    skip_space();
    if (done()) return true;
    if (at(pos_) == '[') {
      // `[a.b]`, or `[[a.b]]` for an array of tables.
      const bool array = at(pos_ + 1) == '[';
      pos_ += array ? 2 : 1;
      table.clear();
      if (!read_key(table)) break;
      if (at(pos_) != ']' || (array && at(pos_ + 1) != ']')) {
        fail("expected `]`");
        break;
      }
      pos_ += array ? 2 : 1;
      // Noted even if no key follows, so a bare `[workspace]` header is enough to mark a workspace
      // root.
      note_table(table);
      if (!line_end()) break;
      continue;
    }
    // Keys are relative to the last header, so the path starts as a copy of it. Under `[package]`,
    // the line `edition.workspace = true` gives package, edition, workspace, the same path that
    // `edition = { workspace = true }` gives.
    std::vector<std::string> path = table;
    if (!read_key(path)) break;
    if (at(pos_) != '=') {
      fail("expected `=`");
      break;
    }
    ++pos_;
    skip_blanks();
    if (!read_value(path, 0, true) || !line_end()) break;
  }
  error = error_;
  return false;
}

// Key = Part (`.` Part)*, each part bare (A-Z a-z 0-9 _ -) or quoted.
bool ManifestReader::read_key(std::vector<std::string>& path) {
  // Appends to `path` rather than replacing it, which is how callers pass in the enclosing table.
  // On success the cursor stands on the first non-blank after the key, and the caller checks that
  // it is the `=` or `]` it needs.
  while (true) {
    skip_blanks();
    const char c = at(pos_);
    std::string part;
    if (c == '"' || c == '\'') {
      if (!read_string(part)) return false;
    } else {
      const size_t start = pos_;
      while (!done()) {
        const char b = text_[pos_];
        if (!((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
              (b >= '0' && b <= '9') || b == '_' || b == '-')) {
          break;
        }
        ++pos_;
      }
      if (pos_ == start) return fail("expected a key");
      part.assign(text_.substr(start, pos_ - start));
    }
    path.push_back(std::move(part));
    skip_blanks();
    if (at(pos_) != '.') return true;
    ++pos_;
  }
}

// Basic ("..."), literal ('...') and their multi-line forms.
bool ManifestReader::read_string(std::string& out) {
  const char quote = text_[pos_];
  // An empty string `""` is not mistaken for the multi-line form, since that needs a third quote.
  const bool multi_line = at(pos_ + 1) == quote && at(pos_ + 2) == quote;
  pos_ += multi_line ? 3 : 1;
  if (multi_line) {
    // A line break right after the opening quotes is not part of it.
    if (at(pos_) == '\r' && at(pos_ + 1) == '\n') ++pos_;
    if (at(pos_) == '\n') ++pos_;
  }
  while (true) {
    if (done()) return fail("unterminated string");
    const char c = text_[pos_];
    if (c == quote) {
      if (!multi_line) {
        ++pos_;
        return true;
      }
      if (at(pos_ + 1) == quote && at(pos_ + 2) == quote) {
        // Up to two more quotes still belong to the text: `"""a"""""`.
        size_t run = 3;
        while (run < 5 && at(pos_ + run) == quote) ++run;
        // The last three quotes of the run close the string and the rest are text. In `"""a"""""`
        // the run is 5, so two quotes are appended and the value is `a""`.
        out.append(run - 3, quote);
        pos_ += run;
        return true;
      }
    } else if (c == '\n' && !multi_line) {
      return fail("unterminated string");
    } else if (c == '\\' && quote == '"') {
      // Only double-quoted strings have escapes; in single-quoted ones a backslash is kept as an
      // ordinary character. The escape reader moves the cursor itself, hence the `continue` past
      // the append below.
      if (!read_escape(out, multi_line)) return false;
      continue;
    }
    out += c;
    ++pos_;
  }
}

bool ManifestReader::read_escape(std::string& out, bool multi_line) {
  const char e = at(pos_ + 1);
  pos_ += 2;
  switch (e) {
    case 'b': out += '\b'; return true;
    case 't': out += '\t'; return true;
    case 'n': out += '\n'; return true;
    case 'f': out += '\f'; return true;
    case 'r': out += '\r'; return true;
    case 'e': out += '\x1b'; return true;
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case 'u':
    case 'U': {
      const size_t digits = e == 'u' ? 4 : 8;
      char32_t value = 0;
      // Text that ends inside the escape yields NUL from `at()`, which is no hex digit, so it
      // fails here. Eight digits fill exactly 32 bits, so `value` cannot overflow.
      for (size_t i = 0; i < digits; ++i) {
        const char h = at(pos_ + i);
        int v = -1;
        if (h >= '0' && h <= '9') v = h - '0';
        if (h >= 'a' && h <= 'f') v = h - 'a' + 10;
        if (h >= 'A' && h <= 'F') v = h - 'A' + 10;
        if (v < 0) return fail("invalid unicode escape");
        value = value * 16 + static_cast<char32_t>(v);
      }
      // Surrogates and values above 0x10FFFF are not Unicode scalar values and have no valid UTF-8
      // form.
      if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return fail("invalid unicode escape");
      }
      pos_ += digits;
      append_utf8(value, out);
      return true;
    }
    default: break;
  }
  // A backslash that ends a line of a multi-line string drops the line
  // break and the blanks after it.
  if (multi_line && (e == ' ' || e == '\t' || e == '\r' || e == '\n')) {
    // Steps back onto the character after the backslash, so the loop sees that blank or line break
    // too.
    --pos_;
    while (!done() && std::strchr(" \t\r\n", text_[pos_]) != nullptr) ++pos_;
    return true;
  }
  return fail("invalid escape in a string");
}

bool ManifestReader::read_value(const std::vector<std::string>& path, int depth,
                                bool record) {
  // Each array or inline table adds one to the depth, so a value inside 64 of them is still read
  // and one inside 65 is refused. This bounds the recursion on hostile or broken input.
  if (depth > kMaxNesting) return fail("arrays or tables nested too deeply");
  const char c = at(pos_);
  if (c == '"' || c == '\'') {
    std::string value;
    if (!read_string(value)) return false;
    if (record) note(path, value, true);
    return true;
  }
  if (c == '[') return read_array(depth + 1);
  if (c == '{') return read_inline_table(path, depth + 1, record);
  // A number, a boolean or a date and time: up to the next separator. A
  // date may be followed by a blank and a time.
  const size_t start = pos_;
  auto scan = [&] {
    while (!done() && std::strchr(",]}# \t\r\n", text_[pos_]) == nullptr) {
      ++pos_;
    }
  };
  scan();
  // Joins a date and a time split by a blank, as in `1979-05-27 07:32:00`: the first scan stops
  // after 10 characters with `-` at index 4, and a digit follows the blank. Without this,
  // `line_end` would reject the time.
  if (pos_ - start == 10 && text_[start + 4] == '-' && at(pos_) == ' ' &&
      at(pos_ + 1) >= '0' && at(pos_ + 1) <= '9') {
    ++pos_;
    scan();
  }
  if (pos_ == start) return fail("expected a value");
  if (record) note(path, text_.substr(start, pos_ - start), false);
  return true;
}

bool ManifestReader::read_array(int depth) {
  ++pos_;  // `[`
  while (true) {
    skip_space();
    if (at(pos_) == ']') break;
    // The empty path and the false `record` go down into nested values, so a table inside an array
    // cannot set any of the keys.
    if (!read_value({}, depth, false)) return false;
    skip_space();
    if (at(pos_) == ',') {
      ++pos_;
      // Going round again lets the `]` check accept a trailing comma, and an empty array takes the
      // same exit.
      continue;
    }
    if (at(pos_) != ']') return fail("expected `,` or `]`");
    break;
  }
  ++pos_;
  return true;
}

bool ManifestReader::read_inline_table(const std::vector<std::string>& path,
                                       int depth, bool record) {
  ++pos_;  // `{`
  if (record) note_table(path);
  while (true) {
    skip_space();
    if (at(pos_) == '}') break;
    std::vector<std::string> key = path;
    if (!read_key(key)) return false;
    if (at(pos_) != '=') return fail("expected `=`");
    ++pos_;
    skip_blanks();
    if (!read_value(key, depth, record)) return false;
    skip_space();
    if (at(pos_) == ',') {
      ++pos_;
      continue;
    }
    if (at(pos_) != '}') return fail("expected `,` or `}`");
    break;
  }
  ++pos_;
  return true;
}

// Looks only at the first part, so `[package.metadata]` or a top-level `package.edition` also
// counts as having a package, while `[workspace.package]` counts as a workspace alone.
void ManifestReader::note_table(const std::vector<std::string>& path) {
  if (path.empty()) return;
  if (path[0] == "package") keys_.has_package = true;
  if (path[0] == "workspace") keys_.has_workspace = true;
}

void ManifestReader::note(const std::vector<std::string>& path,
                          std::string_view value, bool is_string) {
  note_table(path);
  auto is = [&](std::initializer_list<std::string_view> want) {
    return path.size() == want.size() &&
           std::equal(path.begin(), path.end(), want.begin());
  };
  // `is_string` keeps quoted and bare values apart: `edition.workspace` counts only with the bare
  // `true`, and the other three keys only with a string. Paths must match in full length, and
  // other keys are ignored.
  if (is_string && is({"package", "edition"})) {
    keys_.package_edition = value;
  } else if (!is_string && value == "true" &&
             is({"package", "edition", "workspace"})) {
    keys_.edition_from_workspace = true;
  } else if (is_string && is({"package", "workspace"})) {
    keys_.package_workspace = value;
  } else if (is_string && is({"workspace", "package", "edition"})) {
    keys_.workspace_edition = value;
  }
}

std::string quoted(const std::string& text) { return "`" + text + "`"; }

}  // namespace

bool read_manifest_keys(std::string_view text, ManifestKeys& keys,
                        std::string& error) {
  return ManifestReader(text, keys).run(error);
}

// The reference stays valid while more manifests are read, because inserting into a `std::map`
// does not move its elements. `find_in` depends on this when it passes on keys from one manifest
// while `workspace_edition` loads others.
const EditionFinder::Manifest& EditionFinder::manifest_in(
    const std::string& dir) {
  auto found = manifests_.find(dir);
  if (found != manifests_.end()) return found->second;
  Manifest& m = manifests_[dir];
  const std::string path = (fs::path(dir) / "Cargo.toml").string();
  std::error_code ec;
  // The entry is already in the map, so a directory without a manifest is remembered too and not
  // looked up again.
  if (!fs::is_regular_file(path, ec)) return m;
  m.exists = true;
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    // `exists` is true and `ok` stays false, which makes callers report the error instead of
    // walking on as if there were no manifest.
    m.error = path + ": cannot read it";
    return m;
  }
  std::string error;
  m.ok = read_manifest_keys(text, m.keys, error);
  if (!m.ok) m.error = path + ": " + error;
  return m;
}

EditionFinder::Found EditionFinder::workspace_edition(
    const std::string& package_dir, const ManifestKeys& package) {
  Found out;
  const std::string manifest = (fs::path(package_dir) / "Cargo.toml").string();
  std::string root;
  if (!package.package_workspace.empty()) {
    root = (fs::path(package_dir) / package.package_workspace)
               .lexically_normal()
               .string();
    // Normalizing can leave a trailing slash: `/w/member` with `..` becomes `/w/`. Dropping it
    // gives the same cache key, `/w`, as the upward walk uses; the size check keeps the root `/`
    // intact.
    if (root.size() > 1 && root.back() == '/') root.pop_back();
  } else {
    // The package's own manifest first: a root package.
    for (fs::path d = package_dir;; d = d.parent_path()) {
      const Manifest& m = manifest_in(d.string());
      // A manifest that cannot be read might be the workspace root, so the search ends with its
      // error rather than skipping it.
      if (m.exists && !m.ok) {
        out.error = m.error;
        return out;
      }
      if (m.exists && m.keys.has_workspace) {
        root = d.string();
        break;
      }
      if (d == d.parent_path() || d.empty()) break;
    }
  }
  const Manifest* m = root.empty() ? nullptr : &manifest_in(root);
  if (m != nullptr && m->exists && !m->ok) {
    out.error = m->error;
    return out;
  }
  // Also catches an explicit `package.workspace` that points to a directory with no manifest, or
  // to one without a workspace table.
  if (m == nullptr || !m->exists || !m->keys.has_workspace) {
    out.error = manifest +
                ": `edition.workspace = true`, but no workspace root found "
                "for it";
    return out;
  }
  const std::string root_manifest = (fs::path(root) / "Cargo.toml").string();
  if (m->keys.workspace_edition.empty()) {
    out.error = root_manifest + ": no `workspace.package.edition` for " +
                manifest + " to inherit";
    return out;
  }
  const auto edition = edition_from_year(m->keys.workspace_edition);
  if (!edition) {
    out.error = root_manifest + ": unknown edition " +
                quoted(m->keys.workspace_edition);
    return out;
  }
  out.ok = true;
  out.edition = *edition;
  return out;
}

// Walks from `dir` to the filesystem root and stops at the first manifest that has a package or
// cannot be read. The result, failures included, is cached under the starting directory only;
// other directories still profit from the manifest cache.
EditionFinder::Found EditionFinder::find_in(const std::string& dir) {
  auto cached = by_dir_.find(dir);
  if (cached != by_dir_.end()) return cached->second;
  Found out;
  out.ok = true;  // no Cargo.toml: the default
  for (fs::path d = dir;; d = d.parent_path()) {
    const Manifest& m = manifest_in(d.string());
    if (m.exists && !m.ok) {
      out = Found{false, kDefaultEdition, m.error};
      break;
    }
    if (m.exists && m.keys.has_package) {
      const ManifestKeys& keys = m.keys;
      if (keys.edition_from_workspace) {
        out = workspace_edition(d.string(), keys);
      } else if (keys.package_edition.empty()) {
        out = Found{true, Edition::k2015, ""};
      } else if (auto e = edition_from_year(keys.package_edition)) {
        out = Found{true, *e, ""};
      } else {
        out = Found{false, kDefaultEdition,
                    (d / "Cargo.toml").string() + ": unknown edition " +
                        quoted(keys.package_edition)};
      }
      break;
    }
    // The root is its own parent and a relative path ends up empty, so either test ends the walk,
    // after that last directory has been looked at.
    if (d == d.parent_path() || d.empty()) break;
  }
  by_dir_[dir] = out;
  return out;
}

bool EditionFinder::find(std::string_view path, Edition& edition,
                         std::string& error) {
  std::error_code ec;
  // The walk needs an absolute path to reach directories above the working one, and a normalized
  // one so that `parent_path` really goes up: from `a/b/..` it would give `a/b`. If the absolute
  // path cannot be formed, the path is used as given.
  fs::path file = fs::absolute(fs::path(std::string(path)), ec);
  if (ec) file = fs::path(std::string(path));
  const Found found = find_in(file.lexically_normal().parent_path().string());
  if (!found.ok) {
    error = found.error;
    return false;
  }
  edition = found.edition;
  return true;
}

}  // namespace ferrow::cli
