// Toasts through the system's toast service, WinRT's Windows.UI.Notifications. The Windows
// runtime entry points come from combase.dll by GetProcAddress, so the program still starts on a
// system without them (before Windows 8, or Wine): there Initialize just fails.
#include <inspectable.h>
#include <roapi.h>
#include <windows.h>
#include <winstring.h>

#include "src/kits/wintoast/wintoast.h"

namespace WinToastLib {

namespace {

// The WinRT interfaces used here, in their ABI slot order after IInspectable. COM objects are
// released, never deleted, so they have no virtual destructor (nor may they: it takes a slot).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct IToastNotifier : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(IInspectable* notification) = 0;
};
struct IToastNotificationManagerStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** notifier) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING id,
                                                              IToastNotifier** notifier) = 0;
};
struct IToastNotificationFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IInspectable* content,
                                                            IInspectable** notification) = 0;
};
struct IXmlDocumentIO : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
};
#pragma GCC diagnostic pop

constexpr IID kIidToastNotificationManagerStatics = {
    0x50ac103f,
    0xd235,
    0x4598,
    {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};
constexpr IID kIidToastNotificationFactory = {0x04124b20,
                                              0x82c6,
                                              0x4229,
                                              {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
constexpr IID kIidXmlDocument = {0xf7f3a506,
                                 0x1e87,
                                 0x42d6,
                                 {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
constexpr IID kIidXmlDocumentIO = {0x6cd0e74e,
                                   0xee65,
                                   0x4489,
                                   {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};

constexpr wchar_t kToastManagerClass[] = L"Windows.UI.Notifications.ToastNotificationManager";
constexpr wchar_t kToastNotificationClass[] = L"Windows.UI.Notifications.ToastNotification";
constexpr wchar_t kXmlDocumentClass[] = L"Windows.Data.Xml.Dom.XmlDocument";

// The runtime's entry points; all null when the system has none.
struct Runtime {
  decltype(&::RoInitialize) ro_initialize = nullptr;
  decltype(&::RoGetActivationFactory) get_activation_factory = nullptr;
  decltype(&::RoActivateInstance) activate_instance = nullptr;
  decltype(&::WindowsCreateString) create_string = nullptr;
  decltype(&::WindowsDeleteString) delete_string = nullptr;

  bool Load() {
    HMODULE combase = LoadLibraryW(L"combase.dll");
    if (!combase)
      return false;
    ro_initialize = Get<decltype(ro_initialize)>(combase, "RoInitialize");
    get_activation_factory =
        Get<decltype(get_activation_factory)>(combase, "RoGetActivationFactory");
    activate_instance = Get<decltype(activate_instance)>(combase, "RoActivateInstance");
    create_string = Get<decltype(create_string)>(combase, "WindowsCreateString");
    delete_string = Get<decltype(delete_string)>(combase, "WindowsDeleteString");
    return ro_initialize && get_activation_factory && activate_instance && create_string &&
           delete_string;
  }

  template <typename F>
  static F Get(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
};

// A runtime string that deletes itself.
class ScopedHString {
 public:
  ScopedHString(const Runtime& runtime, const std::wstring& text) : runtime_(runtime) {
    if (FAILED(runtime_.create_string(text.c_str(), static_cast<UINT32>(text.size()), &value_)))
      value_ = nullptr;
  }
  ScopedHString(const ScopedHString&) = delete;
  ScopedHString& operator=(const ScopedHString&) = delete;
  ~ScopedHString() {
    if (value_)
      runtime_.delete_string(value_);
  }
  // A null HSTRING is the empty string, so a failed creation shows as a failed call later.
  bool ok(const std::wstring& text) const { return value_ || text.empty(); }
  HSTRING get() const { return value_; }

 private:
  const Runtime& runtime_;
  HSTRING value_ = nullptr;
};

template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() { Reset(); }
  void Reset() {
    if (p_)
      p_->Release();
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** out() {
    Reset();
    return &p_;
  }
  void** out_void() { return reinterpret_cast<void**>(out()); }
  T* release() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  T* p_ = nullptr;
};

bool SetProcessAppUserModelId(const std::wstring& aumid) {
  using SetId = HRESULT(WINAPI*)(PCWSTR);
  HMODULE shell32 = LoadLibraryW(L"shell32.dll");
  if (!shell32)
    return false;
  auto set_id = Runtime::Get<SetId>(shell32, "SetCurrentProcessExplicitAppUserModelID");
  return set_id && SUCCEEDED(set_id(aumid.c_str()));
}

}  // namespace

struct WinToast::Service {
  Runtime runtime;
  IToastNotifier* notifier = nullptr;
  IToastNotificationFactory* toast_factory = nullptr;
  uint32_t next_id = 1;
};

bool WinToast::Initialize() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (service_)
    return true;
  if (app_name_.empty() || aumid_.empty())
    return false;
  auto service = std::make_unique<Service>();
  Runtime& rt = service->runtime;
  if (!rt.Load())
    return false;
  // This thread joins the multithreaded apartment unless it already lives in another one.
  const HRESULT init = rt.ro_initialize(RO_INIT_MULTITHREADED);
  if (FAILED(init) && init != RPC_E_CHANGED_MODE)
    return false;
  // The system supports toasts when its toast manager can be activated.
  ComRef<IToastNotificationManagerStatics> manager;
  {
    const std::wstring name = kToastManagerClass;
    ScopedHString hname(rt, name);
    if (!hname.ok(name) ||
        FAILED(rt.get_activation_factory(hname.get(), kIidToastNotificationManagerStatics,
                                         manager.out_void())))
      return false;
  }
  ComRef<IToastNotificationFactory> toast_factory;
  {
    const std::wstring name = kToastNotificationClass;
    ScopedHString hname(rt, name);
    if (!hname.ok(name) ||
        FAILED(rt.get_activation_factory(hname.get(), kIidToastNotificationFactory,
                                         toast_factory.out_void())))
      return false;
  }
  if (!ValidateShortcut() || !SetProcessAppUserModelId(aumid_))
    return false;
  ComRef<IToastNotifier> notifier;
  {
    ScopedHString id(rt, aumid_);
    if (!id.ok(aumid_) || FAILED(manager->CreateToastNotifierWithId(id.get(), notifier.out())))
      return false;
  }
  service->notifier = notifier.release();
  service->toast_factory = toast_factory.release();
  service_ = service.release();
  return true;
}

int64_t WinToast::ShowToast(const WinToastTemplate& toast,
                            std::shared_ptr<IWinToastHandler> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!service_ || !handler)
    return -1;
  const Runtime& rt = service_->runtime;
  bool shown = false;
  ComRef<IInspectable> document;
  ComRef<IXmlDocumentIO> document_io;
  ComRef<IInspectable> xml_document;
  ComRef<IInspectable> notification;
  const std::wstring class_name = kXmlDocumentClass;
  const std::wstring xml = ToastXml(toast);
  ScopedHString hclass(rt, class_name);
  ScopedHString hxml(rt, xml);
  if (hclass.ok(class_name) && hxml.ok(xml) &&
      SUCCEEDED(rt.activate_instance(hclass.get(), document.out())) &&
      SUCCEEDED(document->QueryInterface(kIidXmlDocumentIO, document_io.out_void())) &&
      SUCCEEDED(document_io->LoadXml(hxml.get())) &&
      SUCCEEDED(document->QueryInterface(kIidXmlDocument, xml_document.out_void())) &&
      SUCCEEDED(service_->toast_factory->CreateToastNotification(xml_document.get(),
                                                                 notification.out()))) {
    shown = SUCCEEDED(service_->notifier->Show(notification.get()));
  }
  if (!shown) {
    handler->ToastFailed();
    return -1;
  }
  const uint32_t id = service_->next_id++;
  KeepHandler(id, std::move(handler));
  return id;
}

void WinToast::Disconnect() {
  if (service_) {
    service_->notifier->Release();
    service_->toast_factory->Release();
    delete service_;
  }
  service_ = nullptr;
  handlers_.clear();
}

}  // namespace WinToastLib
