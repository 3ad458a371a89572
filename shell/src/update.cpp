/*
 * Reads the release manifest at home/release/latest.json, checks its shape strictly, and compares
 * its versions with the running one to give an update verdict. A manifest is accepted only as a
 * JSON object with string version and min_supported_version, optional string notes and pub_date, a
 * platforms object whose entries each have a url, and an optional rollback of the same shape; any
 * other shape refuses the whole manifest. parse_version reads exactly three decimal parts,
 * compute_verdict ranks the running version against the minimum and the published one, and
 * verdict_debug renders the result on one line.
 */
#include "update.h"

#include <array>
#include <cstdio>
#include <vector>

#include "ascii.h"
#include "json_strict.h"
#include "platform/files.h"
#include "utf8.h"

namespace kestrow {
namespace {

using json = nlohmann::json;

// Platform keys may repeat inside a `platforms` object (the later entry wins); any other
// member named twice makes the manifest invalid.
bool platforms_object(const std::vector<std::string>& path) {
  // The duplicate-key check receives the path to the object being read, and only these two paths
  // allow repeats.
  return path == std::vector<std::string>{"platforms"} ||
         path == std::vector<std::string>{"rollback", "platforms"};
}

// Required string member; absent, null or another type refuses the manifest.
bool required_string(const json& obj, const char* name, std::string& out) {
  const auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Optional string member: absence leaves `out` alone, null or another type refuses.
bool optional_string(const json& obj, const char* name, std::string& out) {
  const auto it = obj.find(name);
  if (it == obj.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// An empty platforms object is accepted. An entry's signature may be absent or null, and either
// leaves it unset.
bool read_platforms(const json& obj, std::map<std::string, PlatformEntry>& out) {
  const auto it = obj.find("platforms");
  if (it == obj.end() || !it->is_object()) return false;
  for (const auto& [key, value] : it->items()) {
    if (!value.is_object()) return false;
    PlatformEntry entry;
    if (!required_string(value, "url", entry.url)) return false;
    if (const auto sig = value.find("signature"); sig != value.end() && !sig->is_null()) {
      if (!sig->is_string()) return false;
      entry.signature = sig->get<std::string>();
    }
    out[key] = std::move(entry);
  }
  return true;
}

bool read_rollback(const json& obj, std::optional<Rollback>& out) {
  const auto it = obj.find("rollback");
  // Absent and null both mean no rollback, and leave `out` unchanged.
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_object()) return false;
  Rollback rollback;
  if (!required_string(*it, "version", rollback.version)) return false;
  if (!read_platforms(*it, rollback.platforms)) return false;
  out = std::move(rollback);
  return true;
}

// Escapes what would break the one-line debug form: quotes, backslashes and control
// characters (C0, DEL, C1) plus the Unicode line and paragraph separators.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  const auto code = [&out](unsigned cp) {
    char buf[16];
    (void)std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
    out += buf;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = [&](std::size_t k) {
      return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
    };
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      code(c);
    } else if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
      code(next(1));
      i += 1;
    } else if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
      code(0x2000 + (next(2) - 0x80));
      i += 2;
    } else {
      // All other bytes, including the rest of any multibyte sequence, are copied unchanged.
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::optional<Manifest> parse_manifest(std::string_view text) {
  // platforms_object decides where repeated keys are allowed.
  const std::optional<json> doc = parse_json_strict(text, platforms_object);
  if (!doc || !doc->is_object()) return std::nullopt;
  Manifest m;
  // The checks run in order and stop at the first failure; an optional member of the wrong type
  // refuses the manifest just as a missing required one does.
  if (!required_string(*doc, "version", m.version) || !optional_string(*doc, "notes", m.notes) ||
      !optional_string(*doc, "pub_date", m.pub_date) ||
      !required_string(*doc, "min_supported_version", m.min_supported_version) ||
      !read_platforms(*doc, m.platforms) || !read_rollback(*doc, m.rollback)) {
    return std::nullopt;
  }
  return m;
}

std::optional<Manifest> read_manifest(const std::filesystem::path& home) {
  const Result<std::string> bytes = read_file(home / "release" / "latest.json");
  // A missing, unreadable or non-UTF-8 file gives no manifest, as does one that fails to parse.
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return parse_manifest(*bytes);
}

std::optional<VersionTriple> parse_version(std::string_view text) {
  text = trim_unicode_space(text);
  std::array<std::uint64_t, 3> parts{};
  for (std::size_t n = 0; n < parts.size(); ++n) {
    const std::size_t dot = text.find('.');
    const bool last = n + 1 == parts.size();
    // Exactly three parts: the last must hold no dot, the others must end at one.
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    // On the last part, dot is npos, so substr takes the rest of the text.
    const auto value = parse_decimal(text.substr(0, dot));
    if (!value) return std::nullopt;
    parts[n] = *value;
    if (!last) text.remove_prefix(dot + 1);
  }
  return VersionTriple{parts[0], parts[1], parts[2]};
}

std::optional<UpdateVerdict> compute_verdict(std::string_view running, const Manifest& manifest) {
  const auto current = parse_version(running);
  const auto published = parse_version(manifest.version);
  const auto minimum = parse_version(manifest.min_supported_version);
  // An unparsable version on any of the three gives no verdict, which shows as not_checked.
  if (!current || !published || !minimum) return std::nullopt;
  // Below the minimum wins over everything, even a published version below the running one.
  if (*current < *minimum) return UpdateVerdict{UpdateVerdict::Kind::Forced, manifest.version};
  // Forced and Available carry the manifest's version text exactly as written, while UpToDate and
  // Ahead carry none.
  if (*current < *published) return UpdateVerdict{UpdateVerdict::Kind::Available, manifest.version};
  if (*current == *published) return UpdateVerdict{UpdateVerdict::Kind::UpToDate, {}};
  return UpdateVerdict{UpdateVerdict::Kind::Ahead, {}};
}

const std::optional<UpdateVerdict>& apply_update_check(UpdateStatus& status,
                                                       const Manifest& manifest) {
  // The verdict is replaced every time, so a manifest with bad versions clears an earlier verdict.
  status.verdict = compute_verdict(status.version, manifest);
  return status.verdict;
}

std::string verdict_debug(const std::optional<UpdateVerdict>& verdict) {
  // A Forced verdict to 2.0.0 gives Some(Forced { to: "2.0.0" }).
  if (!verdict) return "None";
  switch (verdict->kind) {
    case UpdateVerdict::Kind::Forced:
      return "Some(Forced { to: " + debug_quoted(verdict->to) + " })";
    case UpdateVerdict::Kind::Available:
      return "Some(Available { to: " + debug_quoted(verdict->to) + " })";
    case UpdateVerdict::Kind::UpToDate:
      return "Some(UpToDate)";
    case UpdateVerdict::Kind::Ahead:
      return "Some(Ahead)";
  }
  return "None";
}

}  // namespace kestrow
