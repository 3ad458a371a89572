#include "status_view.h"

namespace kestrow::desktop {
namespace {

// Not in every SDK's headers: the live-region property of UI Automation and its two settings.
constexpr GUID kLiveSettingProperty = {
    0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
enum LiveSetting : LONG { kPolite = 1, kAssertive = 2 };

void annotate(IAccPropServices* annotations, HWND control, const GUID& property, LONG value) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  (void)annotations->SetHwndProp(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, property,
                                 v);
}

}  // namespace

// A new code is announced politely, an error at once.
void StatusWindow::Impl::start_annotations() {
  if (FAILED(::CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IAccPropServices, reinterpret_cast<void**>(&annotations)))) {
    annotations = nullptr;
    return;
  }
  annotate(annotations, at(kPendingCode), kLiveSettingProperty, kPolite);
  annotate(annotations, at(kError), kLiveSettingProperty, kAssertive);
}

void StatusWindow::Impl::stop_annotations() {
  if (annotations) annotations->Release();
  annotations = nullptr;
}

// The accessible name, where it differs from the shown text.
void StatusWindow::Impl::set_name(Id id, const std::wstring& text) {
  if (!annotations) return;
  (void)annotations->SetHwndPropStr(at(id), static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                    PROPID_ACC_NAME, text.c_str());
}

// A live region changed: screen readers read it out, without the focus going there.
void StatusWindow::Impl::announce(PageElement element) {
  if (const Row* row = row_showing(element)) {
    ::NotifyWinEvent(EVENT_OBJECT_LIVEREGIONCHANGED, at(row->id), OBJID_CLIENT, CHILDID_SELF);
  }
}

}  // namespace kestrow::desktop
