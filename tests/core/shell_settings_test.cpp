/*
 * Tests the saved shell settings file and the autostart logic built on it, using a temporary home
 * and a fake autostart control. Saving writes a fixed pretty JSON form with mode 0600 through a
 * temporary sibling file that must not be left behind. Loading is strict and falls back to an
 * undecided default for a missing, unreadable or malformed file. autostart_init registers
 * autostart only while no decision is recorded and then saves the decision. autostart_set changes
 * the registration, records the decision and reports the state read back.
 */
#include "shell_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>

#include "bad_input.h"
#include "platform/os_error.h"
#include "temp_home.h"

namespace kestrow {
namespace {

namespace fs = std::filesystem;

// The exact bytes save_shell_settings writes for each value: two-space indent, a space after the
// colon and no final newline.
const std::string kDecided = "{\n  \"autostart_decided\": true\n}";
const std::string kUndecided = "{\n  \"autostart_decided\": false\n}";

// Stands in for the sign-in registration; each operation can be told to fail.
class FakeAutostart : public AutostartControl {
 public:
  bool registered = false;
  std::optional<std::string> set_error;
  std::optional<std::string> query_error;
  // Counts every set_enabled call, failed ones included, because the increment comes before the
  // error check.
  int set_calls = 0;

  Result<bool> enabled() override {
    // A query error takes precedence over the registered flag, so a failing query never reports a
    // state.
    if (query_error) return fail(*query_error);
    return registered;
  }
  Result<void> set_enabled(bool on) override {
    ++set_calls;
    // A failing set leaves registered unchanged, so a test can see that nothing was applied.
    if (set_error) return fail(*set_error);
    registered = on;
    return {};
  }
};

class ShellSettingsTest : public testing::TempHome {
 protected:
  fs::path file() const { return home() / "shell-state.json"; }
  void write(const std::string& bytes) const { testing::write_text(file(), bytes); }
  std::string contents() const { return testing::read_text(file()); }
};

TEST_F(ShellSettingsTest, SavedFileIsExactlyThePrettyForm) {
  ASSERT_TRUE(save_shell_settings(ShellSettings{true}, home()));
  EXPECT_EQ(contents(), kDecided);
  // 31 bytes: brace, newline, two spaces, the 19-character quoted member name, colon, space, the
  // four letters of true, newline, brace.
  EXPECT_EQ(fs::file_size(file()), 31u);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A leftover file with the temporary prefix would mean the save did not rename or remove its
  // temporary file.
  EXPECT_TRUE(testing::names_starting_with(home(), "shell-state.json.tmp").empty());

  ASSERT_TRUE(save_shell_settings(ShellSettings{false}, home()));
  EXPECT_EQ(contents(), kUndecided);
  // Round trip: the false form loads back as undecided.
  EXPECT_FALSE(load_shell_settings(home()).autostart_decided);
}

TEST_F(ShellSettingsTest, SaveFailureIsTheBareOsDescription) {
  // A directory in the file's place makes the final step fail, and the error must be the system
  // text for EISDIR with nothing added.
  fs::create_directories(file());
  const auto r = save_shell_settings(ShellSettings{true}, home());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), os_error_text(EISDIR));
  EXPECT_TRUE(testing::names_starting_with(home(), "shell-state.json.tmp").empty());
}

TEST_F(ShellSettingsTest, ReadingTable) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: no file
    bool want;
  };
  // Only a top-level object whose autostart_decided member is the literal true, given once, with
  // optional trailing white space and no byte-order mark, reads as decided; every other case loads
  // as false.
  const Case cases[] = {
      {"no file", std::nullopt, false},
      {"decided", kDecided, true},
      {"compact", R"({"autostart_decided":true})", true},
      {"white space after the document", kDecided + "\n\r\n\t ", true},
      {"explicitly false", kUndecided, false},
      {"empty object", "{}", false},
      {"extra member ignored", R"({"theme":{"a":[1,null]},"autostart_decided":true})", true},
      {"value 1", R"({"autostart_decided":1})", false},
      {"value string", R"({"autostart_decided":"true"})", false},
      {"value null", R"({"autostart_decided":null})", false},
      {"member twice", R"({"autostart_decided":true,"autostart_decided":true})", false},
      {"top level array", R"([{"autostart_decided":true}])", false},
      {"top level true", "true", false},
      {"trailing text", kDecided + " x", false},
      {"byte-order mark", "\xEF\xBB\xBF" + kDecided, false},
      {"upper-case member", R"({"Autostart_decided":true})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing first keeps the previous case's file from leaking into a case that has no file.
    fs::remove(file());
    if (c.bytes) write(*c.bytes);
    EXPECT_EQ(load_shell_settings(home()).autostart_decided, c.want);
  }
}

TEST_F(ShellSettingsTest, UnreadableLocationsGiveDefaults) {
  // Both a directory in the file's place and a home that does not exist load as the undecided
  // default rather than failing.
  fs::create_directories(file());
  EXPECT_FALSE(load_shell_settings(home()).autostart_decided);
  EXPECT_FALSE(load_shell_settings(home() / "missing").autostart_decided);
}

TEST_F(ShellSettingsTest, BadInputGivesDefaults) {
  const std::string valid = R"({"x":"@","autostart_decided":true})";
  // bad_inputs derives broken variants from this valid document; each must load as undecided.
  for (const auto& input : testing::bad_inputs(valid)) {
    SCOPED_TRACE(input.name);
    write(input.bytes);
    EXPECT_FALSE(load_shell_settings(home()).autostart_decided);
  }
  // The same document with an empty string loads as decided, so the refusals above come from the
  // variants and not from the base document.
  write(R"({"x":"","autostart_decided":true})");
  EXPECT_TRUE(load_shell_settings(home()).autostart_decided);
}

TEST_F(ShellSettingsTest, InitTable) {
  struct Case {
    const char* name;
    std::optional<std::string> file_before;  // none: no file
    bool registered_before;
    std::string want;  // result text, or the error
    bool registered_after;
    std::optional<std::string> file_after;  // none: no file
    int set_calls;
  };
  // An undecided file (missing, empty object, non-boolean value or false) leads to one
  // set_enabled(true) call and a rewrite to kDecided that drops extra members. A decided file
  // leaves the registration and the file untouched and reports the current registration.
  const Case cases[] = {
      {"first start registers", std::nullopt, false, "EnabledOnFirstRun", true, kDecided, 1},
      {"user switched it off", kDecided, false, "LeftAsIs(false)", false, kDecided, 0},
      {"still registered", kDecided, true, "LeftAsIs(true)", true, kDecided, 0},
      {"empty object is undecided", "{}", false, "EnabledOnFirstRun", true, kDecided, 1},
      {"value 1 is undecided", R"({"autostart_decided":1})", false, "EnabledOnFirstRun", true,
       kDecided, 1},
      {"extra member dropped on write", R"({"autostart_decided":false,"theme":"dark"})", true,
       "EnabledOnFirstRun", true, kDecided, 1},
      {"extra member ignored when decided", R"({"theme":"dark","autostart_decided":true})", false,
       "LeftAsIs(false)", false, R"({"theme":"dark","autostart_decided":true})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file());
    if (c.file_before) write(*c.file_before);
    FakeAutostart control;
    control.registered = c.registered_before;
    // settings is passed by reference so that autostart_init can mark it decided in memory.
    ShellSettings settings = load_shell_settings(home());

    const auto r = autostart_init(control, settings, home());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text(), c.want);
    // After any successful init the in-memory setting is decided, whichever path was taken.
    EXPECT_TRUE(settings.autostart_decided);
    EXPECT_EQ(control.registered, c.registered_after);
    EXPECT_EQ(control.set_calls, c.set_calls);
    // ASSERT rather than EXPECT so that contents() is never read from a file that is absent.
    ASSERT_EQ(fs::exists(file()), c.file_after.has_value());
    if (c.file_after) {
      EXPECT_EQ(contents(), *c.file_after);
    }
  }
}

TEST_F(ShellSettingsTest, InitFailedRegistrationIsRetriedNextStart) {
  FakeAutostart control;
  control.set_error = "cannot write autostart entry";
  ShellSettings settings = load_shell_settings(home());
  // A failed registration must record the decision neither in memory nor on disk, so the next
  // start tries again.
  const auto first = autostart_init(control, settings, home());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "cannot write autostart entry");
  EXPECT_FALSE(settings.autostart_decided);
  EXPECT_FALSE(fs::exists(file()));

  control.set_error.reset();
  // Reloading from disk stands in for the next start.
  settings = load_shell_settings(home());
  const auto second = autostart_init(control, settings, home());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->text(), "EnabledOnFirstRun");
  EXPECT_TRUE(control.registered);
}

TEST_F(ShellSettingsTest, InitQueryAndSaveFailures) {
  FakeAutostart control;
  control.query_error = "cannot read autostart entry";
  ShellSettings decided{true};
  // Even a decided setting queries the registration; the query error is returned and no set is
  // attempted.
  const auto queried = autostart_init(control, decided, home());
  ASSERT_FALSE(queried);
  EXPECT_EQ(queried.error(), "cannot read autostart entry");
  EXPECT_EQ(control.set_calls, 0);

  // The registration is already made when the file cannot be written; the decision holds
  // in memory for the rest of the run.
  fs::create_directories(file());
  // A default-constructed setting is undecided, so init goes on to register and then to save.
  ShellSettings undecided;
  const auto saved = autostart_init(control, undecided, home());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), os_error_text(EISDIR));
  EXPECT_TRUE(control.registered);
  EXPECT_TRUE(undecided.autostart_decided);
}

TEST_F(ShellSettingsTest, SetRecordsTheDecisionAndReportsTheSystemState) {
  FakeAutostart control;
  control.registered = true;
  ShellSettings settings;
  // Turning autostart off returns the state read back after the change, here false, and saves the
  // decision.
  const auto off = autostart_set(control, settings, home(), false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(*off);
  EXPECT_FALSE(control.registered);
  EXPECT_TRUE(settings.autostart_decided);
  EXPECT_EQ(contents(), kDecided);

  // A state that cannot be read back after the change is an error; the change itself stands.
  control.query_error = "cannot read autostart entry";
  const auto unknown = autostart_set(control, settings, home(), true);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "cannot read autostart entry");
  EXPECT_TRUE(control.registered);
}

TEST_F(ShellSettingsTest, SetFailureChangesNothing) {
  FakeAutostart control;
  control.set_error = "denied";
  ShellSettings settings;
  // A refused set_enabled leaves both the in-memory decision and the file unchanged.
  const auto r = autostart_set(control, settings, home(), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "denied");
  EXPECT_FALSE(settings.autostart_decided);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ShellSettingsTest, SetSaveFailureReturnsTheSaveError) {
  FakeAutostart control;
  fs::create_directories(file());
  ShellSettings settings;
  // The registration succeeds before the save fails, so the system state has changed even though
  // the save error is returned.
  const auto r = autostart_set(control, settings, home(), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), os_error_text(EISDIR));
  EXPECT_TRUE(control.registered);
}

}  // namespace
}  // namespace kestrow
