/*
 * Turns layout XML into a tree of controls, a font table and window attributes. BuildLayout parses
 * the text, applies the attributes of the Window element, then walks its child elements: fonts go
 * into the table and the first control that can be built becomes the root. BuildControl creates
 * that control and recurses through containers. The controls have no window yet while they are
 * built, so attaching the tree is left to the caller.
 */
#include "src/kits/dui/builder.h"

#include <pugixml.hpp>

#include "src/kits/dui/container.h"
#include "src/kits/dui/controls.h"
#include "src/kits/dui/log.h"
#include "src/kits/dui/window.h"

namespace dui {

namespace {

void ApplyWindowAttribute(WindowAttributes& w, std::string_view name, std::string_view value) {
  // The raw text is kept for every attribute, including names with no typed field below.
  w.all[std::string(name)] = std::string(value);
  if (name == "size") {
    // An unreadable size keeps the previous one, whereas the other fields fall back to zero or
    // false.
    w.size = ParseSize(value).value_or(w.size);
  } else if (name == "caption") {
    w.caption = ParseRect(value).value_or(Rect{});
  } else if (name == "roundcorner") {
    w.round_corner = ParseSize(value).value_or(Size{});
  } else if (name == "mininfo") {
    w.min_info = ParseSize(value).value_or(Size{});
  } else if (name == "maxinfo") {
    w.max_info = ParseSize(value).value_or(Size{});
  } else if (name == "bktrans") {
    w.bk_trans = ParseBool(value).value_or(false);
  } else if (name == "showshadow") {
    w.show_shadow = ParseBool(value).value_or(false);
  } else if (name == "shadowsize") {
    w.shadow_size = ParseInt(value).value_or(0);
  } else if (name == "shadowcolor") {
    w.shadow_color = ParseColor(value).value_or(0);
  }
}

FontSpec ParseFont(const pugi::xml_node& node) {
  FontSpec f;
  f.family = node.attribute("name").as_string("微软雅黑");
  f.size_px = node.attribute("size").as_int(12);
  f.bold = node.attribute("bold").as_bool(false);
  f.italic = node.attribute("italic").as_bool(false);
  f.underline = node.attribute("underline").as_bool(false);
  return f;
}

using Factory = std::function<std::unique_ptr<Control>(std::string_view)>;

std::unique_ptr<Control> BuildControl(const pugi::xml_node& node, const Factory& factory) {
  // The factory is asked first and can replace a built-in class; a null answer falls through to
  // CreateControl.
  std::unique_ptr<Control> control = factory ? factory(node.name()) : nullptr;
  if (!control)
    control = CreateControl(node.name());
  if (!control) {
    Log(std::string("unknown control class: ") + node.name());
    // Returning null here drops the whole subtree, as the children of an unknown element are not
    // visited.
    return nullptr;
  }
  // Attributes apply in document order, so a later one overrides what an earlier one set, such as
  // width after pos.
  for (const pugi::xml_attribute& a : node.attributes()) {
    control->SetAttribute(a.name(), a.value());
  }
  // Child elements of a control that is not a Container are ignored.
  if (auto* container = dynamic_cast<Container*>(control.get())) {
    for (const pugi::xml_node& child : node.children()) {
      if (child.type() != pugi::node_element)
        continue;
      if (auto built = BuildControl(child, factory))
        container->Add(std::move(built));
    }
  }
  return control;
}

}  // namespace

std::unique_ptr<Control> CreateControl(std::string_view c) {
  if (c == "Control")
    return std::make_unique<Control>();
  if (c == "Container")
    return std::make_unique<Container>();
  if (c == "VerticalLayout")
    return std::make_unique<VerticalLayout>();
  if (c == "HorizontalLayout")
    return std::make_unique<HorizontalLayout>();
  if (c == "Label" || c == "Text")
    return std::make_unique<Label>();
  if (c == "Button")
    return std::make_unique<Button>();
  if (c == "Option")
    return std::make_unique<Option>();
  if (c == "Edit")
    return std::make_unique<Edit>();
  if (c == "Progress")
    return std::make_unique<Progress>();
  return nullptr;
}

BuiltLayout BuildLayout(std::string_view xml,
                        WindowAttributes& attrs,
                        std::string* error,
                        const Factory& factory) {
  BuiltLayout out;
  // Skips the three bytes of a UTF-8 byte-order mark.
  if (xml.starts_with("\xEF\xBB\xBF"))
    xml.remove_prefix(3);
  pugi::xml_document doc;
  pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    if (error)
      *error = std::string("bad XML: ") + parsed.description();
    return out;
  }
  pugi::xml_node window = doc.child("Window");
  if (!window) {
    if (error)
      *error = "no Window element";
    return out;
  }
  // This runs before the controls are built, so attrs is filled even if the layout turns out to
  // have no control.
  for (const pugi::xml_attribute& a : window.attributes()) {
    ApplyWindowAttribute(attrs, a.name(), a.value());
  }
  for (const pugi::xml_node& node : window.children()) {
    if (node.type() != pugi::node_element)
      continue;
    std::string_view name = node.name();
    if (name == "Font") {
      FontSpec font = ParseFont(node);
      // Without an id the font gets the number of fonts stored so far, so a file without ids
      // numbers them 0, 1, 2. A repeated id replaces the earlier font.
      int id = node.attribute("id").as_int(static_cast<int>(out.fonts.size()));
      if (node.attribute("default").as_bool(false))
        out.default_font = font;
      out.fonts[id] = font;
    } else if (name == "Default" || name == "Style" || name == "Image") {
      continue;
    } else if (!out.root) {
      // If this returns null the root stays empty and the next element gets its chance. Once a
      // root exists, further controls are skipped.
      out.root = BuildControl(node, factory);
    }
  }
  if (!out.root && error)
    *error = "no control in layout";
  return out;
}

}  // namespace dui
