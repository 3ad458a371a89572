// The entry point of the page library: the web view with the embedded page and the bridge.
#include <QDynamicPropertyChangeEvent>
#include <QJsonDocument>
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
    profile_ = make_profile(nullptr, [this] { return scheme_; });
    bridge_ = new Bridge(call, this);
    page_ = new AppPage(profile_, bridge_, nullptr);
    setPage(page_);
    setUrl(page_url());
  }
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;
  ~PageView() override {
    delete page_;
    delete profile_;
  }

 protected:
  // The shell sets the desktop's state on the view: the page gets it, and the view takes the
  // desktop's text size as its zoom, so the whole page grows with the text and stays laid out.
  bool event(QEvent* event) override {
    if (event->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == kStateProperty) {
      const QString state = property(kStateProperty).toString();
      bridge_->set_desktop(state);
      const QJsonDocument desktop = QJsonDocument::fromJson(state.toUtf8());
      const double scale = desktop["textScale"].toDouble(1.0);
      if (scale >= 1.0 && scale <= 4.0) page_->setZoomFactor(scale);
      // Served with the page, and the view's own ground before the page paints.
      scheme_ = desktop["scheme"].toString();
      page_->setBackgroundColor(scheme_ == QLatin1String("dark") ? QColor(0x17, 0x17, 0x1c)
                                                                 : QColor(0xf6, 0xf6, 0xf8));
    }
    return QWebEngineView::event(event);
  }

 private:
  static constexpr char kStateProperty[] = "kestrowDesktop";

  QWebEngineProfile* profile_ = nullptr;
  AppPage* page_ = nullptr;
  Bridge* bridge_ = nullptr;
  QString scheme_;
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
