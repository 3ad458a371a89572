#include "status_view.h"

#include "platform/system_library_win.h"

namespace kestrow::desktop {
namespace {

// Not in every SDK's headers: the live-region property of UI Automation and its two settings.
constexpr GUID kLiveSettingProperty = {
    0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
enum LiveSetting : LONG { kPolite = 1, kAssertive = 2 };

void annotate(IAccPropServices* annotations, HWND control, const GUID& property, LONG value) {
  VARIANT v{};
  v.vt = VT_I4;
  v.lVal = value;
  (void)annotations->SetHwndProp(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, property,
                                 v);
}

}  // namespace

// Called when an assistive technology first asks for an accessible object: COM and the
// annotation service are loaded then, not at start, since most starts of a tray program never
// meet one. A new code is announced politely, an error at once.
void StatusWindow::Impl::start_annotations() {
  if (annotations_started) return;
  annotations_started = true;
  const auto initialize =
      system_function<decltype(::CoInitializeEx)>(L"ole32.dll", "CoInitializeEx");
  const auto create =
      system_function<decltype(::CoCreateInstance)>(L"ole32.dll", "CoCreateInstance");
  if (initialize == nullptr || create == nullptr) return;
  (void)initialize(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(create(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                    reinterpret_cast<void**>(&annotations)))) {
    annotations = nullptr;
    return;
  }
  annotate(annotations, at(kPendingCode), kLiveSettingProperty, kPolite);
  annotate(annotations, at(kError), kLiveSettingProperty, kAssertive);
  for (const auto& [id, name] : names) set_name(id, name);
}

void StatusWindow::Impl::stop_annotations() {
  if (annotations) annotations->Release();
  annotations = nullptr;
}

// The accessible name, where it differs from the shown text.
void StatusWindow::Impl::set_name(Id id, const std::wstring& text) {
  names[id] = text;
  if (!annotations) return;
  (void)annotations->SetHwndPropStr(at(id), static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                    PROPID_ACC_NAME, text.c_str());
}

// A live region changed: screen readers read it out, without the focus going there.
void StatusWindow::Impl::announce(PageElement element) {
  // Before the controls are made, the window has never been shown: no one to tell.
  if (const Row* row = row_showing(element); row && made()) {
    ::NotifyWinEvent(EVENT_OBJECT_LIVEREGIONCHANGED, at(row->id), OBJID_CLIENT, CHILDID_SELF);
  }
}

}  // namespace kestrow::desktop
