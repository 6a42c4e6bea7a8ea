/*
 * Drives windows of any client on an X display over one xcb connection, mostly through requests
 * that wait for the server's answer. Searches walk the window tree down from the root and poll
 * until a deadline; a window found by a waiting search is also watched for its unmap and
 * destruction, which the wait for its end reads from the event queue. Input goes through XTest as
 * root-relative motion, button and key events. Connect must succeed first, since the driver's
 * other methods use the connection and screen unchecked. A separate watcher counts top-level maps
 * on its own connection, so the two event queues do not mix.
 */
#include "src/kits/dui/testing/x_driver.h"

#include "src/kits/dui/x11_host.h"

#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace dui::testing {

namespace {

constexpr uint32_t kShiftL = 0xffe1;
constexpr uint32_t kControlL = 0xffe3;
constexpr uint32_t kAltL = 0xffe9;
// Pause between two looks at the server in the waiting loops; a wait may overrun its timeout by
// about this much plus the round trips of one look.
constexpr auto kPoll = std::chrono::milliseconds(20);

// The reply of a property read as bytes; empty when absent.
std::string ReadProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
  // The length counts 32-bit units, so 1 << 16 reads at most 65536 * 4 = 262144 bytes and a longer
  // value is cut there. A property of another type than the one asked for comes back without a
  // value.
  auto cookie = xcb_get_property(c, 0, w, prop, type, 0, 1 << 16);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
  std::string out;
  // A window of another client can vanish between two requests; the reply is then null and the
  // result stays empty.
  if (reply) {
    int len = xcb_get_property_value_length(reply);
    if (len > 0)
      out.assign(static_cast<const char*>(xcb_get_property_value(reply)), len);
    free(reply);
  }
  return out;
}

}  // namespace

XDriver::~XDriver() {
  // Connect can return false with the connection already open, as when the server lacks XTest; it
  // is closed here in that case too.
  if (conn_)
    xcb_disconnect(conn_);
}

bool XDriver::Connect() {
  screen_ = ConnectToScreen(&conn_);
  if (!screen_)
    return false;
  // This record belongs to the connection and must not be freed, unlike the replies elsewhere.
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(conn_, &xcb_test_id);
  return screen_ && xtest && xtest->present;
}

xcb_atom_t XDriver::Atom(const char* name) {
  // The 0 lets the server create a name it does not know yet, so XCB_ATOM_NONE means that the
  // request itself failed.
  auto cookie = xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(conn_, cookie, nullptr);
  xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(reply);
  return atom;
}

std::optional<std::string> XDriver::Title(xcb_window_t window) {
  std::string name = ReadProperty(conn_, window, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"));
  // WM_NAME is the fallback, read only in its STRING type. An empty title counts as none, so a
  // search for "" matches nothing.
  if (name.empty())
    name = ReadProperty(conn_, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
  if (name.empty())
    return std::nullopt;
  return name;
}

bool XDriver::IsViewable(xcb_window_t window) {
  auto* attrs =
      xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr);
  // Viewable means mapped with every ancestor mapped as well, so a client inside an unmapped frame
  // does not count.
  bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
  free(attrs);
  return viewable;
}

// Walks depth first and does not look inside a match. Skipping an unviewable window skips all
// below it, where nothing can be viewable either. Called on the root with depth 2, it reaches
// children, grandchildren and great-grandchildren, which leaves room for a client nested in a
// frame.
void XDriver::FindByTitle(xcb_window_t parent,
                          std::string_view title,
                          int depth,
                          bool all,
                          std::vector<xcb_window_t>* found) {
  xcb_query_tree_reply_t* tree =
      xcb_query_tree_reply(conn_, xcb_query_tree(conn_, parent), nullptr);
  if (!tree)
    return;
  // Copied because the array lives inside the reply, which is freed before the recursion.
  std::vector<xcb_window_t> children(
      xcb_query_tree_children(tree),
      xcb_query_tree_children(tree) + xcb_query_tree_children_length(tree));
  free(tree);
  // Topmost first: the last child is on top.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    // Tested before each child, so a match made in a recursive call ends the outer loops too.
    if (!all && !found->empty())
      return;
    if (!IsViewable(*it))
      continue;
    if (Title(*it) == title) {
      found->push_back(*it);
    } else if (depth > 0) {
      FindByTitle(*it, title, depth - 1, all, found);  // inside a window manager's frame
    }
  }
}

std::optional<xcb_window_t> XDriver::FirstByTitle(std::string_view title) {
  std::vector<xcb_window_t> found;
  FindByTitle(screen_->root, title, 2, false, &found);
  if (found.empty())
    return std::nullopt;
  return found.front();
}

std::vector<xcb_window_t> XDriver::FindWindows(std::string_view title) {
  std::vector<xcb_window_t> found;
  FindByTitle(screen_->root, title, 2, true, &found);
  return found;
}

// Selects the window's structure events, then empties the queue, so that what is read later dates
// from after the selection. The sync must come between the two: it brings in everything the server
// sent before, such as the end of an earlier window with this id. The last check catches a window
// that went in the meantime, whose event was just dropped or never sent. Notices for windows
// watched earlier are dropped too; for those, WaitForWindowGone still has its IsViewable test.
bool XDriver::Watch(xcb_window_t window) {
  // Servers hand a closed client's ids to the next client: a later window may carry this id.
  uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_change_window_attributes(conn_, window, XCB_CW_EVENT_MASK, mask);
  Sync();
  while (xcb_generic_event_t* stale = xcb_poll_for_event(conn_))
    free(stale);
  return IsViewable(window);
}

std::optional<xcb_window_t> XDriver::FindWindow(std::string_view title,
                                                std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // A window that goes between being found and being watched counts as not found, and the search
    // goes on. The deadline is tested only after a look, so a zero timeout still looks once.
    if (auto w = FirstByTitle(title); w && Watch(*w))
      return w;
    if (std::chrono::steady_clock::now() >= deadline)
      return std::nullopt;
    std::this_thread::sleep_for(kPoll);
  }
}

// The same walk as FindByTitle, matched on the owner. The hint sits on the client's window and not
// on a frame around it, hence the descent.
std::optional<xcb_window_t> XDriver::FirstTransientFor(xcb_window_t parent,
                                                       xcb_window_t owner,
                                                       int depth) {
  xcb_query_tree_reply_t* tree =
      xcb_query_tree_reply(conn_, xcb_query_tree(conn_, parent), nullptr);
  if (!tree)
    return std::nullopt;
  std::vector<xcb_window_t> children(
      xcb_query_tree_children(tree),
      xcb_query_tree_children(tree) + xcb_query_tree_children_length(tree));
  free(tree);
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (!IsViewable(*it))
      continue;
    // A window without the hint gives nullopt, which equals no id, so it is searched inside
    // instead.
    if (TransientFor(*it) == owner)
      return *it;
    if (depth > 0) {
      if (auto inside = FirstTransientFor(*it, owner, depth - 1))  // in a frame
        return inside;
    }
  }
  return std::nullopt;
}

std::optional<xcb_window_t> XDriver::FindTransientFor(xcb_window_t owner,
                                                      std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto w = FirstTransientFor(screen_->root, owner, 2); w && Watch(*w))
      return w;
    if (std::chrono::steady_clock::now() >= deadline)
      return std::nullopt;
    std::this_thread::sleep_for(kPoll);
  }
}

// Searches afresh each round, so a second window with the same title keeps the wait going.
bool XDriver::WaitForWindowGone(std::string_view title, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (FirstByTitle(title)) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

// An event proves the end of the window even when its id is already in use again; the IsViewable
// test covers a window that went without leaving an event in the queue.
bool XDriver::WaitForWindowGone(xcb_window_t window, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    bool gone = false;
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
      // The top bit marks events sent by a client through SendEvent; masking it lets those match
      // too.
      uint8_t type = e->response_type & 0x7f;
      if (type == XCB_UNMAP_NOTIFY)
        gone |= reinterpret_cast<xcb_unmap_notify_event_t*>(e)->window == window;
      if (type == XCB_DESTROY_NOTIFY)
        gone |= reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window == window;
      free(e);
    }
    if (gone || !IsViewable(window))
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(kPoll);
  }
}

bool XDriver::WindowManagerRunning() {
  // The property holds one 4-byte window id. Only its presence is tested, not whether that window
  // exists.
  return ReadProperty(conn_, screen_->root, Atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW)
             .size() >= 4;
}

std::optional<uint32_t> XDriver::WmState(xcb_window_t window) {
  // The property's type is the atom of the same name. Its first 32-bit value is the state; what
  // follows is ignored.
  std::string v = ReadProperty(conn_, window, Atom("WM_STATE"), Atom("WM_STATE"));
  if (v.size() < 4)
    return std::nullopt;
  uint32_t state;
  std::memcpy(&state, v.data(), sizeof(state));
  return state;
}

bool XDriver::HasNetWmState(xcb_window_t window, const char* state) {
  const std::string v = ReadProperty(conn_, window, Atom("_NET_WM_STATE"), XCB_ATOM_ATOM);
  const xcb_atom_t wanted = Atom(state);
  // The value is a list of 4-byte atoms: 12 bytes hold three, read at offsets 0, 4 and 8.
  for (size_t i = 0; i + 4 <= v.size(); i += 4) {
    xcb_atom_t a;
    std::memcpy(&a, v.data() + i, sizeof(a));
    if (a == wanted)
      return true;
  }
  return false;
}

std::optional<XDriver::Geometry> XDriver::GetGeometry(xcb_window_t window) {
  auto* geo = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr);
  if (!geo)
    return std::nullopt;
  Geometry g{0, 0, geo->width, geo->height};
  free(geo);
  // The position in the geometry reply is relative to the parent, which may be a frame, so the
  // window's origin is translated to the root: a client at 4,24 in a borderless frame at 100,50
  // gives 104,74.
  auto* pos = xcb_translate_coordinates_reply(
      conn_, xcb_translate_coordinates(conn_, window, screen_->root, 0, 0), nullptr);
  if (!pos)
    return std::nullopt;
  g.x = pos->dst_x;
  g.y = pos->dst_y;
  free(pos);
  return g;
}

std::optional<xcb_window_t> XDriver::TransientFor(xcb_window_t window) {
  std::string v = ReadProperty(conn_, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
  if (v.size() < 4)
    return std::nullopt;
  xcb_window_t owner;
  std::memcpy(&owner, v.data(), sizeof(owner));
  return owner;
}

bool XDriver::HasIcon(xcb_window_t window) {
  std::string v = ReadProperty(conn_, window, Atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL);
  if (v.size() < 8)
    return false;
  uint32_t size[2];
  std::memcpy(size, v.data(), sizeof(size));
  // Width and height are followed by one 32-bit value per pixel, so a 16×16 icon needs (2 + 256) *
  // 4 = 1032 bytes.
  return size[0] > 0 && size[1] > 0 && v.size() >= (2 + size_t{size[0]} * size[1]) * 4;
}

xcb_window_t XDriver::FocusedWindow() {
  auto* reply = xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr);
  // 0 stands for a failed request as well as for no focus; the server may also answer 1,
  // PointerRoot, which is no window.
  xcb_window_t w = reply ? reply->focus : 0;
  free(reply);
  return w;
}

// The server handles a connection's requests in order, so once this reply arrives all earlier
// requests are done and the events they caused for this connection have been read in.
void XDriver::Sync() {
  free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
}

// Sends one event and waits for the server's verdict. The detail is a button or keycode; for
// motion, 0 makes the coordinates absolute. The time field is a delay here, so XCB_CURRENT_TIME,
// which is 0, means at once.
bool XDriver::Fake(uint8_t type, uint8_t detail, int root_x, int root_y) {
  xcb_void_cookie_t cookie =
      xcb_test_fake_input_checked(conn_, type, detail, XCB_CURRENT_TIME, screen_->root,
                                  static_cast<int16_t>(root_x), static_cast<int16_t>(root_y), 0);
  xcb_generic_error_t* error = xcb_request_check(conn_, cookie);
  free(error);
  return error == nullptr;
}

bool XDriver::MoveTo(xcb_window_t window, int x, int y) {
  std::optional<Geometry> g = GetGeometry(window);
  return g && Fake(XCB_MOTION_NOTIFY, 0, g->x + x, g->y + y);
}

bool XDriver::Button(uint8_t button) {
  bool ok = Fake(XCB_BUTTON_PRESS, button) && Fake(XCB_BUTTON_RELEASE, button);
  Sync();
  return ok;
}

bool XDriver::Click(xcb_window_t window, int x, int y) {
  return MoveTo(window, x, y) && Button(1);
}

bool XDriver::DoubleClick(xcb_window_t window, int x, int y) {
  return MoveTo(window, x, y) && Button(1) && Button(1);
}

bool XDriver::Scroll(xcb_window_t window, int x, int y, int notches) {
  if (!MoveTo(window, x, y))
    return false;
  // X reports the wheel as button clicks, one per notch: -3 clicks button 5 three times, and 0
  // only moves the pointer.
  for (int i = 0; i < std::abs(notches); ++i) {
    if (!Button(notches > 0 ? 4 : 5))
      return false;
  }
  return true;
}

// Searches the unshifted column of the whole keymap before the shifted one, so a key that works
// without Shift wins. The table has one row of keysyms per keycode: with a minimum keycode of 8
// and 7 keysyms each, the shifted symbol of keycode 38 is at (38 - 8) * 7 + 1 = 211. Later columns
// are not searched, and a symbol found only there gives 0.
uint8_t XDriver::Keycode(uint32_t keysym, bool* shift) {
  const xcb_setup_t* setup = xcb_get_setup(conn_);
  int count = setup->max_keycode - setup->min_keycode + 1;
  auto* reply = xcb_get_keyboard_mapping_reply(
      conn_, xcb_get_keyboard_mapping(conn_, setup->min_keycode, static_cast<uint8_t>(count)),
      nullptr);
  if (!reply)
    return 0;
  const int per = reply->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  const int total = xcb_get_keyboard_mapping_keysyms_length(reply);
  uint8_t code = 0;
  for (int column = 0; column < std::min(per, 2) && !code; ++column) {
    for (int k = 0; k < count && !code; ++k) {
      int i = k * per + column;
      if (i < total && syms[i] == keysym) {
        code = static_cast<uint8_t>(setup->min_keycode + k);
        *shift = column == 1;
      }
    }
  }
  free(reply);
  return code;
}

bool XDriver::PressKey(uint32_t keysym, uint32_t modifiers) {
  bool shift = false;
  uint8_t code = Keycode(keysym, &shift);
  if (!code)
    return false;
  if (shift)
    modifiers |= kShift;
  // All modifier keycodes are looked up before the first press, so a missing one returns false
  // with no key held down.
  std::vector<uint8_t> held;
  for (auto [bit, sym] : {std::pair{kShift, kShiftL}, {kControl, kControlL}, {kAlt, kAltL}}) {
    if (!(modifiers & bit))
      continue;
    bool unused = false;
    uint8_t m = Keycode(sym, &unused);
    if (!m)
      return false;
    held.push_back(m);
  }
  // Fake stands before "&& ok" so that every event is sent even after a failure; skipping the
  // releases would leave keys down in the server for whatever comes next.
  bool ok = true;
  for (uint8_t m : held)
    ok = Fake(XCB_KEY_PRESS, m) && ok;
  ok = Fake(XCB_KEY_PRESS, code) && ok;
  ok = Fake(XCB_KEY_RELEASE, code) && ok;
  for (auto it = held.rbegin(); it != held.rend(); ++it)
    ok = Fake(XCB_KEY_RELEASE, *it) && ok;
  Sync();
  return ok;
}

bool XDriver::TypeText(std::string_view ascii) {
  for (char c : ascii) {
    // The keysym of a printable ASCII character equals its code, 0x61 for "a", so no table is
    // needed. What came before a failing character has already been typed.
    if (c < 0x20 || c > 0x7e || !PressKey(static_cast<uint8_t>(c)))
      return false;
  }
  return true;
}

bool XDriver::SendDeleteWindow(xcb_window_t window) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = window;
  ev.type = Atom("WM_PROTOCOLS");
  ev.data.data32[0] = Atom("WM_DELETE_WINDOW");
  ev.data.data32[1] = XCB_CURRENT_TIME;
  // With an empty event mask the server delivers the message to the client that created the
  // window, whatever events it selected.
  xcb_void_cookie_t cookie = xcb_send_event_checked(conn_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                    reinterpret_cast<const char*>(&ev));
  xcb_generic_error_t* error = xcb_request_check(conn_, cookie);
  free(error);
  return error == nullptr;
}

std::optional<Bitmap> XDriver::Capture(xcb_window_t window) {
  std::optional<Geometry> g = GetGeometry(window);
  if (!g || g->width <= 0 || g->height <= 0)
    return std::nullopt;
  // The server refuses the picture of a window that is unmapped or reaches off the screen; the
  // reply is then null.
  auto* image = xcb_get_image_reply(
      conn_,
      xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<uint16_t>(g->width),
                    static_cast<uint16_t>(g->height), ~0u),
      nullptr);
  if (!image)
    return std::nullopt;
  const uint8_t* data = xcb_get_image_data(image);
  const int length = xcb_get_image_data_length(image);
  // The row length comes from the reply, as rows may be padded: 4000 bytes for 10 rows make 400
  // each. Shallower or more tightly packed pictures give nullopt.
  const int src_stride = length / g->height;
  std::optional<Bitmap> out;
  if (image->depth >= 24 && src_stride >= g->width * 4) {
    // 24-bit visuals come as 32-bit little-endian pixels without alpha.
    out.emplace(g->width, g->height);
    for (int y = 0; y < g->height; ++y) {
      const auto* src = reinterpret_cast<const uint32_t*>(data + y * src_stride);
      uint32_t* dst = out->row(y);
      for (int x = 0; x < g->width; ++x)
        dst[x] = src[x] | 0xFF000000u;
    }
  }
  free(image);
  return out;
}

bool XDriver::SaveScreenshot(xcb_window_t window, const std::string& png_path) {
  std::optional<Bitmap> picture = Capture(window);
  return picture && WritePng(*picture, png_path);
}

MapWatcher::~MapWatcher() {
  if (conn_)
    xcb_disconnect(conn_);
}

bool MapWatcher::Connect() {
  xcb_screen_t* screen = ConnectToScreen(&conn_);
  if (!screen)
    return false;
  // On the root, this mask reports the maps of its direct children.
  uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
  xcb_generic_error_t* error = xcb_request_check(
      conn_, xcb_change_window_attributes_checked(conn_, screen->root, XCB_CW_EVENT_MASK, mask));
  free(error);
  return error == nullptr;
}

int MapWatcher::Maps() {
  if (!conn_)
    return 0;
  // The round trip brings in the maps made so far before the queue is read. The total carries over
  // between calls: two maps, then one more, give 2 and then 3.
  free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
  while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
    if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY &&
        !reinterpret_cast<xcb_map_notify_event_t*>(e)->override_redirect) {
      ++maps_;
    }
    free(e);
  }
  return maps_;
}

}  // namespace dui::testing
