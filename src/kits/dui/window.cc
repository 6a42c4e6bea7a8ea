/*
 * Ties a control tree built from layout XML to a host that shows it, and renders that tree into a
 * bitmap. Messages, tasks and close requests are put into a mailbox and run later by
 * DispatchPosted, while timers sit in a map that FireDueTimers walks. A layout has to be loaded
 * before Create, which takes the window's size from it. Changes only set the dirty and
 * stale-layout flags; the next Render does the layout and painting. Sizes and positions are layout
 * pixels until Render applies the scale.
 */
#include "src/kits/dui/window.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "src/kits/dui/builder.h"
#include "src/kits/dui/dispatcher.h"
#include "src/kits/dui/log.h"
#include "src/kits/dui/skin.h"
#include "src/platform/resources.h"

namespace dui {

Window::Window(std::shared_ptr<Skin> skin)
    : skin_(std::move(skin)), mailbox_(std::make_shared<Mailbox>(Dispatcher::Current().waker())) {
  Dispatcher::Current().Add(this);
}

// The owner may already be gone, so the dispatcher is asked about it before it is touched. The
// controls are destroyed here in the body, while timers_ and the other members they call back into
// still exist.
Window::~Window() {
  mailbox_->Shut();
  Dispatcher::Current().Remove(this);
  if (owner_ && Dispatcher::Current().Contains(owner_) && owner_->host_) {
    owner_->host_->SetInputEnabled(true);
  }
  // Controls unregister their timers and mouse state as they go.
  root_.reset();
  host_.reset();
}

// A window without a skin has nowhere to read from and fails like a missing file. When building
// fails, the current tree, fonts and size stay in place.
bool Window::Load(std::string_view layout_file) {
  std::optional<std::string> xml = skin_ ? skin_->Read(layout_file) : std::nullopt;
  if (!xml) {
    Log("layout missing: " + std::string(layout_file));
    return false;
  }
  std::string error;
  BuiltLayout built = BuildLayout(*xml, attributes_, &error);
  if (!built.root) {
    Log("layout " + std::string(layout_file) + ": " + error);
    return false;
  }
  fonts_ = std::move(built.fonts);
  default_font_ = built.default_font;
  size_ = attributes_.size;
  SetRoot(std::move(built.root));
  return true;
}

bool Window::LoadXml(std::string_view xml, const ControlFactory& factory) {
  std::string error;
  BuiltLayout built = BuildLayout(xml, attributes_, &error, factory);
  if (!built.root) {
    Log("layout: " + error);
    return false;
  }
  fonts_ = std::move(built.fonts);
  default_font_ = built.default_font;
  size_ = attributes_.size;
  SetRoot(std::move(built.root));
  return true;
}

// The root must not be null. Assigning it destroys the previous tree before the new one is
// attached to the window.
void Window::SetRoot(std::unique_ptr<Control> root) {
  root_ = std::move(root);
  root_->SetWindow(this, nullptr);
  NeedLayout();
}

bool Window::Create(Window* owner, const std::string& title, HostKind kind) {
  owner_ = owner;
  title_ = title;
  host_ = CreateHost(kind, this, owner ? owner->host_.get() : nullptr);
  // A Win32 window is registered under its class as it is made; X11 sets WM_CLASS after.
  if (host_ && !class_name_.empty())
    host_->SetClassName(class_name_);
  if (!host_ || !host_->Create(title, size_, owner ? owner->host_.get() : nullptr)) {
    Log("window host could not be created");
    host_.reset();
    return false;
  }
  // SetIcon may have run before there was a host; the pixels it kept are handed over now.
  if (!icon_.empty())
    host_->SetIcon(icon_);
  if (!class_name_.empty())
    host_->SetClassName(class_name_);
  // Sent last, so a handler finds the host ready. A hook installed after Create does not see it.
  SendNotify(root_.get(), "windowinit");
  return true;
}

void Window::SetTitle(const std::string& title) {
  title_ = title;
  if (host_)
    host_->SetTitle(title);
}

void Window::SetClassName(std::string name) {
  class_name_ = std::move(name);
  if (host_)
    host_->SetClassName(class_name_);
}

void Window::Show(bool show) {
  if (host_)
    host_->Show(show);
  if (show)
    minimized_ = false;
}

void Window::CenterWindow() {
  if (host_)
    host_->Center(owner_ ? owner_->host_.get() : nullptr);
}

void Window::BringToFront() {
  minimized_ = false;
  if (host_)
    host_->BringToFront();
}

namespace {

// _NET_WM_ICON and Windows icons want straight alpha.
std::vector<uint32_t> IconCardinals(const Bitmap& image) {
  // The layout is width, height, then the pixels: a 16x16 image gives 2 + 256 = 258 entries.
  std::vector<uint32_t> out;
  out.reserve(2 + image.pixels.size());
  out.push_back(static_cast<uint32_t>(image.width));
  out.push_back(static_cast<uint32_t>(image.height));
  for (uint32_t p : image.pixels)
    out.push_back(Unpremultiply(p));
  return out;
}

}  // namespace

bool Window::SetIcon(std::string_view resource_type, int id) {
#ifdef _WIN32
  // On Windows the program's ICON resource is an icon group, which the window classes carry
  // already (task bar, Alt+Tab); there is no PNG to read.
  if (resource_type == "ICON") {
    // Loading only checks that the resource exists. Nothing is stored in icon_, so Create has no
    // icon to pass on for this case.
    if (LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id)))
      return true;
    Log("icon resource missing: ICON/" + std::to_string(id));
    return false;
  }
#endif
  std::optional<std::span<const uint8_t>> bytes = platform::FindResource(resource_type, id);
  if (!bytes) {
    Log("icon resource missing: " + std::string(resource_type) + "/" + std::to_string(id));
    return false;
  }
  std::optional<Bitmap> image = DecodePng(*bytes);
  if (image)
    icon_ = IconCardinals(*image);
  if (!image) {
    Log("icon resource is not a PNG: " + std::string(resource_type) + "/" + std::to_string(id));
    return false;
  }
  if (host_)
    host_->SetIcon(icon_);
  return true;
}

// Blocks until Finish sets closed_, with the owner's input off meanwhile. A window that is already
// closed skips the loop and returns its earlier result.
int Window::ShowModal() {
  Show(true);
  if (host_)
    host_->Focus();
  Window* owner = owner_;
  if (owner && owner->host_)
    owner->host_->SetInputEnabled(false);
  Dispatcher& d = Dispatcher::Current();
  while (!closed_)
    d.RunOnce([this] { return closed_; });
  // Handlers run by the loop may have destroyed the owner, so the saved pointer is looked up
  // before use.
  if (owner && d.Contains(owner) && owner->host_) {
    owner->host_->SetInputEnabled(true);
    owner->host_->Focus();
  }
  return result_;
}

// Only posts the request, so the window is still open when this returns. After Close(5),
// DispatchPosted passes 5 to HandleClose, and ShowModal returns 5 unless the close hook refuses.
void Window::Close(int result) {
  Poster(mailbox_).Close(result);
}

void Window::HandleClose(int result) {
  if (closed_)
    return;
  if (close_hook_ && !close_hook_(result))
    return;
  Finish(result);
}

// Closes without asking the close hook. closed_ is set before the owned windows are visited, so a
// nested call for this window returns at once and the first result stands.
void Window::Finish(int result) {
  if (closed_)
    return;
  closed_ = true;
  result_ = result;
  if (host_ && !host_->Lost())
    host_->Show(false);
  // Owned windows keep their own result (what a box answers when nobody clicked).
  Dispatcher& d = Dispatcher::Current();
  for (Window* w : d.Windows()) {
    if (w != this && w->owner_ == this && d.Contains(w))
      w->Finish(w->result_);
  }
}

void Window::HandleDisplayLost(int result) {
  if (closed_)
    return;
  if (display_lost_hook_) {
    // The hook is moved out before it runs, so it is called at most once even if the loss is
    // reported again from inside it.
    auto hook = std::move(display_lost_hook_);
    display_lost_hook_ = nullptr;
    hook();
  }
  Finish(result);
}

void Window::Minimize() {
  minimized_ = true;
  if (host_)
    host_->Minimize();
}

void Window::Resize(int width, int height) {
  size_ = {width, height};
  if (host_)
    host_->Resize(size_);
  NeedLayout();
}

// An empty name finds nothing; otherwise it would match a root that has no name.
Control* Window::FindControl(std::string_view name) const {
  if (!root_ || name.empty())
    return nullptr;
  if (root_->name() == name)
    return root_.get();
  auto* container = dynamic_cast<Container*>(root_.get());
  return container ? container->FindByName(name) : nullptr;
}

void Window::SendNotify(Control* sender, std::string_view type, uint32_t timer_id) {
  if (!notify_hook_)
    return;
  Notify n{std::string(type), sender, timer_id};
  NotifyHook hook = notify_hook_;  // the hook may replace itself
  hook(n);
}

bool Window::PostMessage(uint32_t id, std::any payload) {
  return Poster(mailbox_).PostMessage(id, std::move(payload));
}

bool Window::PostTask(std::function<void()> task) {
  return Poster(mailbox_).PostTask(std::move(task));
}

void Window::DispatchPosted() {
  // Each item leaves the mailbox before it runs, so a task may open a modal window whose loop
  // dispatches again without repeating it. Items posted by a handler are picked up in this same
  // loop.
  while (auto item = mailbox_->Take()) {
    switch (item->kind) {
      case Posted::Kind::kMessage:
        if (message_hook_)
          message_hook_(item->id, item->payload);
        break;
      case Posted::Kind::kTask:
        if (item->task)
          item->task();
        break;
      case Posted::Kind::kClose:
        HandleClose(item->result);
        break;
    }
  }
}

// Setting a timer again for the same control and id replaces its interval and restarts the wait.
bool Window::SetTimer(Control* control, uint32_t id, uint32_t interval_ms) {
  if (!control || interval_ms == 0)
    return false;
  timers_[{control, id}] =
      Timer{interval_ms, Clock::Current().Now() + std::chrono::milliseconds(interval_ms)};
  mailbox_->Post(Posted{Posted::Kind::kTask, 0, {}, nullptr, 0});  // re-plan the wait
  return true;
}

bool Window::KillTimer(Control* control, uint32_t id) {
  return timers_.erase({control, id}) > 0;
}

// Due keys are collected first because handlers may set or kill timers, which changes the map
// being walked.
void Window::FireDueTimers(std::chrono::steady_clock::time_point now) {
  std::vector<std::pair<Control*, uint32_t>> due;
  for (auto& [key, timer] : timers_) {
    if (timer.due <= now)
      due.push_back(key);
  }
  for (auto& key : due) {
    auto it = timers_.find(key);  // an earlier handler may have killed it
    if (it == timers_.end())
      continue;
    // The next time counts from now, not from the missed one: a 20 ms timer due at 20 but served
    // at 95 is next due at 115, without a burst to catch up. It is set before the handler runs, so
    // the handler can still change or kill the timer.
    it->second.due = now + std::chrono::milliseconds(it->second.interval_ms);
    SendNotify(key.first, "timer", key.second);
  }
}

std::optional<std::chrono::steady_clock::time_point> Window::NextTimer() const {
  std::optional<std::chrono::steady_clock::time_point> next;
  for (auto& [key, timer] : timers_) {
    if (!next || timer.due < *next)
      next = timer.due;
  }
  return next;
}

// Notifies directly, whether or not such a timer is set, and leaves its due time alone.
void Window::FireTimerForTesting(Control* control, uint32_t id) {
  SendNotify(control, "timer", id);
}

void Window::PumpForTesting() {
  DispatchPosted();
  FireDueTimers(Clock::Current().Now());
}

const FontSpec& Window::GetFont(int index) const {
  auto it = fonts_.find(index);
  return it == fonts_.end() ? default_font_ : it->second;
}

std::optional<std::string> Window::QueryControlText(const Control& control) const {
  return text_query_ ? text_query_(control) : std::nullopt;
}

void Window::Invalidate() {
  dirty_ = true;
}

void Window::NeedLayout() {
  layout_stale_ = true;
  dirty_ = true;
}

void Window::EnsureLayout() {
  if (!layout_stale_ || !root_)
    return;
  // Cleared before the pass, so a NeedLayout call made during it leads to another layout instead
  // of being lost.
  layout_stale_ = false;
  root_->SetPos({0, 0, size_.cx, size_.cy});
}

// Limits the scale to 1 through 4, so 0.5 becomes 1. Positions are in layout pixels and stay
// valid, so a repaint is enough.
void Window::SetScale(double scale) {
  scale_ = std::clamp(scale, 1.0, 4.0);
  Invalidate();
}

Bitmap Window::Render() {
  EnsureLayout();
  // A 300x120 window at scale 1.25 gives a 375x150 frame. Each side is at least 1, even for an
  // empty size.
  const Size device = ScaleSize(size_, scale_);
  Bitmap frame(std::max(device.cx, 1), std::max(device.cy, 1));
  {
    // The inner block ends the painter, which draws into frame, before frame is returned.
    std::unique_ptr<Painter> painter = CreatePainter(frame, skin_.get(), scale_);
    // Layered windows keep the corners outside their round rectangle transparent.
    painter->PushClip({0, 0, size_.cx, size_.cy}, attributes_.round_corner.cx / 2,
                      attributes_.round_corner.cy / 2);
    if (root_)
      root_->Paint(*painter);
    painter->PopClip();
  }
  dirty_ = false;
  return frame;
}

bool Window::RenderToPng(const std::string& path) {
  return WritePng(Render(), path);
}

}  // namespace dui
