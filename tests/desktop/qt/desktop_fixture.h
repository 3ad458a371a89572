// The real program under Xvfb: real window, real page, real bridge, real tray. The fixture the
// start-up, tray and guard tests share.
#pragma once

#include <stdlib.h>

#include <QJsonArray>
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "program_harness.h"

namespace kestrow::testing {

// A cold web engine start on a busy machine.
inline constexpr auto kStart = std::chrono::seconds(60);

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Screen::get().ok()) << "no Xvfb display with a tray";
    Screen::get().make_current();
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrow-desktop-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    std::filesystem::create_directories(home());
  }
  void TearDown() override {
    program_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path autostart_entry() const {
    return root_ / "config" / "autostart" / "app.kestrow.Kestrow.desktop";
  }

  // Starts the program and waits for its start-up procedure to have run.
  Program& launch(std::map<std::string, std::optional<std::string>> env = {},
                  bool minimized = false, const Screen* screen = nullptr) {
    program_ = std::make_unique<Program>(
        Launch{.root = root_, .env = std::move(env), .minimized = minimized, .screen = screen});
    EXPECT_TRUE(program_->started());
    EXPECT_TRUE(wait_log_line(
        home(), std::string("start mode=gui minimized=") + (minimized ? "true" : "false"), kStart))
        << program_->output();
    return *program_;
  }
  // Starts the program and connects to its page once the first status is rendered.
  Program& start(std::map<std::string, std::optional<std::string>> env = {},
                 bool minimized = false) {
    program_ = std::make_unique<Program>(
        Launch{.root = root_, .env = std::move(env), .minimized = minimized});
    EXPECT_TRUE(program_->started());
    page_ = std::make_unique<Page>();
    EXPECT_TRUE(page_->connect(program_->debug_port(), kStart)) << program_->output();
    EXPECT_TRUE(page_->wait_true("document.getElementById('version').textContent !== ''"))
        << program_->output();
    return *program_;
  }
  Page& page() { return *page_; }
  bool disabled(const char* id) {
    return page().eval(QString("document.getElementById('%1').disabled").arg(id)).toBool();
  }
  // Records every text the error box shows from now on: an action's error can be hidden again
  // by the status read that follows it within milliseconds.
  void watch_errors() {
    page().eval(R"JS(
      window.__seen = [];
      new MutationObserver(() => {
        const box = document.getElementById('errorBox');
        if (!box.hidden) window.__seen.push(box.textContent);
      }).observe(document.getElementById('errorBox'),
                 { attributes: true, childList: true, characterData: true, subtree: true });
    )JS");
  }
  QStringList seen_errors() {
    QStringList out;
    for (const auto& v : page().eval("window.__seen").toArray()) out << v.toString();
    return out;
  }
  void shoot(const char* name) { screenshot(std::filesystem::path(KESTROW_ARTEFACTS) / name); }

  std::filesystem::path root_;
  std::unique_ptr<Program> program_;
  std::unique_ptr<Page> page_;
};

}  // namespace kestrow::testing
