// The page model against the table of render cases and error sequences that the page's own
// script is held to as well.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "page/page_model.h"
#include "quoted_texts.h"
#include "render_cases.h"

namespace kestrow::desktop {
namespace {

using nlohmann::json;

// Parsed once, on the first call, into a function-local static that every test in this file
// shares; malformed table text makes the parse throw.
const json& cases() {
  static const json table = json::parse(testing::kRenderCases);
  return table;
}

// A JSON null becomes an empty optional; any other value must be a string, or get throws.
std::optional<std::string> text_or_null(const json& v) {
  return v.is_null() ? std::nullopt : std::optional(v.get<std::string>());
}

// Every key must be present in the case's status, because at() throws on a missing one.
StatusView status_from(const json& s) {
  StatusView view;
  view.version = s.at("version");
  view.paired = s.at("paired");
  view.link_id = text_or_null(s.at("link_id"));
  view.pending_code = text_or_null(s.at("pending_code"));
  // A null expiry leaves the field at its default instead of reading a number.
  if (!s.at("pending_expires_at").is_null()) view.pending_expires_at = s.at("pending_expires_at");
  view.session_active = s.at("session_active");
  view.update_verdict = s.at("update_verdict");
  return view;
}

// The element's text in `lang`: one text for both languages, or one per language.
std::string expected_text(const json& element, const char* lang) {
  // For example, {"text": "x"} gives "x" in both languages, while {"text": {"en": "a", "zh": "b"}}
  // gives "b" for "zh".
  const json& text = element.at("text");
  return text.is_string() ? text.get<std::string>() : text.at(lang).get<std::string>();
}

// code selects a case's per-language texts; tag is what page_language is given.
struct Language {
  const char* code;
  const char* tag;
};
constexpr Language kLanguages[] = {{"en", "en-US"}, {"zh", "zh-CN"}};

TEST(PageModel, RendersEveryCaseOfTheSharedTableInBothLanguages) {
  // A lower bound, so an empty or truncated table cannot pass without checking anything.
  ASSERT_GE(cases().at("render").size(), 10u);
  for (const Language& lang : kLanguages) {
    const Utf8PageTexts& texts = page_texts(page_language(lang.tag));
    for (const json& c : cases().at("render")) {
      SCOPED_TRACE(c.at("name").get<std::string>() + " (" + lang.code + ")");
      const StatusView status = status_from(c.at("status"));
      // Holds the seconds from the formatter's last call; it stays empty when the model never
      // formats a time.
      std::optional<std::int64_t> formatted;
      const auto local_time = [&](std::int64_t seconds) {
        formatted = seconds;
        // A fixed text, so the expected expiry can be built by putting it in place of {time}.
        return std::string("12/31/2029, 4:00:00 PM");
      };
      const PageModel page = page_model(status, texts, local_time);
      const json& e = c.at("elements");

      EXPECT_EQ(page.version, expected_text(e.at("version"), lang.code));
      EXPECT_EQ(page.badge, expected_text(e.at("pairBadge"), lang.code));
      EXPECT_EQ(page.badge_on, e.at("pairBadge").at("on").get<bool>());
      EXPECT_EQ(page.pairing_state, expected_text(e.at("pairingState"), lang.code));
      // ASSERT, not EXPECT, so a missing pending part is never dereferenced below.
      ASSERT_EQ(page.pending.has_value(), e.at("pendingBox").at("shown").get<bool>());
      if (page.pending) {
        EXPECT_EQ(page.pending->code, expected_text(e.at("pendingCode"), lang.code));
        // {time} is the formatter's text, for the status's own expiry.
        const std::string expiry = expected_text(e.at("pendingExpiry"), lang.code);
        EXPECT_EQ(page.pending->expiry, filled(expiry, "{time}", "12/31/2029, 4:00:00 PM"));
        // An empty expected expiry means the formatter must not be called; otherwise it must have
        // been given the status's own pending_expires_at.
        EXPECT_EQ(formatted, expiry.empty() ? std::nullopt : status.pending_expires_at);
      } else {
        // When the box is hidden, the case must not describe its code or its expiry.
        EXPECT_FALSE(e.contains("pendingCode") || e.contains("pendingExpiry"));
      }
      EXPECT_EQ(page.begin_enabled, e.at("btnBegin").at("enabled").get<bool>());
      EXPECT_EQ(page.unbind_enabled, e.at("btnUnbind").at("enabled").get<bool>());
      EXPECT_EQ(page.end_session_enabled, e.at("btnEndSession").at("enabled").get<bool>());
      EXPECT_EQ(page.session_state, expected_text(e.at("sessionState"), lang.code));
      EXPECT_EQ(page.update_state, expected_text(e.at("updateState"), lang.code));
    }
  }
}

TEST(PageModel, ErrorLineFollowsEverySequenceOfTheSharedTable) {
  for (const Language& lang : kLanguages) {
    const Utf8PageTexts& texts = page_texts(page_language(lang.tag));
    for (const json& sequence : cases().at("errors")) {
      // Each sequence starts on a fresh ErrorLine, so no error text carries over from one sequence
      // to the next.
      ErrorLine line;
      int n = 0;
      for (const json& step : sequence.at("steps")) {
        SCOPED_TRACE(sequence.at("name").get<std::string>() + ", step " + std::to_string(++n) +
                     " (" + lang.code + ")");
        // The keys are checked in this order, so "read" wins if a step holds more than one of
        // them.
        if (step.contains("read")) {
          line.status_read(text_or_null(step.at("read")));
        } else if (step.contains("act")) {
          line.action(text_or_null(step.at("act")));
          // The status is read again after every action.
          line.status_read(text_or_null(step.value("read_after", json())));
        } else {
          line.switch_change(text_or_null(step.at("switch")));
        }
        // An empty expected text means the line must be hidden, as the next check requires.
        const std::string want = step.at("shows").at(lang.code);
        EXPECT_EQ(line.text(texts), want);
        EXPECT_EQ(line.shown(), !want.empty());
      }
    }
  }
}

TEST(PageModel, LanguageIsChineseForAnyChineseTagAndEnglishOtherwise) {
  // Any casing of "zh" counts, followed by nothing, by "-" or by "_".
  for (const char* tag : {"zh", "zh-CN", "zh-TW", "ZH-hk", "zh_Hant"}) {
    EXPECT_EQ(page_language(tag), PageLanguage::kChinese) << tag;
  }
  // "x-zh" shows that "zh" appearing later in a tag does not make it Chinese.
  for (const char* tag : {"", "en", "en-GB", "de", "cz", "x-zh"}) {
    EXPECT_EQ(page_language(tag), PageLanguage::kEnglish) << tag;
  }
}

TEST(PageTexts, QuotesAndBackslashesSurviveTheGenerator) {
  namespace quoted = kestrow::testing::quoted;
  // The expected values are written in C++ escapes, so each quote and each backslash must come
  // through the generator exactly once.
  EXPECT_STREQ(quoted::utf8_page_texts_en.quoted, "Say \"hi\" to C:\\Users\\");
  EXPECT_STREQ(quoted::utf8_page_texts_zh.quoted, "“引号” \"ok\" \\");
  EXPECT_STREQ(quoted::utf8_page_texts_zh.plain, "普通");
}

}  // namespace
}  // namespace kestrow::desktop
