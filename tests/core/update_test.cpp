/*
 * Tests version parsing, the update verdict derived from a manifest, the debug form of verdicts
 * and the strict reader for the release manifest file. parse_version accepts exactly three
 * dot-separated unsigned 64-bit decimal parts, each with at most one leading plus, and trims white
 * space only at the ends. compute_verdict gives no verdict when the running, published or minimum
 * version fails to parse, and apply_update_check stores that result, none included, in an
 * UpdateStatus. read_manifest reads release/latest.json under a home and rejects wrong types,
 * missing required members, duplicate members outside the platform maps, and text that is not one
 * JSON object.
 */
#include "update.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "bad_input.h"
#include "temp_home.h"

namespace kestrow {
namespace {

using Kind = UpdateVerdict::Kind;

TEST(ParseVersion, Table) {
  struct Case {
    const char* name;
    std::string input;
    std::optional<VersionTriple> want;
  };
  // Leading zeros and one plus per part are allowed; UINT64_MAX is the largest part, and one more
  // overflows. The named Unicode spaces are trimmed at the ends, but a zero-width space is not,
  // and white space between parts fails.
  const Case cases[] = {
      {"plain", "1.2.3", VersionTriple{1, 2, 3}},
      {"zeros", "0.0.0", VersionTriple{0, 0, 0}},
      {"leading zeros", "01.002.3", VersionTriple{1, 2, 3}},
      {"plus signs", "+1.+2.+3", VersionTriple{1, 2, 3}},
      {"plus on first part", "+1.2.3", VersionTriple{1, 2, 3}},
      {"u64 max", "18446744073709551615.0.0", VersionTriple{UINT64_MAX, 0, 0}},
      {"ASCII white space around", "\t\n 1.2.3 \v\f\r", VersionTriple{1, 2, 3}},
      {"no-break space around", " 1.2.3\u00a0", VersionTriple{1, 2, 3}},
      {"Unicode white space around", "\u3000\u2028\u0085 1.2.3\u2009\u202f\u205f\u1680",
       VersionTriple{1, 2, 3}},
      {"two parts", "1.2", std::nullopt},
      {"four parts", "1.2.3.4", std::nullopt},
      {"trailing dot", "1.2.3.", std::nullopt},
      {"leading dot", ".1.2.3", std::nullopt},
      {"empty part", "1..3", std::nullopt},
      {"empty", "", std::nullopt},
      {"white space only", " \u00a0 ", std::nullopt},
      {"v prefix", "v1.2.3", std::nullopt},
      {"pre-release", "1.2.3-beta", std::nullopt},
      {"build suffix", "1.2.3+build", std::nullopt},
      {"minus sign", "-1.2.3", std::nullopt},
      {"two plus signs", "++1.2.3", std::nullopt},
      {"plus alone", "+.2.3", std::nullopt},
      {"inner space", "1. 2.3", std::nullopt},
      {"inner no-break space", "1.2\u00a0.3", std::nullopt},
      {"overflow", "18446744073709551616.0.0", std::nullopt},
      {"far overflow", "99999999999999999999999.0.0", std::nullopt},
      {"non-ASCII digit", "1.2.\u0663", std::nullopt},
      {"zero-width space is not white space", "\u200b1.2.3", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused input must give nullopt, so a partial parse never yields a triple.
    EXPECT_EQ(parse_version(c.input), c.want);
  }
}

// Sets only version and minimum; the other manifest members keep their defaults, which
// compute_verdict does not need.
Manifest manifest_with(std::string version, std::string minimum) {
  Manifest m;
  m.version = std::move(version);
  m.min_supported_version = std::move(minimum);
  return m;
}

TEST(ComputeVerdict, Table) {
  struct Case {
    const char* name;
    const char* version;
    const char* minimum;
    std::optional<UpdateVerdict> want;
  };
  // Against a running version of 0.2.0, a minimum above the running version forces the published
  // version even when that is older. Otherwise a higher published version is Available, an equal
  // one UpToDate and a lower one Ahead. Comparison is numeric, so 0.10.0 beats 0.2.0 since 10 > 2,
  // and 0.02.0 equals 0.2.0. The target keeps the published text as written, spaces included.
  const Case cases[] = {
      {"same version", "0.2.0", "0.1.0", UpdateVerdict{Kind::UpToDate, ""}},
      {"newer published", "0.3.0", "0.1.0", UpdateVerdict{Kind::Available, "0.3.0"}},
      {"below minimum", "0.2.1", "0.2.1", UpdateVerdict{Kind::Forced, "0.2.1"}},
      {"older published", "0.1.9", "0.1.0", UpdateVerdict{Kind::Ahead, ""}},
      {"forced wins over ahead", "0.1.0", "0.3.0", UpdateVerdict{Kind::Forced, "0.1.0"}},
      {"numeric, not textual", "0.10.0", "0.1.0", UpdateVerdict{Kind::Available, "0.10.0"}},
      {"running equals minimum", "0.2.0", "0.2.0", UpdateVerdict{Kind::UpToDate, ""}},
      {"target kept as written", " 0.3.0 ", "0.1.0", UpdateVerdict{Kind::Available, " 0.3.0 "}},
      {"leading zeros kept as written", "0.02.0", "0.1.0", UpdateVerdict{Kind::UpToDate, ""}},
      {"bad published", "0.3.0-beta", "0.1.0", std::nullopt},
      {"bad minimum", "0.3.0", "one", std::nullopt},
      {"bad published even when forced", "0.3.0-beta", "9.0.0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared in debug form so that a failure reads as a verdict.
    EXPECT_EQ(verdict_debug(compute_verdict("0.2.0", manifest_with(c.version, c.minimum))),
              verdict_debug(c.want));
  }
  // A running version that does not parse also gives no verdict.
  EXPECT_FALSE(compute_verdict("0.2", manifest_with("0.2.0", "0.1.0")));
}

TEST(ApplyUpdateCheck, StoresEveryOutcomeIncludingNone) {
  // A new status holds its version and platform and starts with no verdict.
  UpdateStatus status("0.2.0", "linux-x86_64");
  EXPECT_EQ(status.verdict, std::nullopt);

  const auto& stored = apply_update_check(status, manifest_with("0.3.0", "0.1.0"));
  // apply_update_check returns a reference to the stored field itself, not a copy.
  EXPECT_EQ(&stored, &status.verdict);
  EXPECT_EQ(status.verdict, (UpdateVerdict{Kind::Available, "0.3.0"}));

  // A refused version clears an earlier verdict rather than leaving it standing.
  EXPECT_EQ(apply_update_check(status, manifest_with("0.3.0-beta", "0.1.0")), std::nullopt);
  EXPECT_EQ(status.verdict, std::nullopt);
  // Version and platform stay as constructed across checks.
  EXPECT_EQ(status.version, "0.2.0");
  EXPECT_EQ(status.platform, "linux-x86_64");
}

TEST(VerdictDebug, Forms) {
  struct Case {
    const char* name;
    std::optional<UpdateVerdict> verdict;
    std::string want;
  };
  const Case cases[] = {
      {"none", std::nullopt, "None"},
      {"up to date", UpdateVerdict{Kind::UpToDate, ""}, "Some(UpToDate)"},
      {"ahead", UpdateVerdict{Kind::Ahead, ""}, "Some(Ahead)"},
      {"forced", UpdateVerdict{Kind::Forced, "0.2.1"}, "Some(Forced { to: \"0.2.1\" })"},
      {"available", UpdateVerdict{Kind::Available, "0.3.0"}, "Some(Available { to: \"0.3.0\" })"},
      {"spaces kept", UpdateVerdict{Kind::Available, " 0.3.0 "},
       "Some(Available { to: \" 0.3.0 \" })"},
      {"quote and backslash", UpdateVerdict{Kind::Forced, "a\"b\\c"},
       R"(Some(Forced { to: "a\"b\\c" }))"},
      {"line breaks and tab", UpdateVerdict{Kind::Available, "1\n2\r3\t4"},
       R"(Some(Available { to: "1\n2\r3\t4" }))"},
      {"other controls", UpdateVerdict{Kind::Available, std::string("\x1b[0m\x7f\0", 6)},
       R"(Some(Available { to: "\u{1b}[0m\u{7f}\0" }))"},
      {"Unicode line breaks", UpdateVerdict{Kind::Available, "a\u0085b\u2028c\u2029d"},
       R"(Some(Available { to: "a\u{85}b\u{2028}c\u{2029}d" }))"},
      {"other Unicode kept", UpdateVerdict{Kind::Available, "\u00e9\u4e2d"},
       "Some(Available { to: \"\u00e9\u4e2d\" })"},
  };
  // Each case is rendered alone, so the expected string must match the whole debug form.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verdict_debug(c.verdict), c.want);
  }
}

class ManifestFile : public testing::TempHome {
 protected:
  void write(const std::string& bytes) {
    // read_manifest looks for the file at release/latest.json under the home.
    testing::write_text(home() / "release" / "latest.json", bytes);
  }
};

// Members with every optional part present; `extra` lands inside the top-level object.
std::string full_manifest(const std::string& extra = "") {
  // A null signature in the linux entry must read back as nullopt, and the rollback carries its
  // own version and platforms.
  return R"({
  "version": "0.3.0",
  "notes": "Fixes.",
  "pub_date": "2024-05-01T10:00:00Z",
  "min_supported_version": "0.1.0",
  "platforms": {
    "windows-x86_64": {"url": "https://example.invalid/w.zip", "signature": "c2ln"},
    "linux-x86_64": {"url": "https://example.invalid/l.tar.gz", "signature": null}
  },
  "rollback": {
    "version": "0.1.5",
    "platforms": {"windows-x86_64": {"url": "https://example.invalid/old.zip"}}
  })" + extra +
         "\n}\n";
}

TEST_F(ManifestFile, ReadsEveryMember) {
  write(full_manifest());
  const auto m = read_manifest(home());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->version, "0.3.0");
  EXPECT_EQ(m->notes, "Fixes.");
  EXPECT_EQ(m->pub_date, "2024-05-01T10:00:00Z");
  EXPECT_EQ(m->min_supported_version, "0.1.0");
  // Two entries, one per platform key in the document.
  ASSERT_EQ(m->platforms.size(), 2u);
  EXPECT_EQ(m->platforms.at("windows-x86_64").url, "https://example.invalid/w.zip");
  EXPECT_EQ(m->platforms.at("windows-x86_64").signature, "c2ln");
  EXPECT_EQ(m->platforms.at("linux-x86_64").signature, std::nullopt);
  ASSERT_TRUE(m->rollback);
  EXPECT_EQ(m->rollback->version, "0.1.5");
  EXPECT_EQ(m->rollback->platforms.at("windows-x86_64").url, "https://example.invalid/old.zip");
}

TEST_F(ManifestFile, MissingFileOrDirectoryGivesNothing) {
  EXPECT_FALSE(read_manifest(home()));
  // A directory where the file should be is treated like a missing file.
  std::filesystem::create_directories(home() / "release" / "latest.json");
  EXPECT_FALSE(read_manifest(home()));
}

TEST_F(ManifestFile, AcceptanceTable) {
  const std::string minimal =
      R"({"version":"0.3.0","min_supported_version":"0.1.0","platforms":{}})";
  struct Case {
    const char* name;
    std::string bytes;
    bool accepted;
  };
  // notes and pub_date may be absent but not null or another type, and signature may be a string,
  // null or absent. rollback may be null or an object with version and platforms. Unknown members
  // are allowed at any level, yet a duplicate member anywhere, even inside an unknown member,
  // rejects the file, as do a byte-order mark, trailing text, a second document, a non-object top
  // level and invalid UTF-8.
  const Case cases[] = {
      {"full", full_manifest(), true},
      {"minimal with empty platforms", minimal, true},
      {"white space around", " \t\r\n" + minimal + "\r\n\t ", true},
      {"rollback null",
       R"({"version":"0.3.0","min_supported_version":"0.1.0",)"
       R"("platforms":{},"rollback":null})",
       true},
      {"extra top-level member", full_manifest(R"(, "channel": {"a": [1, null]})"), true},
      {"extra member in an entry",
       R"({"version":"0.3.0","min_supported_version":"0.1.0",)"
       R"("platforms":{"p":{"url":"u","size":12}}})",
       true},
      {"byte-order mark", "\xEF\xBB\xBF" + minimal, false},
      {"notes null",
       R"({"version":"0.3.0","notes":null,"min_supported_version":"0.1.0",)"
       R"("platforms":{}})",
       false},
      {"pub_date a number",
       R"({"version":"0.3.0","pub_date":1,"min_supported_version":"0.1.0",)"
       R"("platforms":{}})",
       false},
      {"version null", R"({"version":null,"min_supported_version":"0.1.0","platforms":{}})", false},
      {"version a number", R"({"version":3,"min_supported_version":"0.1.0","platforms":{}})",
       false},
      {"missing version", R"({"min_supported_version":"0.1.0","platforms":{}})", false},
      {"missing minimum", R"({"version":"0.3.0","platforms":{}})", false},
      {"missing platforms", R"({"version":"0.3.0","min_supported_version":"0.1.0"})", false},
      {"platforms null",
       R"({"version":"0.3.0","min_supported_version":"0.1.0",)"
       R"("platforms":null})",
       false},
      {"platforms an array",
       R"({"version":"0.3.0","min_supported_version":"0.1.0",)"
       R"("platforms":[]})",
       false},
      {"entry without url",
       R"({"version":"0.3.0","min_supported_version":"0.1.0",)"
       R"("platforms":{"p":{"signature":"s"}}})",
       false},
      {"entry url null",
       R"({"version":"0.3.0","min_supported_version":"0.1.0",)"
       R"("platforms":{"p":{"url":null}}})",
       false},
      {"entry a string",
       R"({"version":"0.3.0","min_supported_version":"0.1.0",)"
       R"("platforms":{"p":"u"}})",
       false},
      {"signature a number",
       R"({"version":"0.3.0","min_supported_version":"0.1.0",)"
       R"("platforms":{"p":{"url":"u","signature":1}}})",
       false},
      {"rollback without platforms",
       R"({"version":"0.3.0","min_supported_version":"0.1.0",)"
       R"("platforms":{},"rollback":{"version":"0.1.0"}})",
       false},
      {"rollback entry without url",
       R"({"version":"0.3.0","min_supported_version":"0.1.0",)"
       R"("platforms":{},"rollback":{"version":"0.1.0",)"
       R"("platforms":{"p":{}}}})",
       false},
      {"rollback a string",
       R"({"version":"0.3.0","min_supported_version":"0.1.0",)"
       R"("platforms":{},"rollback":"0.1.0"})",
       false},
      {"duplicate top-level member",
       R"({"version":"0.3.0","version":"0.4.0",)"
       R"("min_supported_version":"0.1.0","platforms":{}})",
       false},
      {"duplicate member in an entry",
       R"({"version":"0.3.0","min_supported_version":"0.1.0",)"
       R"("platforms":{"p":{"url":"a","url":"b"}}})",
       false},
      {"duplicate member in rollback",
       R"({"version":"0.3.0","min_supported_version":"0.1.0",)"
       R"("platforms":{},"rollback":{"version":"1.0.0",)"
       R"("version":"1.0.0","platforms":{}}})",
       false},
      {"duplicate inside an extra member", full_manifest(R"(, "x": {"a": 1, "a": 2})"), false},
      {"trailing text", minimal + " x", false},
      {"two documents", minimal + minimal, false},
      {"top level an array", "[" + minimal + "]", false},
      {"invalid UTF-8",
       R"({"version":"0.3.0","notes":")"
       "\xFF"
       R"(",)"
       R"("min_supported_version":"0.1.0","platforms":{}})",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.bytes);
    // Only acceptance is checked here; member values are covered by ReadsEveryMember.
    EXPECT_EQ(read_manifest(home()).has_value(), c.accepted);
  }
}

TEST_F(ManifestFile, RepeatedPlatformKeyTakesTheLaterEntry) {
  // Inside the platform maps a repeated key is not refused as a duplicate member; the later entry
  // replaces the earlier, both at top level and in rollback.
  write(R"({"version":"0.3.0","min_supported_version":"0.1.0",
    "platforms":{"p":{"url":"first"},"q":{"url":"q"},"p":{"url":"second"}},
    "rollback":{"version":"0.1.0","platforms":{"r":{"url":"one"},"r":{"url":"two"}}}})");
  const auto m = read_manifest(home());
  ASSERT_TRUE(m);
  // p and q are the only distinct keys, so the map holds 2 entries.
  EXPECT_EQ(m->platforms.size(), 2u);
  EXPECT_EQ(m->platforms.at("p").url, "second");
  EXPECT_EQ(m->rollback->platforms.at("r").url, "two");
}

TEST_F(ManifestFile, BadInputGivesNoManifest) {
  const std::string valid =
      R"({"version":"0.3.0","notes":"@","min_supported_version":"0.1.0","platforms":{}})";
  // Each variant bad_inputs derives from this valid document must be refused.
  for (const auto& input : testing::bad_inputs(valid)) {
    SCOPED_TRACE(input.name);
    write(input.bytes);
    EXPECT_FALSE(read_manifest(home()));
  }
  // The same document without the injected bytes is fine, so each refusal above is theirs.
  write(R"({"version":"0.3.0","notes":"","min_supported_version":"0.1.0","platforms":{}})");
  EXPECT_TRUE(read_manifest(home()));
}

}  // namespace
}  // namespace kestrow
