// The entry point of the page library: the web view with the embedded page and the bridge.
#include <QQuickWindow>
#include <QWebEngineView>

#include "bridge.h"
#include "page_entry.h"
#include "page_scheme.h"
#include "web_page.h"

namespace kestrow::desktop {
namespace {

// The view owns its page and the page's profile, and lets them go page first.
class PageView : public QWebEngineView {
 public:
  PageView(QWidget* parent, const CommandCall& call) : QWebEngineView(parent) {
    profile_ = make_profile(nullptr);
    page_ = new AppPage(profile_, new Bridge(call, this), nullptr);
    setPage(page_);
    setUrl(page_url());
  }
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;
  ~PageView() override {
    delete page_;
    delete profile_;
  }

 private:
  QWebEngineProfile* profile_ = nullptr;
  AppPage* page_ = nullptr;
};

}  // namespace
}  // namespace kestrow::desktop

extern "C" __attribute__((visibility("default"))) QWidget* kestrow_page_create(
    QWidget* parent, const kestrow::desktop::CommandCall* call) {
  // One small static page needs no OpenGL: software composition keeps the GL driver (and the
  // compiler it loads) out of the process. Before the first view exists.
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  kestrow::desktop::register_page_scheme();
  return new kestrow::desktop::PageView(parent, *call);
}
