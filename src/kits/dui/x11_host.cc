/*
 * Shows a dui window on an X11 display through xcb and cairo. Create opens a connection of its
 * own, finds the display scale and makes a fixed-size, undecorated window; the setters then write
 * window properties or send requests to the window manager. Events come in through ProcessEvents,
 * are converted from device to layout pixels and are injected into the Window, which decides what
 * they mean. Painting goes the other way: an expose invalidates the window, and Present draws what
 * Render returns. Separate helpers keep one process-wide connection for display checks and find
 * another program's window by class.
 */
#include "src/kits/dui/x11_host.h"

#include <cairo-xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "src/kits/dui/window.h"

namespace dui {

namespace {

// X keysyms of the keys the windows react to.
constexpr xcb_keysym_t kXkBackspace = 0xFF08;
constexpr xcb_keysym_t kXkSpace = 0x0020;
constexpr xcb_keysym_t kXkTab = 0xFF09;
constexpr xcb_keysym_t kXkLeftTab = 0xFE20;  // Shift+Tab on most keymaps
constexpr xcb_keysym_t kXkReturn = 0xFF0D;
constexpr xcb_keysym_t kXkKpEnter = 0xFF8D;
constexpr xcb_keysym_t kXkEscape = 0xFF1B;
constexpr xcb_keysym_t kXkLeft = 0xFF51;
constexpr xcb_keysym_t kXkUp = 0xFF52;
constexpr xcb_keysym_t kXkRight = 0xFF53;
constexpr xcb_keysym_t kXkDown = 0xFF54;
constexpr xcb_keysym_t kXkF4 = 0xFFC1;

// Keypad Enter counts as Return, and the keysym for Shift+Tab counts as plain Tab: the direction
// travels in the modifiers that OnKeyPress passes along. Other keys give nullopt and are handled
// further on as text, Space or Backspace.
std::optional<Key> NavigationKey(xcb_keysym_t sym) {
  switch (sym) {
    case kXkUp:
      return Key::kUp;
    case kXkDown:
      return Key::kDown;
    case kXkLeft:
      return Key::kLeft;
    case kXkRight:
      return Key::kRight;
    case kXkReturn:
    case kXkKpEnter:
      return Key::kReturn;
    case kXkEscape:
      return Key::kEscape;
    case kXkTab:
    case kXkLeftTab:
      return Key::kTab;
    default:
      return std::nullopt;
  }
}

// Cairo needs the whole visual description, while the screen names its root visual by id alone, so
// the visuals of each allowed depth are searched.
xcb_visualtype_t* FindVisual(xcb_screen_t* screen, xcb_visualid_t id) {
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == id)
        return v.data;
    }
  }
  return nullptr;
}

// ICCCM WM_SIZE_HINTS with fixed size.
struct SizeHints {
  // The property is sent as raw 32-bit values, so the order and the count of 18 fields must stay
  // as they are. The flags tell which of them are meant; the others stay zero.
  uint32_t flags;
  int32_t x, y, width, height, min_width, min_height, max_width, max_height;
  int32_t width_inc, height_inc, min_aspect_num, min_aspect_den, max_aspect_num, max_aspect_den;
  int32_t base_width, base_height;
  uint32_t win_gravity;
};

}  // namespace

// Order matters: the cairo surface and device use the connection, so they end first, then the
// window, and the connection last. Each part is checked because Create can fail halfway and leave
// the rest unset.
X11Host::~X11Host() {
  // An event that HasQueuedInput took out but ProcessEvents did not get to handle; free accepts
  // null.
  free(queued_);
  if (surface_) {
    // Cairo caches per-connection state; finish it before the connection goes, or a later
    // connection at the same address inherits stale screens.
    cairo_device_t* device = cairo_device_reference(cairo_surface_get_device(surface_));
    cairo_surface_destroy(surface_);
    if (device) {
      cairo_device_finish(device);
      cairo_device_destroy(device);
    }
  }
  if (conn_) {
    if (xid_)
      xcb_destroy_window(conn_, xid_);
    xcb_disconnect(conn_);
  }
}

namespace {

// A refused connection is retried this long: an X server that resets when its last client leaves
// refuses connections for a moment while it starts over.
constexpr int kConnectAttempts = 10;
constexpr auto kConnectRetryDelay = std::chrono::milliseconds(100);

// Returns an open connection that the caller must disconnect, or nullptr. An unset or empty
// DISPLAY fails at once. Ten attempts have nine pauses of 100 ms between them, so a dead server
// costs about 0.9 s plus the attempts themselves.
xcb_connection_t* ConnectWithRetry(int* screen_num) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display)
    return nullptr;
  for (int attempt = 0;; ++attempt) {
    xcb_connection_t* c = xcb_connect(nullptr, screen_num);
    // xcb reports failure through an error state on the connection object, not by a null result,
    // and that object still has to be released with xcb_disconnect before the next attempt.
    const int error = c ? xcb_connection_has_error(c) : XCB_CONN_ERROR;
    if (!error)
      return c;
    if (c)
      xcb_disconnect(c);
    // Only a failed connection can be a reset in progress; a bad DISPLAY name or a refused
    // authorisation will not mend itself.
    if (error != XCB_CONN_ERROR || attempt + 1 >= kConnectAttempts)
      return nullptr;
    std::this_thread::sleep_for(kConnectRetryDelay);
  }
}

// The connection of the first display check, kept for the life of the process: while it is
// open the server never counts this program's windows as its last clients and resets under them.
struct DisplayKeeper {
  std::mutex mutex;
  xcb_connection_t* conn = nullptr;
  std::string display;
};

DisplayKeeper& Keeper() {
  static DisplayKeeper* keeper = new DisplayKeeper();  // never destroyed: used until exit
  return *keeper;
}

}  // namespace

double X11Host::DisplayScale(xcb_connection_t* conn, xcb_screen_t* screen) {
  // For example 120 dpi gives 1.25 and 192 dpi gives 2. 100 dpi gives 1.04, which rounds to 1, and
  // 72 dpi gives 0.75, which is raised to 1.
  auto quarter = [](double s) { return std::clamp(std::round(s * 4) / 4, 1.0, 4.0); };
  if (const char* env = std::getenv("GDK_SCALE"); env && *env) {
    char* end = nullptr;
    const double s = std::strtod(env, &end);
    // The whole value must be a positive number. Something like "2x" is ignored, and the X
    // resources decide instead.
    if (end && *end == '\0' && s > 0)
      return quarter(s);
  }
  // The X resources the desktop publishes on the root window ("Xft.dpi:\t192").
  auto cookie = xcb_get_property(conn, 0, screen->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING,
                                 0, 1 << 16);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(conn, cookie, nullptr);
  std::string resources;
  if (reply) {
    // The property value carries no terminating zero, so its length has to be given. It is copied
    // before the reply is freed.
    resources.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<size_t>(xcb_get_property_value_length(reply)));
    free(reply);
  }
  // Goes line by line. The last line may lack a newline, in which case it ends with the text and
  // the step past it ends the loop.
  for (size_t at = 0; at < resources.size();) {
    size_t end = resources.find('\n', at);
    if (end == std::string::npos)
      end = resources.size();
    std::string_view line(resources.data() + at, end - at);
    at = end + 1;
    constexpr std::string_view kKey = "Xft.dpi:";
    if (!line.starts_with(kKey))
      continue;
    // Copied into a string because strtod needs a terminating zero, which a view into the middle
    // of the text does not have. strtod skips the tab before the number itself.
    const std::string value(line.substr(kKey.size()));
    char* stop = nullptr;
    const double dpi = std::strtod(value.c_str(), &stop);
    // A line without a usable number does not end the search; a later Xft.dpi line may still
    // count.
    if (stop != value.c_str() && dpi > 0)
      return quarter(dpi / 96.0);
  }
  return 1.0;
}

// Safe from several threads, since the lock is held throughout. While a first connection is being
// retried, other callers therefore wait for it too.
bool X11Host::DisplayAvailable() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display)
    return false;
  DisplayKeeper& k = Keeper();
  std::lock_guard<std::mutex> lock(k.mutex);
  // The kept connection serves again only if DISPLAY still names the same display.
  if (k.conn && k.display == display) {
    // A round trip: a server that went away shows only when the connection is used.
    free(xcb_get_input_focus_reply(k.conn, xcb_get_input_focus(k.conn), nullptr));
    if (!xcb_connection_has_error(k.conn))
      return true;
  }
  // Reached when the display changed or the old connection broke. The old one is closed before the
  // new one takes its place, and a failed attempt leaves null, so the next call tries again.
  if (k.conn)
    xcb_disconnect(k.conn);
  k.conn = ConnectWithRetry(nullptr);
  k.display = display;
  return k.conn != nullptr;
}

// Each call waits for an answer from the server. The atom is created if it does not exist yet, and
// a failed request gives XCB_ATOM_NONE.
xcb_atom_t X11Host::Atom(const char* name) {
  auto cookie = xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(conn_, cookie, nullptr);
  xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(reply);
  return atom;
}

// Connects and returns the screen that DISPLAY selects. On nullptr the connection may still have
// been opened, so the caller must look at *conn and disconnect it in that case too.
xcb_screen_t* ConnectToScreen(xcb_connection_t** conn) {
  int screen_num = 0;
  *conn = ConnectWithRetry(&screen_num);
  if (!*conn)
    return nullptr;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(*conn));
  // The setup lists screens as a chain without random access, so step forward to the wanted
  // number. Running out of screens gives nullptr.
  for (int i = 0; i < screen_num && it.rem; ++i)
    xcb_screen_next(&it);
  return it.rem ? it.data : nullptr;
}

// Takes the size in layout pixels. A false result may leave the connection open; the destructor
// closes it.
bool X11Host::Create(const std::string& title, Size size, Host* owner) {
  screen_ = ConnectToScreen(&conn_);
  if (!screen_)
    return false;
  visual_ = FindVisual(screen_, screen_->root_visual);
  if (!visual_)
    return false;
  // The scale has to be known before the size is converted, and the Window needs the same value so
  // that its picture matches the device size: 300 x 100 at scale 2 becomes 600 x 200.
  scale_ = DisplayScale(conn_, screen_);
  window_->SetScale(scale_);
  size = ScaleSize(size, scale_);
  // X refuses a window with a zero width or height, so an empty layout still gets one pixel.
  size_ = {std::max(size.cx, 1), std::max(size.cy, 1)};
  xid_ = xcb_generate_id(conn_);
  uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK;
  // The values must follow the order of the mask bits: the background pixel first, then the event
  // mask. The structure events bring the configure notices that keep x_ and y_ current.
  uint32_t values[] = {screen_->white_pixel,
                       XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                           XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                           XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_KEY_PRESS |
                           XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(conn_, XCB_COPY_FROM_PARENT, xid_, screen_->root, 0, 0,
                    static_cast<uint16_t>(size_.cx), static_cast<uint16_t>(size_.cy), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, mask, values);
  wm_protocols_ = Atom("WM_PROTOCOLS");
  wm_delete_ = Atom("WM_DELETE_WINDOW");
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, xid_, wm_protocols_, XCB_ATOM_ATOM, 32, 1,
                      &wm_delete_);
  // The skin draws its own title bar: ask for no decorations (Motif hints).
  uint32_t motif[5] = {2, 0, 0, 0, 0};
  xcb_atom_t motif_atom = Atom("_MOTIF_WM_HINTS");
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, xid_, motif_atom, motif_atom, 32, 5, motif);
  // An owner that is null or another kind of host fails the cast, and the window then gets no
  // transient hint. With the hint, a window manager can keep the box with its owner.
  if (auto* o = dynamic_cast<X11Host*>(owner)) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, xid_, XCB_ATOM_WM_TRANSIENT_FOR,
                        XCB_ATOM_WINDOW, 32, 1, &o->xid_);
  }
  SetTitle(title);
  SetFixedSize(size_);
  // The visual must be the one the window was created with, here the root visual in both places.
  surface_ = cairo_xcb_surface_create(conn_, xid_, visual_, size_.cx, size_.cy);
  LoadKeymap();
  xcb_flush(conn_);
  return true;
}

// Written twice: WM_NAME for older window managers, and _NET_WM_NAME, which is defined as UTF-8
// and so can carry any title.
void X11Host::SetTitle(const std::string& title) {
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, xid_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(title.size()), title.data());
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, xid_, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"),
                      8, static_cast<uint32_t>(title.size()), title.data());
  xcb_flush(conn_);
}

// Equal minimum and maximum sizes tell the window manager that the user may not resize the window.
// The size is in device pixels.
void X11Host::SetFixedSize(Size size) {
  SizeHints hints{};
  hints.flags = (1 << 4) | (1 << 5);  // PMinSize | PMaxSize
  hints.min_width = hints.max_width = size.cx;
  hints.min_height = hints.max_height = size.cy;
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, xid_, XCB_ATOM_WM_NORMAL_HINTS,
                      XCB_ATOM_WM_SIZE_HINTS, 32, sizeof(hints) / 4, &hints);
}

// mapped_ holds the last state asked for, so repeated calls send nothing. Focus also relies on it.
void X11Host::Show(bool show) {
  if (show == mapped_)
    return;
  mapped_ = show;
  if (show) {
    xcb_map_window(conn_, xid_);
  } else {
    xcb_unmap_window(conn_, xid_);
  }
  xcb_flush(conn_);
}

// Takes layout pixels, like Create. The hints change before the window does, since the old fixed
// size would forbid the new one. The cairo surface does not follow the window by itself and has to
// be told.
void X11Host::Resize(Size size) {
  size = ScaleSize(size, scale_);
  size_ = {std::max(size.cx, 1), std::max(size.cy, 1)};
  SetFixedSize(size_);
  uint32_t values[] = {static_cast<uint32_t>(size_.cx), static_cast<uint32_t>(size_.cy)};
  xcb_configure_window(conn_, xid_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
  cairo_xcb_surface_set_size(surface_, size_.cx, size_.cy);
  xcb_flush(conn_);
}

// Centres over the owner when that is an X11 window, else over the screen. A 600-pixel window on a
// 1920-pixel screen lands at x = 660; a box wider than its owner near the left edge is held at 0.
void X11Host::Center(Host* owner) {
  int area_x = 0, area_y = 0, area_w = screen_->width_in_pixels, area_h = screen_->height_in_pixels;
  if (auto* o = dynamic_cast<X11Host*>(owner)) {
    area_x = o->x_;
    area_y = o->y_;
    area_w = o->size_.cx;
    area_h = o->size_.cy;
  }
  x_ = std::max(0, area_x + (area_w - size_.cx) / 2);
  y_ = std::max(0, area_y + (area_h - size_.cy) / 2);
  uint32_t values[] = {static_cast<uint32_t>(x_), static_cast<uint32_t>(y_)};
  xcb_configure_window(conn_, xid_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  xcb_flush(conn_);
}

// Iconifying is up to the window manager, which listens for this message on the root window.
void X11Host::Minimize() {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = xid_;
  ev.type = Atom("WM_CHANGE_STATE");
  ev.data.data32[0] = 3;  // IconicState
  xcb_send_event(conn_, 0, screen_->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  xcb_flush(conn_);
}

// Sends a client message about this window to the root, where the window manager picks it up. At
// most five values fit and further ones are dropped; those not given stay zero. It does not flush,
// so the caller has to see to that.
void X11Host::SendToRoot(xcb_atom_t type, std::initializer_list<uint32_t> data) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = xid_;
  ev.type = type;
  size_t i = 0;
  for (uint32_t v : data) {
    if (i < 5)
      ev.data.data32[i++] = v;
  }
  xcb_send_event(conn_, 0, screen_->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
}

// Expects width, height and then the pixels. Fewer than two values cannot be an icon and are
// ignored.
void X11Host::SetIcon(const std::vector<uint32_t>& cardinals) {
  if (!conn_ || cardinals.size() < 2)
    return;
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, xid_, Atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL,
                      32, static_cast<uint32_t>(cardinals.size()), cardinals.data());
  xcb_flush(conn_);
}

void X11Host::SetClassName(const std::string& name) {
  if (!conn_)
    return;
  // WM_CLASS holds the instance and the class, each ending with a zero.
  std::string value = name + '\0' + name + '\0';
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, xid_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(value.size()), value.data());
  xcb_flush(conn_);
}

namespace {

// With the value "a\0b\0" the first zero is at 1 and the next at 3, so one character, "b", is
// returned. Without a closing zero the length becomes huge and substr stops at the end of the
// text. A missing property gives an empty string.
std::string WindowClass(xcb_connection_t* conn, xcb_window_t w) {
  auto cookie = xcb_get_property(conn, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(conn, cookie, nullptr);
  std::string value;
  if (reply) {
    value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                 static_cast<size_t>(xcb_get_property_value_length(reply)));
    free(reply);
  }
  // The class is the second string.
  const size_t zero = value.find('\0');
  if (zero == std::string::npos)
    return {};
  return value.substr(zero + 1, value.find('\0', zero + 1) - zero - 1);
}

// Depth-first below parent (a window manager puts clients inside frames).
xcb_window_t FindByClass(xcb_connection_t* conn,
                         xcb_window_t parent,
                         const std::string& name,
                         int depth) {
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, parent), nullptr);
  if (!tree)
    return 0;
  // Copied so that the reply can be freed before the search goes deeper.
  std::vector<xcb_window_t> children(
      xcb_query_tree_children(tree),
      xcb_query_tree_children(tree) + xcb_query_tree_children_length(tree));
  free(tree);
  for (xcb_window_t child : children) {
    if (WindowClass(conn, child) == name)
      return child;
    // The depth counts the levels still allowed below this child: starting with 2, windows up to
    // three levels under the first parent are examined.
    if (depth > 0) {
      if (xcb_window_t found = FindByClass(conn, child, name, depth - 1))
        return found;
    }
  }
  return 0;
}

}  // namespace

// Works without any X11Host, on a short-lived connection of its own. True means that a window of
// this class was found and the requests were sent, not that the window manager followed them.
bool X11Host::ShowWindowOfClass(const std::string& class_name) {
  xcb_connection_t* conn = nullptr;
  bool shown = false;
  if (xcb_screen_t* screen = ConnectToScreen(&conn)) {
    if (xcb_window_t w = FindByClass(conn, screen->root, class_name, 2)) {
      // The window may be hidden, so it is mapped before activation is asked for.
      xcb_map_window(conn, w);
      xcb_client_message_event_t ev{};
      ev.response_type = XCB_CLIENT_MESSAGE;
      ev.format = 32;
      ev.window = w;
      xcb_intern_atom_reply_t* atom =
          xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, 18, "_NET_ACTIVE_WINDOW"), nullptr);
      ev.type = atom ? atom->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
      free(atom);
      ev.data.data32[0] = 1;
      xcb_send_event(conn, 0, screen->root,
                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&ev));
      uint32_t stack[] = {XCB_STACK_MODE_ABOVE};
      xcb_configure_window(conn, w, XCB_CONFIG_WINDOW_STACK_MODE, stack);
      xcb_flush(conn);
      shown = true;
    }
  }
  if (conn)
    xcb_disconnect(conn);
  // Whether or not a window was found, the connection opened above has been closed by now.
  return shown;
}

void X11Host::BringToFront() {
  if (!conn_)
    return;
  // Must come first: Focus does nothing for a window that is not mapped.
  Show(true);
  // Source 1: a normal application asking, with the current time.
  SendToRoot(Atom("_NET_ACTIVE_WINDOW"), {1, XCB_CURRENT_TIME, 0});
  xcb_atom_t state = Atom("_NET_WM_STATE");
  xcb_atom_t above = Atom("_NET_WM_STATE_ABOVE");
  // Adding and then removing the above state lifts the window over the others without keeping it
  // there.
  SendToRoot(state, {1, above, 0, 1});  // add
  SendToRoot(state, {0, above, 0, 1});  // remove
  // Without a window manager nobody answers those: raise the window ourselves.
  uint32_t stack[] = {XCB_STACK_MODE_ABOVE};
  xcb_configure_window(conn_, xid_, XCB_CONFIG_WINDOW_STACK_MODE, stack);
  // Besides setting the focus, this waits for the server's answer, which also sends out the
  // requests queued above.
  Focus();
}

void X11Host::Focus() {
  if (!conn_ || !mapped_)
    return;
  // A window manager may still hold the map request, which makes this fail (BadMatch); it then
  // gives the focus itself. The checked form keeps that error out of the event queue.
  xcb_generic_error_t* error = xcb_request_check(
      conn_, xcb_set_input_focus_checked(conn_, XCB_INPUT_FOCUS_PARENT, xid_, XCB_CURRENT_TIME));
  free(error);
}

int X11Host::fd() const {
  return conn_ ? xcb_get_file_descriptor(conn_) : -1;
}

// Looks at events xcb has already read into memory, for instance while waiting for some reply. The
// socket no longer signals those, so a loop that sleeps on fd() alone would miss them. The event
// taken out is kept in queued_ for ProcessEvents.
bool X11Host::HasQueuedInput() {
  if (!queued_ && conn_)
    queued_ = xcb_poll_for_queued_event(conn_);
  return queued_ != nullptr;
}

void X11Host::ProcessEvents() {
  // The kept event is the oldest, so it goes first. queued_ is cleared before the handler runs,
  // because a handler can lead to a nested loop that calls this again, and the event must not be
  // handled or freed twice.
  if (xcb_generic_event_t* event = std::exchange(queued_, nullptr)) {
    HandleEvent(event);
    free(event);
  }
  while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
    HandleEvent(event);
    free(event);
  }
}

void X11Host::HandleEvent(xcb_generic_event_t* event) {
  // The top bit marks events sent by another client, such as the window manager's close message;
  // without the mask those would match no case.
  switch (event->response_type & 0x7F) {
    case XCB_EXPOSE:
      // Nothing is drawn here. The window is marked as needing a repaint, and Present does the
      // drawing.
      exposed_ = true;
      window_->Invalidate();
      break;
    case XCB_CONFIGURE_NOTIFY: {
      auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
      x_ = e->x;
      y_ = e->y;
      break;
    }
    case XCB_BUTTON_PRESS:
      OnButtonPress(reinterpret_cast<xcb_button_press_event_t*>(event));
      break;
    case XCB_BUTTON_RELEASE: {
      auto* e = reinterpret_cast<xcb_button_release_event_t*>(event);
      if (e->detail == 1 && input_enabled_)
        window_->InjectMouseUp(ToLayout(e->event_x, e->event_y));
      break;
    }
    case XCB_MOTION_NOTIFY: {
      auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(event);
      if (input_enabled_)
        window_->InjectMouseMove(ToLayout(e->event_x, e->event_y));
      break;
    }
    case XCB_LEAVE_NOTIFY:
      // Not tied to input_enabled_, so a hover state can still be cleared while the window is
      // blocked.
      window_->InjectMouseLeave();
      break;
    case XCB_KEY_PRESS:
      if (input_enabled_)
        OnKeyPress(reinterpret_cast<xcb_key_press_event_t*>(event));
      break;
    case XCB_CLIENT_MESSAGE: {
      auto* e = reinterpret_cast<xcb_client_message_event_t*>(event);
      // The window manager's close (Alt+F4, title bar): a close request with result 0.
      if (e->type == wm_protocols_ && e->data.data32[0] == wm_delete_ && input_enabled_) {
        window_->Close(0);
      }
      break;
    }
    default:
      break;
  }
}

// X reports wheel notches as buttons 4 and 5, so they are sorted out before everything but button
// 1 is dropped. A press in the caption starts a window move and is not passed on as a mouse press.
void X11Host::OnButtonPress(const xcb_button_press_event_t* e) {
  if (!input_enabled_)
    return;
  Point pt = ToLayout(e->event_x, e->event_y);
  if (e->detail == 4 || e->detail == 5) {  // the wheel, one notch up or down
    window_->InjectMouseWheel(pt, e->detail == 4 ? 1 : -1);
    return;
  }
  if (e->detail != 1)
    return;
  if (window_->IsInCaption(pt)) {
    StartMove(e->root_x, e->root_y);
    return;
  }
  window_->InjectMouseDown(pt);
}

// Takes root coordinates because the window manager works relative to the screen, so they are not
// converted to layout pixels. The press gave this client an implicit pointer grab, which must be
// released or the window manager could not take over the drag.
void X11Host::StartMove(int root_x, int root_y) {
  // Hand the drag to the window manager (_NET_WM_MOVERESIZE, direction 8 = move).
  xcb_ungrab_pointer(conn_, XCB_CURRENT_TIME);
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = xid_;
  ev.type = Atom("_NET_WM_MOVERESIZE");
  ev.data.data32[0] = static_cast<uint32_t>(root_x);
  ev.data.data32[1] = static_cast<uint32_t>(root_y);
  ev.data.data32[2] = 8;
  ev.data.data32[3] = 1;
  ev.data.data32[4] = 1;
  xcb_send_event(conn_, 0, screen_->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  xcb_flush(conn_);
}

// Fetches the table once, in Create. Keycodes run from the server's minimum to its maximum, both
// included: 8 to 255 makes 248. If the request fails, the table is left as it was.
void X11Host::LoadKeymap() {
  const xcb_setup_t* setup = xcb_get_setup(conn_);
  min_keycode_ = setup->min_keycode;
  int count = setup->max_keycode - setup->min_keycode + 1;
  auto cookie = xcb_get_keyboard_mapping(conn_, setup->min_keycode, static_cast<uint8_t>(count));
  xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(conn_, cookie, nullptr);
  if (!reply)
    return;
  keysyms_per_code_ = reply->keysyms_per_keycode;
  xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  keymap_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
  free(reply);
}

// Each keycode owns a run of keysyms_per_code_ entries, the plain symbol first and the shifted one
// second. With a minimum of 8 and 7 entries per code, keycode 38 starts at 30 * 7 = 210, and Shift
// looks at 211.
xcb_keysym_t X11Host::KeysymOf(const xcb_key_press_event_t* e) const {
  if (keysyms_per_code_ == 0 || e->detail < min_keycode_)
    return 0;
  size_t base = static_cast<size_t>(e->detail - min_keycode_) * keysyms_per_code_;
  bool shift = e->state & XCB_MOD_MASK_SHIFT;
  size_t index = base + ((shift && keysyms_per_code_ > 1) ? 1 : 0);
  // Keys such as the arrows may have no shifted symbol; they then fall back to the plain one. A
  // result of 0 means no symbol at all.
  if (index < keymap_.size() && keymap_[index] != 0)
    return keymap_[index];
  return base < keymap_.size() ? keymap_[base] : 0;
}

// The order of the checks matters: Alt+F4, then navigation keys with whatever modifiers they
// carry, then Space, and last the text, where Alt or Control combinations are dropped so that
// shortcuts do not type letters.
void X11Host::OnKeyPress(const xcb_key_press_event_t* e) {
  xcb_keysym_t sym = KeysymOf(e);
  if (sym == 0)
    return;
  uint32_t modifiers = 0;
  if (e->state & XCB_MOD_MASK_SHIFT)
    modifiers |= kModShift;
  if (e->state & XCB_MOD_MASK_CONTROL)
    modifiers |= kModControl;
  if (e->state & XCB_MOD_MASK_1)
    modifiers |= kModAlt;
  // Alt+F4 is a close request, as the default window procedure makes it; with a window manager
  // it usually arrives as WM_DELETE_WINDOW instead, which ends the same way.
  if (sym == kXkF4 && modifiers == kModAlt) {
    window_->Close(0);
    return;
  }
  if (std::optional<Key> key = NavigationKey(sym)) {
    window_->InjectKey(*key, modifiers);
    return;
  }
  // Space presses the focused button or toggles the focused option; an edit takes it as text.
  if (sym == kXkSpace) {
    window_->InjectKey(Key::kSpace, modifiers);
    return;
  }
  if (modifiers & (kModAlt | kModControl))
    return;
  if (sym == kXkBackspace) {
    window_->InjectBackspace();
  } else if (sym >= 0x20 && sym <= 0x7E) {
    char c = static_cast<char>(sym);
    window_->InjectText(std::string_view(&c, 1));
  }
}

bool DisplayAvailable() {
  return X11Host::DisplayAvailable();
}

bool ShowWindowOfClass(const std::string& class_name) {
  return X11Host::ShowWindowOfClass(class_name);
}

// Draws the current picture to the X window, in device pixels.
void X11Host::Present() {
  if (!surface_)
    return;
  Bitmap frame = window_->Render();
  // Cairo does not copy the pixels, so frame has to outlive picture. A row is width * 4 bytes,
  // with no padding.
  cairo_surface_t* picture = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(frame.pixels.data()), CAIRO_FORMAT_ARGB32, frame.width,
      frame.height, frame.width * 4);
  cairo_t* cr = cairo_create(surface_);
  // Corners outside the round rectangle show the window's white background.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // Painted over the white, so transparent pixels let it through.
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(picture);
  // Two buffers in turn: cairo hands its pending drawing to xcb, then xcb sends it to the server.
  cairo_surface_flush(surface_);
  xcb_flush(conn_);
}

}  // namespace dui
